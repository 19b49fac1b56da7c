quilm.define local(t: TableExpr, n) AS (SELECT n, t.* FROM t WHERE n > 0)
SELECT CAST(x.id AS INTEGER) AS id, quilm.functions.loose(x.id, w => 2) PASSING v AS (3) AS l
FROM quilm.functions.both(quilm.models.orders) x
JOIN quilm.functions.over_fuzzed(status = 'x') f ON true
WHERE quilm.functions.shaped(x) > 1
