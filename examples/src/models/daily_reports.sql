-- Two small daily reports kept in one file, one model per section.
--- name: daily_orders ---
materialization: view
description: Orders per day
---
select order_date, count(*) as orders
from quilm.models.staging.stg_orders
group by order_date

--- name: daily_revenue ---
materialization: view
description: Revenue per day
---
select order_date, sum(amount) as revenue
from quilm.models.staging.stg_orders
group by order_date
