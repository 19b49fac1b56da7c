select
    customer_id,
    name as customer_name,
    upper(country_code) as country_code,
    signed_up_at
from quilm.sources.shop.customers
