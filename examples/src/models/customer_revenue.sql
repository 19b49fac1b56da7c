---
materialization: table
description: Revenue and order count per customer
owner: finance
tags: [finance, daily]
---
select
    c.customer_id,
    c.customer_name,
    c.country_code,
    count(o.order_id) as order_count,
    coalesce(sum(o.amount), 0) as revenue
from quilm.models.staging.stg_customers as c
left join quilm.models.staging.stg_orders as o
    on o.customer_id = c.customer_id
group by c.customer_id, c.customer_name, c.country_code
