-- Names of any length stay one node, in expressions and in FROM (calls: AstExpressions).
SELECT a.b.c FROM db.s.t o