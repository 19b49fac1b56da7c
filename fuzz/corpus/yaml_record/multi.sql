--- name: a ---
materialization: test
columns:
  id: {data_latency: 3 days, tests: [unique, {accepted_values: {values: [1, 2]}}]}
---
SELECT 1
--- name: b ---
---
SELECT 2
