-- Comma-separated items are TABLE_REF children of FROM_CLAUSE; joins may follow any of them.
SELECT * FROM a x, b AS y, (SELECT 1 AS id) s JOIN c ON c.id = s.id, quilm.models.d
  LEFT JOIN e USING (id), f(1) z WHERE x.id NOT IN (1)
