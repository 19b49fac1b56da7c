-- Deliberately broken: the select list ends with a dangling comma before FROM,
-- so the editor shows a parse error here.
select
    order_id,
    amount * 1.2 as amount_with_tax,
from quilm.models.stg_orders
where (amount > 100
