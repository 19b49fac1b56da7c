---
owner: me
test:
  model: m
  inputs: {raw: [{id: 1}]}
  expect: [{id: 1}]
schema_evolution: {strategy: full_refresh}
backend_hints: {duckdb: {threads: 4}}
---
SELECT 1
