-- A qualified name casts like a bare one, and the statement goes on after the cast.
SELECT t.col::INT FROM t