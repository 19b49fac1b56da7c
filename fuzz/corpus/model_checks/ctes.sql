WITH RECURSIVE r (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r),
s AS (SELECT * FROM quilm.functions.f(1)),
t AS (SELECT a, b FROM quilm.sources.shop.orders)
SELECT r.n, s.x, t.a, CASE WHEN t.b = 'x' THEN 1 ELSE 2 END AS k
FROM r JOIN s ON 1 = 1 JOIN t ON t.a = r.n
