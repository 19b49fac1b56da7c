/*
 * Writes a synthetic project to disk: a project file, a sources file, a shared function, then
 * layers of SQL models, each layer naming models from those written before it. One Rng seeded once
 * drives every random choice, so the files depend on the seed and on the exact order and number of
 * draws; adding or moving a draw changes what every later draw produces. Layer collects the
 * staging and intermediate model paths as they are written, and marts, cut models, the sections
 * file and the fixed shapes read from it. The sections file, the fixed shapes and the cycle pair
 * take no draw.
 */
#include "judge/generate.hpp"

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quilm::judge {
namespace {

namespace fs = std::filesystem;

const char* const kQuilmYml =
    "name: judge_generated\nversion: 1\npaths:\n  - src\ntargets:\n  dev:\n    type: duckdb\n    schema: analytics\n";

// `events` and `sessions` declare no columns: what is read of them cannot be known.
const char* const kSources = R"yaml(sources:
  raw:
    tables:
      orders:
        columns:
          - {name: order_id, type: INTEGER}
          - {name: customer_id, type: INTEGER}
          - {name: amount, type: "DECIMAL(10,2)"}
          - {name: status, type: VARCHAR}
          - {name: is_paid, type: BOOLEAN}
          - {name: ordered_at, type: TIMESTAMP}
      customers:
        columns:
          - {name: customer_id, type: INTEGER}
          - {name: name, type: VARCHAR}
          - {name: country, type: VARCHAR(2)}
          - {name: signed_up_at, type: TIMESTAMP}
      payments:
        columns:
          - {name: payment_id, type: INTEGER}
          - {name: order_id, type: INTEGER}
          - {name: amount, type: "DECIMAL(12,4)"}
          - {name: method, type: VARCHAR}
      events:
        description: Tracked events, columns not declared
      sessions:
        description: Web sessions, columns not declared
)yaml";

// is_big takes a DECIMAL(10, 2), the type of the orders amount, and intermediate models call it as
// quilm.functions.is_big on o.amount.
const char* const kFunctions = R"(-- Functions the models share.

quilm.define is_big(amount: Expr<DECIMAL(10, 2)>) -> Expr<BOOLEAN> AS (amount > 100)
)";

// Creates missing parent directories first, and throws when the file cannot be opened or written,
// so generation stops at the first failed file.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// below(n) gives a value in [0, n) and 0 for n = 0 without drawing; chance(p) is true when a draw
// modulo 100 is under p, so chance(0) is never true and chance(100) always is.
struct Rng {
  std::mt19937 engine;
  std::size_t below(std::size_t n) { return n ? engine() % n : 0; }
  bool chance(unsigned percent) { return engine() % 100 < percent; }
};

// Numbers a stem: n("stg_orders", 3) is "stg_orders_3", used both for file names and for model
// paths.
std::string n(const std::string& stem, std::size_t index) {
  return stem + "_" + std::to_string(index);
}

// Always takes three draws, one per optional column; the base columns pass the source's columns
// through, leaving out rows whose status is 'test'.
std::string staging_orders(Rng& rng) {
  std::string sql = "-- Orders as the shop records them.\nwith source as (\n"
                    "    select * from quilm.sources.raw.orders\n),\n\nrenamed as (\n"
                    "    select\n        order_id,\n        customer_id,\n        amount,\n"
                    "        status,\n        is_paid,\n        ordered_at";
  if (rng.chance(70)) sql += ",\n        true as is_current";
  if (rng.chance(70)) sql += ",\n        case when amount > 100 then true else false end as is_large";
  if (rng.chance(50)) sql += ",\n        coalesce(is_paid, false) as paid";
  sql += "\n    from source\n    where status <> 'test'\n)\n\nselect * from renamed\n";
  return sql;
}

std::string staging_customers(Rng& rng) {
  std::string sql = "with source as (\n    select * from quilm.sources.raw.customers\n),\n\n"
                    "final as (\n    select\n        customer_id,\n        name,\n"
                    "        upper(country) as country,\n        signed_up_at";
  if (rng.chance(60)) sql += ",\n        false as is_deleted";
  sql += "\n    from source\n)\n\nselect * from final\n";
  return sql;
}

std::string staging_payments(Rng& rng) {
  std::string sql = "select\n    p.payment_id,\n    p.order_id,\n    p.amount,\n    p.method";
  if (rng.chance(60)) sql += ",\n    p.method = 'card' as by_card";
  sql += "\nfrom quilm.sources.raw.payments p\n";
  return sql;
}

// Over a source whose columns are not declared.
std::string staging_events(Rng& rng) {
  // Reads event_id, kind, score and flag from events, a source with no declared columns; three
  // draws decide the optional columns.
  std::string sql = "select\n    e.event_id,\n    e.kind,\n    true as seen";
  if (rng.chance(70)) sql += ",\n    case when e.score > 1 then true else false end as hot";
  if (rng.chance(70)) sql += ",\n    coalesce(e.flag, false) as flagged";
  if (rng.chance(50)) sql += ",\n    coalesce(e.score, 0) as score";
  sql += "\nfrom quilm.sources.raw.events e\n";
  return sql;
}

// Model paths below quilm.models, such as staging.stg_orders_0, grouped by role; facts holds the
// intermediate models.
struct Layer {
  std::vector<std::string> orders, customers, payments, events, facts, marts;
};

// Picks by a modulo draw; callers pass only lists generate_project has filled with at least one
// name.
std::string pick(Rng& rng, const std::vector<std::string>& names) {
  return names[rng.below(names.size())];
}

// Three import CTEs over randomly picked staging models feed a joined CTE whose optional columns
// cover windows and scalar, EXISTS and correlated subqueries. The number of draws varies, since
// the picks in the has_event and any_name branches draw only when their chance succeeds.
std::string intermediate(Rng& rng, const Layer& layer) {
  std::string sql = "with orders as (\n    select * from quilm.models." + pick(rng, layer.orders) +
                    "\n),\n\ncustomers as (\n    select * from quilm.models." +
                    pick(rng, layer.customers) +
                    "\n),\n\npayments as (\n    select * from quilm.models." +
                    pick(rng, layer.payments) + "\n),\n\njoined as (\n    select\n"
                    "        o.order_id,\n        o.customer_id,\n        c.name as customer_name,\n"
                    "        o.amount";
  if (rng.chance(60)) sql += ",\n        o.is_paid and true as paid_flag";
  if (rng.chance(50)) sql += ",\n        quilm.functions.is_big(o.amount) as big";
  if (rng.chance(70))
    sql += ",\n        row_number() over (partition by o.customer_id order by o.ordered_at) as "
           "order_seq";
  if (rng.chance(50)) sql += ",\n        sum(o.amount) over (partition by o.customer_id) as customer_total";
  if (rng.chance(80)) sql += ",\n        (select max(p.amount) from payments p) as max_payment";
  if (rng.chance(60))
    sql += ",\n        (select count(*) from payments p2 where p2.order_id = o.order_id) as "
           "payment_count";
  if (rng.chance(50))
    sql += ",\n        exists (select 1 from quilm.models." + pick(rng, layer.events) +
           " ev where ev.event_id = o.order_id) as has_event";
  if (rng.chance(40)) sql += ",\n        (select name from quilm.models." + pick(rng, layer.customers) +
                             " limit 1) as any_name";
  sql += "\n    from orders o\n    left join customers c on c.customer_id = o.customer_id\n";
  if (rng.chance(50)) sql += "    where o.order_id in (select q.order_id from payments q)\n";
  sql += "),\n\nfinal as (\n    select * from joined\n)\n\nselect * from final\n";
  return sql;
}

// Aggregates one picked intermediate model per customer; one draw decides large_orders, which
// counts rows where the CASE gives true, since count skips the nulls of the missing ELSE.
std::string mart(Rng& rng, const Layer& layer) {
  std::string sql = "with order_facts as (\n    select * from quilm.models." + pick(rng, layer.facts) +
                    "\n),\n\nfinal as (\n    select\n        f.customer_id,\n"
                    "        count(*) as orders,\n        sum(f.amount) as revenue,\n"
                    "        max(f.customer_name) as customer_name,\n        true as is_mart";
  if (rng.chance(50))
    sql += ",\n        count(case when f.amount > 100 then true end) as large_orders";
  sql += "\n    from order_facts f\n    group by f.customer_id\n)\n\nselect * from final\n";
  return sql;
}

// Two relations in FROM, one of them open: a literal must stay a literal.
std::string mart_flags(Rng& rng, const Layer& layer) {
  return "select\n    t.order_id,\n    true as flag,\n    false as other,\n"
         "    case when u.kind = 'x' then true else false end as is_x\nfrom quilm.models." +
         pick(rng, layer.facts) + " t\njoin quilm.sources.raw.sessions u on t.order_id = u.order_id\n";
}

// A model a parse error cuts (a form the grammar does not read), and a model reading it.
std::string cut_model(Rng& rng, const Layer& layer) {
  return "select\n    order_id,\n    json_query(status, 'lax $.a' omit quotes) as j,\n"
         "    status as after_cut\nfrom quilm.models." + pick(rng, layer.orders) + "\n";
}
// Reads order_id and after_cut from the cut model by path: "cut.cut_0" gives
// quilm.models.cut.cut_0.
std::string cut_reader(const std::string& cut) {
  return "select x.order_id, x.after_cut\nfrom quilm.models." + cut + " x\n";
}

// Two sections in one file, each opened by a `--- name: X ---` line and closed by `---` after its
// metadata; sec_big_days reads sec_daily by model path, so one section depends on the other.
std::string sections(const Layer& layer) {
  return "-- Daily figures, one model per section.\n--- name: sec_daily ---\n"
         "description: Orders per day\n---\nselect\n    cast(o.ordered_at as date) as day,\n"
         "    count(*) as n,\n    true as ok\nfrom quilm.models." + layer.orders.front() +
         " o\ngroup by cast(o.ordered_at as date)\n\n--- name: sec_big_days ---\n---\n"
         "select s.day, s.n\nfrom quilm.models.sec_daily s\nwhere s.ok = true and s.n > 10\n";
}

// Shapes each of which once misled the checks: a CTE spelled like a model, a requirement met at
// the first use only, a scalar subquery whose alias repeats the outer one.
std::string shape_cte_named_like_model(const Layer& layer) {
  const std::string path = layer.orders.front();
  // The CTE takes the last segment of the first orders model, stg_orders_0 from
  // staging.stg_orders_0. Its status is customer_id, an INTEGER, while the model's own status is
  // the source's VARCHAR, so `status` in the select must resolve to the CTE, not to the model of
  // the same name.
  const std::string model = path.substr(path.rfind('.') + 1);
  return "with " + model + " as (\n    select c.customer_id, c.customer_id as status from quilm.models." +
         layer.customers.front() + " c\n)\nselect " + model + ".status + 1 as s\nfrom " + model +
         "\njoin quilm.models." + path + " m on m.customer_id = " + model + ".customer_id\n";
}
// A requirement met at its first use and broken at the second; COALESCE over two decimals; a
// qualifier that names no relation of its query.
std::string shape_second_use(const Layer& layer) {
  // customer_name comes from the customers' VARCHAR name, here compared to the number 5.
  return "select x.customer_name\nfrom quilm.models." + layer.facts.front() +
         " x\nwhere x.customer_name = 5\n";
}
// The same column held to two types in one WHERE, the wrong one second: swapping the conjuncts
// must move the finding with it, never make or drop one.
std::string shape_two_uses_in_where(const Layer& layer) {
  return "select x.order_id\nfrom quilm.models." + layer.facts.front() +
         " x\nwhere x.customer_name <> 'none' and x.customer_name = 5\n";
}
std::string shape_coalesce_decimals(const Layer& layer) {
  // The two amounts are DECIMAL(10,2) from orders and DECIMAL(12,4) from payments, both passed
  // through unchanged by the staging models.
  return "select\n    o.order_id,\n    coalesce(o.amount, p.amount) as amount\nfrom quilm.models." +
         layer.orders.front() + " o\njoin quilm.models." + layer.payments.front() +
         " p on p.order_id = o.order_id\n";
}
std::string shape_stray_qualifier(const Layer& layer) {
  return "select orders.*\nfrom quilm.models." + layer.facts.front() + " f\n";
}
std::string shape_nested_stray_qualifier(const Layer& layer) {
  // Two stray qualifiers at different depths: orders inside the derived table, whose only relation
  // is f, and pay inside the EXISTS, whose relations are p and the outer s.
  return "select s.order_id\nfrom (select orders.* from quilm.models." + layer.facts.front() +
         " f) s\nwhere exists (select 1 from quilm.models." + layer.payments.front() +
         " p where p.order_id = s.order_id and pay.amount > 0)\n";
}
// Two models reading each other through a table function's body, by a star over the call.
const char* const kCycleFunction =
    "quilm.define reads_cycle() -> TableExpr AS (SELECT * FROM quilm.models.shapes.cycle_a)\n";
// cycle_a reads cycle_b, cycle_b reads reads_cycle(), and that function's body reads cycle_a,
// closing the loop.
const char* const kCycleA = "select k from quilm.models.shapes.cycle_b\n";
const char* const kCycleB = "select * from quilm.functions.reads_cycle()\n";
std::string shape_repeated_alias(const Layer& layer) {
  // The inner alias a on payments shadows the outer a on orders, so max(a.amount) takes the
  // payments amount.
  return "select\n    a.order_id,\n    (select max(a.amount) from quilm.models." +
         layer.payments.front() + " a) as max_payment\nfrom quilm.models." + layer.orders.front() +
         " a\n";
}

}  // namespace

// Layer sizes scale with models and never drop below one. For models = 100: 6 staging files per
// source (24), 37 intermediate, 25 marts of which the five with i % 5 == 4 are flag marts, 2 cut
// pairs (4), the sections file and 9 shape files, 100 model files in all.
void generate_project(const fs::path& root, std::size_t models, std::uint32_t seed) {
  Rng rng{std::mt19937(seed)};
  write(root / "quilm.yml", kQuilmYml);
  write(root / "sources.yml", kSources);
  write(root / "src/functions/flags.sql", kFunctions);
  const fs::path dir = root / "src/models";
  const std::size_t staging_each = std::max<std::size_t>(1, models / 16);
  const std::size_t facts = std::max<std::size_t>(1, models * 3 / 8);
  const std::size_t marts = std::max<std::size_t>(1, models / 4);
  Layer layer;
  // Staging files are written before intermediate ones and those before marts, so every name a
  // later layer picks already exists in Layer.
  for (std::size_t i = 0; i < staging_each; ++i) {
    layer.orders.push_back("staging." + n("stg_orders", i));
    write(dir / "staging" / (n("stg_orders", i) + ".sql"), staging_orders(rng));
    layer.customers.push_back("staging." + n("stg_customers", i));
    write(dir / "staging" / (n("stg_customers", i) + ".sql"), staging_customers(rng));
    layer.payments.push_back("staging." + n("stg_payments", i));
    write(dir / "staging" / (n("stg_payments", i) + ".sql"), staging_payments(rng));
    layer.events.push_back("staging." + n("stg_events", i));
    write(dir / "staging" / (n("stg_events", i) + ".sql"), staging_events(rng));
  }
  for (std::size_t i = 0; i < facts; ++i) {
    layer.facts.push_back("intermediate." + n("int_order_facts", i));
    write(dir / "intermediate" / (n("int_order_facts", i) + ".sql"), intermediate(rng, layer));
  }
  for (std::size_t i = 0; i < marts; ++i) {
    const std::string name = n(i % 5 == 4 ? "mart_flags" : "mart_customers", i);
    write(dir / "marts" / (name + ".sql"), i % 5 == 4 ? mart_flags(rng, layer) : mart(rng, layer));
  }
  for (std::size_t i = 0; i < std::max<std::size_t>(1, models / 40); ++i) {
    const std::string cut = n("cut", i);
    write(dir / "cut" / (cut + ".sql"), cut_model(rng, layer));
    write(dir / "cut" / (n("reads_cut", i) + ".sql"), cut_reader("cut." + cut));
  }
  write(dir / "daily.sql", sections(layer));
  write(dir / "shapes/cte_named_like_model.sql", shape_cte_named_like_model(layer));
  write(dir / "shapes/repeated_alias.sql", shape_repeated_alias(layer));
  write(dir / "shapes/second_use.sql", shape_second_use(layer));
  write(dir / "shapes/two_uses_in_where.sql", shape_two_uses_in_where(layer));
  write(dir / "shapes/coalesce_decimals.sql", shape_coalesce_decimals(layer));
  write(dir / "shapes/stray_qualifier.sql", shape_stray_qualifier(layer));
  write(dir / "shapes/nested_stray_qualifier.sql", shape_nested_stray_qualifier(layer));
  write(root / "src/functions/cycle.sql", kCycleFunction);
  write(dir / "shapes/cycle_a.sql", kCycleA);
  write(dir / "shapes/cycle_b.sql", kCycleB);
}

}  // namespace quilm::judge
