-- "Window" lexes as the WINDOW keyword; written so, it is still the kind.
quilm.define f(a: SelectItems<Agg, ctx>, b: SelectItems<ctx>, c: SelectItems<Window>) AS (1)