-- Deliberately broken, to show what the editor reports: the model it reads is misspelt
-- (stg_order for stg_orders), and the WHERE condition opens a parenthesis that never closes.
select
    order_id,
    amount * 1.2 as amount_with_tax
from quilm.models.staging.stg_order
where (amount > 100
