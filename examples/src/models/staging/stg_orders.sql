-- Orders that were paid.
select
    order_id,
    customer_id,
    ordered_at,
    cast(ordered_at as date) as order_date,
    amount
from quilm.sources.shop.orders
where status = 'paid'
