quilm.define double_it(x INTEGER) -> INTEGER AS (x * 2)
SELECT quilm.functions.double_it(o.id) AS d, DATE '2024-01-01' AS day
FROM quilm.models.orders AS o
WHERE EXISTS (SELECT 1 FROM quilm.models.upstream) AND o.id IN (SELECT id FROM quilm.models.fuzzed)
