select
    r.country_code,
    k.country_name,
    sum(r.revenue) as revenue,
    sum(r.order_count) as order_count
from quilm.models.customer_revenue as r
join quilm.seeds.country_codes as k
    on k.code = r.country_code
group by r.country_code, k.country_name
