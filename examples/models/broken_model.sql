-- Deliberately broken: the WHERE condition opens a parenthesis that never closes,
-- so the editor shows a parse error at the end of the file.
select
    order_id,
    amount * 1.2 as amount_with_tax
from quilm.models.stg_orders
where (amount > 100
