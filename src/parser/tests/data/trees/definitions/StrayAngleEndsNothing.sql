quilm.define f(a: Expr INT>) AS (a)
quilm.define g(a: Expr<INT>, b: Expr<> INT>) AS (a)
quilm.define h(c: Expr INT<)) AS (c)
quilm.define k() AS (1)
SELECT 1