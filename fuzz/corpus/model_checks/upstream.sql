SELECT o.id, o.status, SUM(o.id) AS total
FROM quilm.models.orders o
JOIN quilm.seeds.countries c ON c.code = o.status
WHERE o.status = 100000 AND o.nope > 1
GROUP BY o.id, o.status
ORDER BY total
