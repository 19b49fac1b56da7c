WITH orders AS (SELECT o.id, amount::DECIMAL(10, 2) AS amount FROM quilm.models.orders o)
SELECT id, SUM(amount) OVER (PARTITION BY id ORDER BY id ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW),
  CASE WHEN amount > 10 THEN 'big' ELSE 'small' END AS size
FROM orders LEFT JOIN quilm.sources.raw.customers c ON c.id = orders.id
WHERE amount BETWEEN 1 AND 100 AND id IN (1, 2, 3)
GROUP BY 1 HAVING count(*) > 1 ORDER BY id DESC NULLS LAST LIMIT 10
