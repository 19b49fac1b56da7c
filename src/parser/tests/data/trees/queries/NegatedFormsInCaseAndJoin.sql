-- Negated forms nested in CASE and in a join condition.
SELECT CASE WHEN a.k NOT BETWEEN 1 AND 9 THEN 'out' ELSE 'in' END AS band
FROM a JOIN b ON a.id = b.id AND b.tag NOT ILIKE 'x%'
