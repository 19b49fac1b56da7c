quilm.define ext(t: Expr<Struct<{id: INTEGER, ..rest}>>) -> Expr<Struct<{total: BIGINT, ..rest}>> AS (1)
quilm.define num(x: Expr<INTEGER>) -> Expr<Numeric> AS (x + 1)

WITH RECURSIVE r (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r),
     w AS (SELECT * FROM quilm.functions.tab(1)),
     c (a, b) AS (SELECT o.id, SUM(o.amount) FROM quilm.models.orders o GROUP BY 1)
SELECT quilm.functions.ext(o), quilm.functions.num(o.id) * 2.5, quilm.as_struct(o EXCEPT id),
       CASE WHEN o.id > 1 THEN ARRAY[1, NULL] ELSE ARRAY[] END, ROW(1, 'x'), STRUCT(1 AS a),
       COALESCE(NULL, o.id, 1), (SELECT MAX(n) FROM r), EXTRACT(epoch FROM o.at) + INTERVAL '1 day',
       ((o.amount)) / 3, o.tags[1], o.tags[1:2], st.f, -o.id, CAST(o.amount AS FLOAT)
FROM quilm.models.orders o
JOIN quilm.seeds.countries k ON k.code = o.country, quilm.sources.raw.events e,
     (SELECT id, amount + 1, id AS d FROM quilm.models.orders) s
UNION SELECT 1, 2
