-- noteSELECT id, LEFT(s, 2) AS p, RIGHT (s, 1), x IS NOT TRUE, y IS FALSE FROM t
quilm.define f(a: Expr<INTEGER), b: Expr<INT>) AS (a)
quilm.define g(c: Expr<DECIMAL(18, 2)), d: Expr<INT>>) AS (c)
