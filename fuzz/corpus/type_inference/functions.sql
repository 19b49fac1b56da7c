---
description: adds two numbers
backends: [duckdb]
---
quilm.define add(a: Expr<INTEGER>, b: Expr<INTEGER> = 1) -> Expr<INTEGER> AS (a + b)
quilm.define pick(t: TableExpr<{id: INT, ..rest}>, s: SelectItems<Agg, ctx>) -> Expr<Struct<{x: INT, ..r}>> AS (SELECT * FROM t)
quilm.extern warehouse.fn(x: Expr<TEXT, c>) -> Expr<TEXT>
