-- Functions the order models share.

quilm.define paid_orders(orders: TableExpr<{status: VARCHAR}>) -> TableExpr AS (
    select * from orders where status = 'paid'
)

quilm.define rounded_amount(amount: Expr<DECIMAL(10, 2)>) -> Expr<DECIMAL(10, 2)> AS (round(amount, 2))
