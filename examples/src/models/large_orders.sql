-- Paid orders of 100 or more, with their amount rounded to cents.
select
    o.order_id,
    o.customer_id,
    quilm.functions.rounded_amount(o.amount) as amount
from quilm.functions.paid_orders(quilm.sources.shop.orders) as o
where o.amount >= 100
