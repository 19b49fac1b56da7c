SELECT quilm.functions.f(1, x => 2, y -> y + 1) PASSING body AS ({a AS b, ..rest}), quilm.as_struct(t EXCEPT a),
  payload ->> 'k', arr[1:2], STRUCT(1 AS a), ARRAY[1, 2], ROW(1), EXTRACT(year FROM d), DATE '2020-01-01',
  EXISTS (SELECT 1), x = ANY (SELECT y FROM t), NOT -x IS NOT NULL
FROM t TABLESAMPLE BERNOULLI (10) PIVOT (SUM(v) FOR k IN ('a')) p
UNION ALL VALUES (1, 2), (3, 4);
