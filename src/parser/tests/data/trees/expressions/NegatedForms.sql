-- Infix NOT joins the node of the operator after it, trivia between them included; the positive
-- forms keep their trees (Expressions.NegatedFormsAreThePositiveTreesWithNot).
SELECT 1 WHERE x NOT IN (1, 2) AND y NOT /* not */ LIKE 'a%' AND z NOT
  ILIKE 'b' AND w NOT BETWEEN 1 AND 2 AND v NOT IN (SELECT u FROM t)
