quilm.define f(a: Expr<INTEGER), b: Expr<INT>) AS (a)
quilm.define g() AS (1)
SELECT 1