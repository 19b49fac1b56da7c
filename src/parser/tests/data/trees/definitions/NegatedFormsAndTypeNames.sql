-- Negated forms and two-word type names in a definition's signature and body.
quilm.define f(x: Expr<TEXT>, y: Expr<DOUBLE PRECISION>) -> Expr<DOUBLE PRECISION> AS (
  CASE WHEN x NOT LIKE 'a%' AND x NOT IN ('b') THEN CAST(y AS DOUBLE PRECISION) END
)
