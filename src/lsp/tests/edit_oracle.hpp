// Every rename and code action leaves a project whole, checked over generated layered projects.
//
// A generator lays out projects as a new user's would look: `staging/`, `intermediate/` and `marts/`
// folders with namesakes, sources with and without column lists, a seed, functions, CTEs, stars,
// aliases, a multi-model file, files ending lines with CRLF or a lone CR. The oracle tries a rename
// wherever prepareRename answers a range and takes every code action offered, as the editor
// receives them (the edge's JSON); it applies each edit to a copy on disk, loads the copy into a
// fresh host, and asks that
//  (a) no diagnostic appears that was not there before, but for what an action says it leaves (a
//      created model's placeholder body, and its readers' columns missing from it);
//  (b) a rename answers an edit wherever prepareRename answered a range, or refuses with a reason;
//      prepareRename's range holds its placeholder and the cursor, on every word;
//  (c) a rename changes nothing but the old name into the new one (or gives a name an alias),
//      leaves sources.yml alone, and moves a model's file within its own folder.
// Shared by the unit test (a few fixed seeds) and the benchmark (many more).
#pragma once

#include "analysis/analysis_host.hpp"
#include "base/line_index.hpp"
#include "lsp/edit_convert.hpp"
#include "lspfw/json.hpp"
#include "lspfw/uri.hpp"
#include "base/text.hpp"
#include "db/model_schema.hpp"
#include "features/model_resolution.hpp"
#include "features/occurrences.hpp"
#include "features/request_frame.hpp"
#include "parser/ast.hpp"
#include "parser/parse.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quilm::lsp::edit_oracle {

namespace fs = std::filesystem;
using lspfw::Json;

// Relative path to text.
using Files = std::map<std::string, std::string>;
// Relative path, then a name in that file, to other names to rename it to.
using TakenNames = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

// ---- The generator ----

class ProjectGenerator {
 public:
  explicit ProjectGenerator(unsigned seed) : random_(seed) {}

  // The part each model file of the last project plays in its shape.
  const std::map<std::string, std::string>& roles() const { return roles_; }
  // Names a rename of a name in a file of the last project is also tried onto (file, then the
  // name): names that only another file's relation holds, which the file's own text cannot tell.
  const TakenNames& taken() const { return taken_; }

  Files project() {
    files_.clear();
    roles_.clear();
    taken_.clear();
    files_["quilm.yml"] = "name: p\npaths: [src]\ntargets: {}\n";
    sources();
    files_["src/seeds/codes.csv"] = "code,label\nA,first\nB,second\n";
    files_["src/functions/shared.sql"] = lines(
        "-- Functions the marts share.\n\n"
        "quilm.define paid_only(rows: TableExpr<{status: VARCHAR}>) -> TableExpr AS (\n"
        "    select * from rows where status = 'paid'\n)\n\n"
        "quilm.define twice(x: Expr<INTEGER>) -> Expr<INTEGER> AS (x * 2)\n\n"
        "quilm.define keep(rows: TableExpr<{id: INTEGER}>) -> TableExpr AS (select * from rows)\n");
    // Each layer's shapes, a few of them in every project.
    std::vector<std::function<void()>> shapes = {
        [&] { subfolder_model(); },
        [&] { base_and_readers(); },
        [&] { cte_model(); },
        [&] { source_pass_through(); },
        [&] { seed_and_function_reader(); },
        [&] { multi_model_file(); },
        [&] { rough_mart(); },
        [&] { model_named_like_source(); },
        [&] { join_reader(); },
        [&] { shadowing_ctes(); },
        [&] { through_functions(); },
        [&] { ordered_by_alias(); },
        [&] { aliases_read_by_name(); },
        [&] { cte_read_in_another_case(); },
        [&] { join_captures(); },
    };
    std::shuffle(shapes.begin(), shapes.end(), random_);
    const int count = pick(3, static_cast<int>(shapes.size()));
    for (int i = 0; i < count; ++i) shapes[static_cast<std::size_t>(i)]();
    return files_;
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool coin() { return pick(0, 1) == 1; }
  const std::string& one_of(const std::vector<std::string>& items) {
    return items[static_cast<std::size_t>(pick(0, static_cast<int>(items.size()) - 1))];
  }
  std::string as() { return one_of({" as ", " AS ", " "}); }
  // Model text with the line ends of this file: mostly LF, else CRLF or lone CR.
  std::string lines(const std::string& text) {
    const int kind = pick(0, 5);
    const std::string end = kind == 4 ? "\r\n" : kind == 5 ? "\r" : "\n";
    std::string out;
    for (char c : text) out += c == '\n' ? end : std::string(1, c);
    return out;
  }
  // A model's file, with its part in its shape (what failures are told by).
  void model(const std::string& path, const std::string& text, const std::string& role) {
    const std::string relative = "src/models/" + path + ".sql";
    files_[relative] = lines(text);
    roles_[relative] = role;
  }

  void sources() {
    // The shop written in flow style: a fix writes into its brackets, never a second `shop:` key
    // (which would replace the first, and be shown on sources.yml as doubled).
    const int form = pick(0, 5);
    if (form == 0) {
      files_["sources.yml"] =
          "sources:\n  shop: {tables: {orders: {columns: [{name: id}, {name: status}, "
          "{name: amount}]}, customers: {}}}\n";
      return;
    }
    if (form == 1) {
      files_["sources.yml"] =
          "sources: {shop: {tables: {orders: {columns: [{name: id}, {name: status}, "
          "{name: amount}]}, customers: {}}}}\n";
      return;
    }
    if (form == 2) {
      files_["sources.yml"] =
          "sources:\n  shop: {\n    tables: {\n      orders: {columns: [\n"
          "        {name: id}, {name: status},\n        {name: amount},\n      ]},\n"
          "      customers: {},\n    },\n  }\n";
      return;
    }
    std::string text = "sources:\n  shop:\n    tables:\n      orders:\n";
    if (coin()) {
      text += "        columns:\n";
      for (const char* column : {"id", "status", "amount"})
        text += std::string("          - name: ") + column + "\n";
    }
    text += "      customers:\n";
    if (coin()) text += "        columns:\n          - name: id\n          - name: name\n";
    files_["sources.yml"] = text;
  }

  // A model in a subfolder, with a namesake in another folder, read by its dotted path.
  void subfolder_model() {
    const std::string name = one_of({"payments", "orders_clean", "events"});
    const std::string folder = one_of({"staging", "intermediate"});
    const std::string other = folder == "staging" ? "marts" : "staging";
    model(folder + "/" + name, "select 1" + as() + "id, 2" + as() + "amount\n", "subfolder model");
    if (coin()) model(other + "/" + name, "select 3" + as() + "id\n", "namesake");
    const std::string alias = one_of({"p", "pay"});
    const std::string reader = coin() ? "r" : "report_" + name;
    model("marts/" + reader, "select " + alias + ".id, " + alias + ".amount\nfrom quilm.models." +
                                 folder + "." + name + as() + alias + "\n",
          "subfolder model's reader");
  }

  // A model defining columns by alias, read by two models through the same alias.
  void base_and_readers() {
    const std::string column = one_of({"amount", "qty", "price"});
    model("intermediate/base", "select 1" + as() + "id, 2" + as() + column + "\n", "aliasing model");
    for (const char* reader : {"marts/a", "marts/z"}) {
      const std::string alias = one_of({"b", "base_rows"});
      const bool star = pick(0, 3) == 0;
      model(reader, "select " + (star ? alias + ".*" : alias + ".id, " + alias + "." + column) +
                        "\nfrom quilm.models.intermediate.base" + as() + alias + "\n",
            "aliasing model's reader");
    }
  }

  // A CTE whose aggregated column the outer query reads through an alias.
  void cte_model() {
    const std::string cte = one_of({"paid", "totals"});
    const std::string column = one_of({"paid_amount", "total"});
    const std::string alias = one_of({"p", "t"});
    const std::string upstream = coin() ? "quilm.sources.shop.orders" : "quilm.seeds.codes";
    const std::string measure = upstream == "quilm.seeds.codes" ? "count(code)" : "sum(amount)";
    const std::string key = upstream == "quilm.seeds.codes" ? "label" : "id";
    model("intermediate/" + one_of({"int_paid", "int_totals"}),
          "with " + cte + " as (\n  select " + key + ", " + measure + " as " + column + "\n  from " +
              upstream + "\n  group by " + key + "\n)\nselect " + alias + "." + key + ", " + alias +
              "." + column + "\nfrom " + cte + " " + alias + "\n",
          upstream == "quilm.seeds.codes" ? "CTE model over the seed" : "CTE model over the source");
  }

  // A model passing a source's columns on (named, qualified or through a star), and its reader.
  void source_pass_through() {
    const std::string name = one_of({"stg", "stg_orders"});
    const int form = pick(0, 2);
    const std::string select = form == 0   ? "select id, status from quilm.sources.shop.orders\n"
                               : form == 1 ? "select o.id, o.status\nfrom quilm.sources.shop.orders o\n"
                                           : "select * from quilm.sources.shop.orders\n";
    model("staging/" + name, select, "source pass-through");
    const std::string alias = one_of({"s", "st"});
    model("marts/" + one_of({"r_status", "status_report"}),
          "select " + alias + ".id, " + alias + ".status\nfrom quilm.models.staging." + name +
              as() + alias + "\n",
          "pass-through reader");
  }

  // A mart reading the seed and a function over a source.
  void seed_and_function_reader() {
    model("marts/" + one_of({"labelled", "coded"}),
          "select k.code, k.label, quilm.functions.twice(1)" + as() + "doubled\n"
          "from quilm.seeds.codes" + as() + "k\n",
          "seed reader");
    model("marts/paid_orders", "select o.id\nfrom quilm.functions.paid_only(quilm.sources.shop.orders)" +
                                   as() + "o\n",
          "table function reader");
  }

  // A multi-model file whose later section reads an earlier one.
  void multi_model_file() {
    const std::string first = one_of({"one", "part_one"});
    const std::string second = one_of({"two", "part_two"});
    model("marts/multi", "--- name: " + first + " ---\n---\n-- note\nselect 1" + as() +
                             "id, 'x'" + as() + "tag\n--- name: " + second +
                             " ---\n---\nselect m.id, m.tag\nfrom quilm.models.marts." + first +
                             " m\n",
        "multi-model file");
  }

  // A mart with what the quick fixes and refactorings act on: a model and a source table that do
  // not exist yet, a derived table, an unused CTE.
  void rough_mart() {
    std::string text = "with unused as (select 1 as id),\n  kept as (select 2 as id)\n";
    text += "select d.id, k.id" + as() + "kept_id\n";
    text += "from (select id, amount from quilm.sources.shop.orders)" + as() + "d\n";
    text += "join kept k on k.id = d.id\n";
    if (coin()) text += "join quilm.models.marts.missing_daily m on m.id = d.id\n";
    if (coin()) text += "join quilm.sources.shop.refunds f on f.id = d.id\n";
    if (pick(0, 2) == 0) text += "join quilm.sources.stage.items i on i.id = d.id\n";
    model("marts/" + one_of({"rough", "daily"}), text, "rough mart");
  }

  // A model named like a source table, read through qualifiers that spell its name.
  void stg_orders() {
    model("stg/orders", "select 1" + as() + "order_id, 2" + as() + "amount\n",
          "model named like a source table");
  }
  void model_named_like_source() {
    stg_orders();
    model("marts/order_report",
          std::string("select ") + (coin() ? "orders.*" : "orders.order_id, orders.amount") +
              "\nfrom quilm.models.stg.orders\n",
          "reader through the model's name");
  }

  // Two models joined, one column read without a qualifier, the join on its keys or USING them.
  void join_reader() {
    model("intermediate/qty_side", "select 1" + as() + "id, 2" + as() + "qty\n", "joined model");
    model("intermediate/label_side", "select 1" + as() + "id, 'x'" + as() + "label\n",
          "other joined model");
    model("marts/joined",
          "select qty, b.label\nfrom quilm.models.intermediate.qty_side a\n"
          "join quilm.models.intermediate.label_side b " +
              std::string(coin() ? "using (id)" : "on a.id = b.id") + "\n",
          "reader of a join");
  }

  // CTEs whose names other relations spell too: an alias in another CTE and in a derived table,
  // and a CTE named like the model it reads.
  void shadowing_ctes() {
    stg_orders();
    model("marts/shadows",
          "with w as (select 1 as id),\n"
          "  orders as (select orders.order_id from quilm.models.stg.orders),\n"
          "  other as (select w.amount from quilm.models.stg.orders w)\n"
          "select z.id, o.order_id, t.amount, s.order_id as inner_id\n"
          "from w z\n"
          "join orders o on o.order_id = z.id\n"
          "join other t on t.amount = z.id\n"
          "join (select w.order_id from quilm.models.stg.orders w) s on s.order_id = z.id\n",
          "model with shadowing CTEs");
  }

  // A CTE read through a table function's argument (and by the query too, or not), and a model
  // whose column a function's body reads.
  void through_functions() {
    const bool also = coin();
    model("marts/kept",
          "with w as (select 1 as id, 'paid' as status)\nselect k.id" +
              std::string(also ? ", w.status" : "") + "\nfrom quilm.functions.keep(w) k\n" +
              (also ? "join w on w.id = k.id\n" : ""),
          "reader of a CTE through a function");
    model("intermediate/statuses", "select 1" + as() + "id, 'paid'" + as() + "status\n",
          "model read by a function");
    model("marts/paid_statuses",
          "select p.id, p.status\n"
          "from quilm.functions.paid_only(quilm.models.intermediate.statuses) p\n",
          "reader through a function's result");
  }

  // An alias that ORDER BY spells in another case, a comment naming a column, trailing blanks.
  void ordered_by_alias() {
    stg_orders();
    model("marts/" + one_of({"totals_by_id", "ranked"}),
          "select sum(o.amount) as Total, o.order_id -- old: o.order_id\n"
          "from quilm.models.stg.orders o\n"
          "group by o.order_id   \n"
          "order by " +
              one_of({"TOTAL", "total"}) + "\n",
          "model ordered by an alias");
  }

  // Output aliases read by bare names in GROUP BY, HAVING, QUALIFY and a later select item.
  void aliases_read_by_name() {
    stg_orders();
    const int form = pick(0, 2);
    const std::string text =
        form == 0 ? "select o.order_id as oid, sum(o.amount) as total\n"
                    "from quilm.models.stg.orders o\ngroup by oid\nhaving total > 1\n"
        : form == 1
            ? "select o.order_id, row_number() over (order by o.amount) as rnk\n"
              "from quilm.models.stg.orders o\nqualify rnk = 1\n"
            : "select o.amount / 60.0 as minutes, greatest(minutes - 5, 0) as late\n"
              "from quilm.models.stg.orders o\n";
    model("marts/" + one_of({"grouped", "by_alias"}), text, "model reading its own aliases");
  }

  // A CTE defined in one case and read in another: no engine tells them apart.
  void cte_read_in_another_case() {
    model("intermediate/keys", "select 1" + as() + "id, 2" + as() + "a_id\n", "keyed model");
    model("marts/" + one_of({"upper_cte", "cased"}),
          "with W as (select k.a_id from quilm.models.intermediate.keys k)\n"
          "select w.a_id from " + one_of({"w", "W"}) + "\n",
          "model reading a CTE in another case");
  }

  // A reader of a join reading a column of one side by its bare name; a column of the other side
  // renamed onto that name would take the bare name over (on keys, through USING, with a CTE on
  // one side).
  void join_captures() {
    model("intermediate/cap_a", "select 1" + as() + "id, 2" + as() + "amount\n", "captured side");
    model("intermediate/cap_b", "select 1" + as() + "id, 1" + as() + "a_id, 5" + as() + "qty\n",
          "capturing side");
    model("marts/captured_on",
          "select amount * 2 as dbl, b.qty as q\nfrom quilm.models.intermediate.cap_a a\n"
          "join quilm.models.intermediate.cap_b b on b.a_id = a.id\n",
          "reader of a join on keys");
    model("marts/captured_using",
          "select amount * 2 as dbl, b.a_id as k\nfrom quilm.models.intermediate.cap_a a\n"
          "join quilm.models.intermediate.cap_b b using (id)\n",
          "reader of a join using a key");
    model("marts/captured_cte",
          "with c as (select 1 as id, 2 as amount)\nselect amount * 2 as dbl, b.qty as q\nfrom c\n"
          "join quilm.models.intermediate.cap_b b on b.a_id = c.id\n",
          "reader of a join with a CTE");
    for (const char* file : {"src/models/intermediate/cap_b.sql", "src/models/marts/captured_on.sql",
                             "src/models/marts/captured_using.sql",
                             "src/models/marts/captured_cte.sql"}) {
      for (const char* name : {"qty", "a_id"}) taken_[file][name].push_back("amount");
    }
  }

  std::mt19937 random_;
  Files files_;
  std::map<std::string, std::string> roles_;
  TakenNames taken_;
};

// ---- The oracle ----

// A failure is known by what was asked where and what went wrong ("rename 'amount' in the
// aliasing model's reader: (a) new undeclared-column"), the same at every cursor on that name in
// every project; one example (project, position and detail) is kept.
struct Failure {
  int count = 0;
  std::string example;
};

struct Report {
  int renames = 0;      // renames whose edit was checked
  int refusals = 0;     // renames refused with a reason
  int actions = 0;      // code actions whose edit was checked
  std::map<std::string, int> action_kinds;  // the first word of each checked action's title
  std::map<std::string, Failure> failures;
  std::map<std::string, std::string> projects;  // the text of each project with a failure

  void add(const Report& other) {
    renames += other.renames;
    refusals += other.refusals;
    actions += other.actions;
    for (const auto& [kind, count] : other.action_kinds) action_kinds[kind] += count;
    for (const auto& [signature, failure] : other.failures) {
      Failure& mine = failures[signature];
      if (mine.count == 0) mine.example = failure.example;
      mine.count += failure.count;
    }
    projects.insert(other.projects.begin(), other.projects.end());
  }
};

inline std::string dump(const Files& files) {
  std::string out;
  for (const auto& [relative, text] : files) out += "=== " + relative + "\n" + text + "\n";
  return out;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A scratch directory, removed afterwards. In memory where the system offers it: every edit
// checked writes a copy of its project, and a disk busy with builds makes that the slowest part.
class Scratch {
 public:
  Scratch() {
    std::error_code ec;
    for (const fs::path& base : {fs::path("/dev/shm"), fs::temp_directory_path()}) {
      if (!fs::is_directory(base, ec)) continue;
      std::string pattern = (base / "quilm-oracle-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) continue;
      root_ = pattern;
      return;
    }
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

inline void write_files(const fs::path& root, const Files& files) {
  for (const auto& [relative, text] : files) {
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
}

inline Files read_files(const fs::path& root) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).generic_string()] = read_text(entry.path());
  }
  return files;
}

// (file, code, message) of every diagnostic, counted.
using Diagnostics = std::map<std::string, int>;

inline std::string diagnostic_key(const std::string& file, const analysis::EditorDiagnostic& d) {
  return file + " | " + d.code.value_or("") + " | " + d.message;
}

// A host loading `root` as the server does at start-up.
struct Loaded {
  analysis::AnalysisHost host;
  std::optional<analysis::Analysis> snapshot;
  explicit Loaded(const fs::path& root) {
    analysis::WorkspaceFolders load;
    load.folders.emplace_back(root);
    host.apply_change(host.prepare(std::move(load)).read());
    snapshot.emplace(host.handle(PositionEncoding::Utf16).snapshot());
  }
  Diagnostics diagnostics(const fs::path& root, const Files& files) const {
    Diagnostics out;
    for (const auto& [relative, text] : files) {
      for (const analysis::EditorDiagnostic& d : snapshot->diagnostics(root / relative).diagnostics)
        ++out[diagnostic_key(relative, d)];
    }
    return out;
  }
};

inline std::size_t editor_offset(const std::string& text, const Json& position) {
  return LineIndex(text).protocol_offset(
      {position.at("line").get<std::uint32_t>(), position.at("character").get<std::uint32_t>()},
      PositionEncoding::Utf16);
}

// One text edit as the editor reads it: the span it replaces in the text before, and the new text.
struct PlacedEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string new_text;
};

inline std::vector<PlacedEdit> placed(const std::string& text, const Json& edits) {
  std::vector<PlacedEdit> out;
  for (const Json& edit : edits) {
    out.push_back({editor_offset(text, edit.at("range").at("start")),
                   editor_offset(text, edit.at("range").at("end")),
                   edit.at("newText").get<std::string>()});
  }
  return out;
}

inline std::string applied(std::string text, std::vector<PlacedEdit> edits) {
  std::stable_sort(edits.begin(), edits.end(),
                   [](const PlacedEdit& a, const PlacedEdit& b) { return a.start > b.start; });
  for (const PlacedEdit& e : edits) text.replace(e.start, e.end - e.start, e.new_text);
  return text;
}

// What an edit did to the files, as an editor applies it.
struct Applied {
  Files files;
  std::map<std::string, std::string> moved;  // new relative path to old
  std::set<std::string> created;
  // Per file (its relative path before the edit) the edits over its text before the edit.
  std::map<std::string, std::vector<PlacedEdit>> edits;
  std::string error;  // an edit the editor could not apply
};

inline Applied apply_edit(const fs::path& root, const Files& before, const Json& edit) {
  Applied out{before, {}, {}, {}, {}};
  auto relative = [&](const Json& uri) -> std::optional<std::string> {
    const std::optional<fs::path> path = lspfw::file_uri_to_path(uri.get<std::string>());
    if (!path) return std::nullopt;
    const fs::path rel = path->lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return rel.generic_string();
  };
  auto original = [&](const std::string& now) {
    auto it = out.moved.find(now);
    return it == out.moved.end() ? now : it->second;
  };
  auto edit_file = [&](const Json& uri, const Json& edits) {
    const std::optional<std::string> rel = relative(uri);
    if (!rel || !out.files.count(*rel)) {
      out.error = "edits a file that does not exist: " + uri.dump();
      return;
    }
    std::vector<PlacedEdit> spans = placed(out.files[*rel], edits);
    out.files[*rel] = applied(out.files[*rel], spans);
    auto& kept = out.edits[original(*rel)];
    kept.insert(kept.end(), spans.begin(), spans.end());
  };
  if (edit.contains("changes")) {
    for (const auto& [uri, edits] : edit.at("changes").items()) edit_file(Json(uri), edits);
    return out;
  }
  for (const Json& operation : edit.at("documentChanges")) {
    const std::string kind = operation.value("kind", "");
    if (kind == "create") {
      const std::optional<std::string> rel = relative(operation.at("uri"));
      if (!rel || out.files.count(*rel)) {
        out.error = "creates a file that exists: " + operation.dump();
        continue;
      }
      out.files[*rel] = "";
      out.created.insert(*rel);
    } else if (kind == "rename") {
      const std::optional<std::string> from = relative(operation.at("oldUri"));
      const std::optional<std::string> to = relative(operation.at("newUri"));
      if (!from || !to || !out.files.count(*from) || out.files.count(*to)) {
        out.error = "moves a file badly: " + operation.dump();
        continue;
      }
      out.files[*to] = std::move(out.files[*from]);
      out.files.erase(*from);
      out.moved[*to] = original(*from);
    } else if (kind.empty()) {
      edit_file(operation.at("textDocument").at("uri"), operation.at("edits"));
    } else {
      out.error = "an operation the oracle does not expect: " + operation.dump();
    }
  }
  return out;
}

// ---- What each name reads ----
//
// The oracle's own reading of the SQL, independent of the renames': every table reference, column
// reference, `q.*` qualifier, ORDER BY alias, USING name and table-function argument, by its
// place, to what it reads (a model's file, a CTE, a derived table, a table of the database, a
// column of one of them by its position when their columns are known, else by name). A rename
// keeps every reference reading what it read.

// A byte offset in a file (relative path).
struct Place {
  std::string file;
  std::size_t offset = 0;
  friend auto operator<=>(const Place&, const Place&) = default;
};

// One thing read: its kind, where it is defined (none for a table of the database or a source),
// and what names it there (a column's position or name, a table's name).
struct Read {
  std::string kind;
  std::optional<Place> at;
  std::string name;
  std::string column;  // of a column: its position ("#1") where known, else its name
  friend auto operator<=>(const Read&, const Read&) = default;
};

// What a reference reads: one thing, or each candidate of an ambiguous or USING name.
struct Binding {
  std::vector<Read> reads;
  std::string spelled;  // the reference's text, for the failure
  friend bool operator==(const Binding& a, const Binding& b) { return a.reads == b.reads; }
};
using Bindings = std::map<Place, Binding>;

inline std::string describe(const Read& read, const Files& files) {
  std::string out = read.kind;
  if (read.at) {
    auto it = files.find(read.at->file);
    const std::string& text = it == files.end() ? std::string() : it->second;
    out += " " + read.at->file + ":" +
           std::to_string(std::count(text.begin(),
                                     text.begin() + static_cast<std::ptrdiff_t>(
                                                        std::min(read.at->offset, text.size())),
                                     '\n') +
                          1);
  }
  if (!read.name.empty()) out += " " + read.name;
  if (!read.column.empty()) out += " column " + read.column;
  return out;
}

inline std::string describe(const Binding& binding, const Files& files) {
  if (binding.reads.empty()) return "nothing";
  std::string out;
  for (const Read& read : binding.reads) out += (out.empty() ? "" : " | ") + describe(read, files);
  return out;
}

// Output names of each model, and the names that one scope holds twice.
struct Shapes {
  std::map<std::string, std::vector<std::string>> outputs;  // model file to its output names
  std::map<std::string, std::set<std::string>> doubled;     // file to "scope: name" held twice
};

class BindingReader {
 public:
  BindingReader(const db::Database& db, const fs::path& root)
      : db_(db), root_(root), resolver_(db) {}

  void read(const Files& files, Bindings& bindings, Shapes& shapes) {
    for (const auto& [relative, text] : files) {
      if (!relative.ends_with(".sql") || !relative.starts_with("src/models/")) continue;
      const std::optional<db::SourceFile> file = db_.find_source_file(root_ / relative);
      if (!file) continue;
      if (auto schema = db::model_schema(db_, *file)) {
        std::vector<std::string>& names = shapes.outputs[relative];
        for (const db::Column& column : schema->columns) names.emplace_back(column.name());
        if (!schema->stars.empty() || !schema->scope_stars.empty()) names.push_back("*");
      }
      const std::optional<parser::File> tree = features::file_root(db_, *file);
      if (!tree) continue;
      reader_ = *file;
      read_tree(relative, *tree, bindings, shapes.doubled[relative]);
    }
  }

 private:
  using Node = parser::CstNode;

  std::string relative(const fs::path& path) const {
    return path.lexically_relative(root_).generic_string();
  }

  static bool same_ci(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  }

  // The CTE a plain name reads: the nearest WITH clause around `from` that defines it.
  static std::optional<parser::Cte> cte_named(const Node& from, std::string_view name) {
    for (const Node& up : from.ancestors()) {
      const auto statement = parser::SelectStmt::cast(up);
      const auto with = statement ? statement->with_clause() : std::nullopt;
      if (!with) continue;
      for (const parser::Cte& cte : with->ctes()) {
        if (same_ci(cte.name().value_or(""), name)) return cte;
      }
    }
    return std::nullopt;
  }

  Read table_read(const std::string& file, const parser::TableRef& table) {
    const std::size_t start = table.range().start;
    if (const auto path = table.path_ref()) {
      std::vector<std::string> segments;
      for (std::string_view s : path->segments()) segments.emplace_back(s);
      if (const auto model = resolver_.model(reader_, table))
        return {"model", Place{relative(*db_.path(*model)), 0}, "", ""};
      std::string dotted;
      for (const std::string& s : segments) dotted += (dotted.empty() ? "" : ".") + s;
      return {"path", std::nullopt, dotted, ""};
    }
    if (table.subquery()) return {"derived table", Place{file, start}, "", ""};
    if (table.path_call() || table.has_function_call())
      return {"function result", Place{file, start}, "", ""};
    const std::string name(parser::first_ident_text(table.syntax()).value_or(""));
    if (const auto cte = cte_named(table.syntax(), name))
      return {"CTE", Place{file, cte->range().start}, "", ""};
    return {"table", std::nullopt, name, ""};
  }

  static std::optional<std::vector<std::string>> list_names(
      const std::optional<parser::SelectStmt>& select) {
    const auto list = select ? select->select_list() : std::nullopt;
    if (!list) return std::nullopt;
    std::vector<std::string> names;
    for (const parser::SelectItem& item : list->items()) {
      if (item.is_star()) return std::nullopt;
      names.emplace_back(item.output_name().value_or(""));
    }
    return names;
  }

  // The columns of what a table reference reads, when they are known.
  std::optional<std::vector<std::string>> columns_of(const parser::TableRef& table) {
    if (table.path_ref()) {
      const auto model = resolver_.model(reader_, table);
      if (!model) return std::nullopt;
      return model_columns(*model);
    }
    if (const auto subquery = table.subquery()) return list_names(subquery->select_stmt());
    if (const auto call = table.path_call()) {
      // The generated functions pass the rows of their first argument on.
      const auto args = call->arg_list();
      const std::vector<parser::Expression> values =
          args ? args->positional_args() : std::vector<parser::Expression>{};
      if (values.empty()) return std::nullopt;
      for (const Node& inner : values.front().syntax().preorder()) {
        if (auto path = parser::QuilmPathRef::cast(inner)) {
          std::vector<std::string> segments;
          for (std::string_view segment : path->segments()) segments.emplace_back(segment);
          const auto model = resolver_.model(reader_, segments);
          if (!model) return std::nullopt;
          return model_columns(*model);
        }
      }
      const auto ref = values.front().column_ref();
      const auto cte = ref && !ref->qualifier ? cte_named(table.syntax(), ref->name) : std::nullopt;
      return cte ? cte_columns(*cte) : std::nullopt;
    }
    if (table.has_function_call()) return std::nullopt;
    const auto cte =
        cte_named(table.syntax(), parser::first_ident_text(table.syntax()).value_or(""));
    if (!cte) return std::nullopt;
    return cte_columns(*cte);
  }

  static std::optional<std::vector<std::string>> cte_columns(const parser::Cte& cte) {
    const std::vector<std::string_view> declared = cte.column_names();
    if (!declared.empty()) return std::vector<std::string>(declared.begin(), declared.end());
    const auto subquery = cte.subquery();
    return list_names(subquery ? subquery->select_stmt() : std::nullopt);
  }

  std::optional<std::vector<std::string>> model_columns(db::SourceFile model) {
    const auto schema = db::model_schema(db_, model);
    if (!schema->stars.empty() || !schema->scope_stars.empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const db::Column& column : schema->columns) names.emplace_back(column.name());
    return names;
  }

  // The column of the table: by position where its columns are known (none when it lacks it).
  std::optional<Read> column_read(const std::string& file, const parser::TableRef& table,
                                  const std::string& column) {
    Read read = table_read(file, table);
    const auto names = columns_of(table);
    if (!names) {
      read.column = column;
      return read;
    }
    const auto at = std::find(names->begin(), names->end(), column);
    if (at == names->end()) return std::nullopt;
    read.column = "#" + std::to_string(at - names->begin());
    return read;
  }

  static std::optional<std::string> relation_spelling(const parser::TableRef& table) {
    if (auto alias = table.alias()) return std::string(*alias);
    if (auto path = table.path_ref()) {
      const auto segments = path->segments();
      if (segments.empty()) return std::nullopt;
      return std::string(segments.back());
    }
    if (table.subquery() || table.path_call() || table.has_function_call()) return std::nullopt;
    if (auto name = parser::first_ident_text(table.syntax())) return std::string(*name);
    return std::nullopt;
  }

  // The table a qualifier names: in the nearest statement around that has one of that name.
  static std::optional<parser::TableRef> qualified(const Node& node, std::string_view qualifier) {
    for (const Node& up : node.ancestors()) {
      const auto statement = parser::SelectStmt::cast(up);
      const auto from = statement ? statement->from_clause() : std::nullopt;
      if (!from) continue;
      for (const parser::TableRef& table : from->table_refs()) {
        if (same_ci(relation_spelling(table).value_or(""), qualifier)) return table;
      }
    }
    return std::nullopt;
  }

  // A bare name: the tables of its statement that have the column; where none is known to, those
  // whose columns are unknown.
  Binding unqualified(const std::string& file, const parser::FromClause& from,
                      const std::string& column) {
    Binding known, maybe;
    for (const parser::TableRef& table : from.table_refs()) {
      if (auto read = column_read(file, table, column)) {
        (read->column.starts_with("#") ? known : maybe).reads.push_back(*read);
      }
    }
    return known.reads.empty() ? maybe : known;
  }

  void read_tree(const std::string& file, const parser::File& tree, Bindings& bindings,
                 std::set<std::string>& doubled) {
    std::set<std::uint32_t> names_seen;
    for (const Node& node : tree.syntax().preorder()) {
      if (auto table = parser::TableRef::cast(node)) {
        bindings[{file, table->range().start}] = {
            {table_read(file, *table)}, std::string(parser::text_without_trailing_trivia(node))};
        continue;
      }
      if (auto statement = parser::SelectStmt::cast(node)) {
        doubled_names(file, *statement, doubled);
        continue;
      }
      if (auto item = parser::SelectItem::cast(node)) {
        if (auto q = item->star_qualifier()) {
          const auto table = qualified(node, *q);
          bindings[{file, item->range().start}] = {
              table ? std::vector<Read>{table_read(file, *table)} : std::vector<Read>{},
              std::string(item->syntax().text())};
        }
        continue;
      }
      if (auto condition = parser::JoinCondition::cast(node)) {
        if (!parser::has_token_of_kind(node, parser::SyntaxKind::USING_KW)) continue;
        const auto from = node.parent() ? node.parent()->parent() : std::nullopt;
        const auto clause = from ? parser::FromClause::cast(*from) : std::nullopt;
        if (!clause) continue;
        for (const Node& inner : node.preorder()) {
          for (const parser::CstToken& token : features::collect_matching_tokens(inner)) {
            if (parser::kind_of(token) != parser::SyntaxKind::IDENT) continue;
            const std::string column(token.text());
            Binding binding{{}, column};
            for (const parser::TableRef& table : clause->table_refs()) {
              if (auto read = column_read(file, table, column)) binding.reads.push_back(*read);
            }
            bindings[{file, token.text_range().start}] = binding;
          }
        }
        continue;
      }
      // A column reference is an expression node of its own: a CTE, a table or a call that casts
      // to one only reads as a name.
      if (node.kind() != parser::to_raw(parser::SyntaxKind::EXPRESSION)) continue;
      const auto expr = parser::Expression::cast(node);
      if (!expr || !(expr->syntax() == node)) continue;
      const auto ref = expr->column_ref();
      if (!ref) continue;
      const auto tokens = features::collect_matching_tokens(node);
      const bool bare = tokens.size() == 1;
      if (!bare && !(tokens.size() >= 3 && parser::kind_of(tokens[1]) == parser::SyntaxKind::DOT))
        continue;
      const parser::CstToken name_token = bare ? tokens[0] : tokens[2];
      // An alias names an output column; it reads nothing.
      if (parser::alias_range(node) == parser::span_of(name_token)) continue;
      if (!names_seen.insert(name_token.text_range().start).second) continue;
      const Place place{file, tokens[0].text_range().start};
      const std::string spelled(parser::text_without_trailing_trivia(node));
      if (bare && in_table_argument(node)) {
        // A table function's argument reads a table by name.
        const auto cte = cte_named(node, ref->name);
        bindings[place] = {{cte ? Read{"CTE", Place{file, cte->range().start}, "", ""}
                                : Read{"table", std::nullopt, ref->name, ""}},
                           spelled};
        continue;
      }
      if (ref->qualifier) {
        const auto table = qualified(node, *ref->qualifier);
        Binding binding{{}, spelled};
        if (table) {
          if (auto read = column_read(file, *table, ref->name))
            binding.reads.push_back(*read);
          else
            binding.reads.push_back(
                {"missing column of", table_read(file, *table).at, "", ref->name});
        }
        bindings[place] = binding;
        continue;
      }
      bindings[place] = bare_read(file, node, ref->name);
      bindings[place].spelled = spelled;
    }
  }

  Binding bare_read(const std::string& file, const Node& node, const std::string& column) {
    bool in_order_by = false;
    for (const Node& up : node.ancestors()) {
      if (parser::OrderByClause::cast(up)) in_order_by = true;
      const auto statement = parser::SelectStmt::cast(up);
      if (!statement) continue;
      // An ORDER BY name reads its statement's output alias first, in any case; a name in its
      // other clauses when no table of it has the column.
      std::optional<Read> alias;
      if (const auto list = statement->select_list()) {
        for (const parser::SelectItem& item : list->items()) {
          const auto name = item.alias();
          if (name && same_ci(*name, column) && !alias)
            alias = Read{"output column", Place{file, item.range().start}, "", ""};
        }
      }
      const bool ordered = in_order_by;
      in_order_by = false;
      if (ordered && alias) return {{*alias}, ""};
      if (const auto from = statement->from_clause()) {
        Binding binding = unqualified(file, *from, column);
        if (binding.reads.empty() && alias) return {{*alias}, ""};
        return binding;
      }
      if (alias) return {{*alias}, ""};
    }
    return {};
  }

  static bool in_table_argument(const Node& node) {
    for (const Node& up : node.ancestors()) {
      if (parser::TableRef::cast(up)) return true;
      if (parser::SelectStmt::cast(up) || parser::Subquery::cast(up)) return false;
    }
    return false;
  }

  // Names one scope holds twice: output columns of a select list, relations of a FROM clause,
  // CTEs of a WITH clause.
  static void doubled_names(const std::string& file, const parser::SelectStmt& statement,
                            std::set<std::string>& doubled) {
    const auto twice = [&](const std::string& scope, const std::vector<std::string>& names) {
      std::set<std::string> seen;
      for (const std::string& name : names) {
        if (!name.empty() && !seen.insert(name).second) doubled.insert(scope + ": " + name);
      }
    };
    (void)file;
    if (const auto list = statement.select_list()) {
      std::vector<std::string> names;
      for (const parser::SelectItem& item : list->items()) {
        if (!item.is_star()) names.emplace_back(item.output_name().value_or(""));
      }
      twice("output columns", names);
    }
    if (const auto from = statement.from_clause()) {
      std::vector<std::string> names;
      for (const parser::TableRef& table : from->table_refs())
        names.push_back(relation_spelling(table).value_or(""));
      twice("relations", names);
    }
    if (const auto with = statement.with_clause()) {
      std::vector<std::string> names;
      for (const parser::Cte& cte : with->ctes()) names.emplace_back(cte.name().value_or(""));
      twice("CTEs", names);
    }
  }

  const db::Database& db_;
  fs::path root_;
  features::ModelResolver resolver_;
  // The file whose tree is being read: its paths are read in its project.
  db::SourceFile reader_ = db::SourceFile::from_index(0);
};

// A place of the project before an edit, where it is after it: none inside a replaced span.
inline std::optional<Place> moved_place(const Applied& after, const Place& place) {
  std::string file = place.file;
  for (const auto& [to, from] : after.moved) {
    if (from == place.file) file = to;
  }
  std::ptrdiff_t shift = 0;
  auto edits = after.edits.find(place.file);
  if (edits != after.edits.end()) {
    for (const PlacedEdit& e : edits->second) {
      if (e.start < place.offset && place.offset < e.end) return std::nullopt;
      if (e.start < place.offset && e.end <= place.offset)
        shift += static_cast<std::ptrdiff_t>(e.new_text.size()) -
                 static_cast<std::ptrdiff_t>(e.end - e.start);
    }
  }
  return Place{file, static_cast<std::size_t>(static_cast<std::ptrdiff_t>(place.offset) + shift)};
}

// Whether the place is where an edit put a new name.
inline bool renamed_at(const Applied& after, const Place& place) {
  auto edits = after.edits.find(place.file);
  if (edits == after.edits.end()) return false;
  for (const PlacedEdit& e : edits->second) {
    if (e.start <= place.offset && place.offset < e.end) return true;
  }
  return false;
}

// Names worth putting the cursor on: the start and the middle of every word, in editor positions.
inline std::vector<EditorPosition> cursors(const std::string& text) {
  const LineIndex lines(text);
  std::vector<EditorPosition> out;
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t i = 0; i < text.size();) {
    if (!word(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && word(text[end])) ++end;
    out.push_back(lines.protocol_position(i, PositionEncoding::Utf16));
    if (end - i > 2) out.push_back(lines.protocol_position((i + end) / 2, PositionEncoding::Utf16));
    i = end;
  }
  return out;
}

inline std::string where(const std::string& file, EditorPosition at) {
  return file + ":" + std::to_string(at.line) + ":" + std::to_string(at.character);
}

class Oracle {
 public:
  static constexpr const char* kNewName = "renamed";

  // `roles` names the part each model file plays (failures are told by it); a file without one
  // is told by its path.
  // `taken` adds names to try renames onto (ProjectGenerator::taken).
  Oracle(const Files& files, std::string label, std::map<std::string, std::string> roles = {},
         TakenNames taken = {})
      : label_(std::move(label)), files_(files), roles_(std::move(roles)), taken_(std::move(taken)) {
    write_files(scratch_.root(), files_);
    loaded_.emplace(scratch_.root());
    before_ = loaded_->diagnostics(scratch_.root(), files_);
    BindingReader(loaded_->snapshot->database(), scratch_.root()).read(files_, bindings_, shapes_);
  }

  void check_renames(Report& report) {
    for (const auto& [relative, text] : files_) {
      if (!is_model_text(relative)) continue;
      const fs::path document = scratch_.root() / relative;
      for (const EditorPosition at : cursors(text)) {
        const auto prepared = loaded_->snapshot->prepare_rename(document, at);
        if (!prepared) continue;
        if (in_comment(text, at)) {
          fail(report, "rename '" + prepared->placeholder + "' from a comment in " + role(relative),
               "rename at " + where(relative, at), "(b) prepareRename answered inside a comment");
          continue;
        }
        const EditorRange& range = prepared->range;
        const auto before = [](EditorPosition x, EditorPosition y) {
          return x.line < y.line || (x.line == y.line && x.character <= y.character);
        };
        const bool on_name = before(range.start, at) && before(at, range.end);
        const std::string signature =
            "rename '" + prepared->placeholder + "' in " + role(relative);
        const std::string here = "rename at " + where(relative, at);
        // The editor renames the name it shows under the cursor: a range elsewhere (a keyword's
        // neighbour, a definition) renames another name than the one asked.
        if (!on_name) {
          fail(report, signature, here,
               std::string("(b) prepareRename's range does not hold the cursor") +
                   (on_qualifier(text, at) ? " (on a qualifier)" : ""));
          continue;
        }
        const LineIndex lines(text);
        const std::size_t start = lines.protocol_offset(range.start, PositionEncoding::Utf16);
        const std::size_t end = lines.protocol_offset(range.end, PositionEncoding::Utf16);
        // A model's whole dotted path may be the range, with its name the placeholder.
        const std::string held = end < start ? "" : text.substr(start, end - start);
        if (held != prepared->placeholder &&
            !(held.starts_with("quilm.") && held.ends_with("." + prepared->placeholder))) {
          fail(report, signature, here,
               "(b) prepareRename's range holds '" + held + "', not its placeholder");
        }
        analysis::RenameAnswer answer = loaded_->snapshot->rename(document, at, kNewName);
        if (answer.refusal) {
          if (answer.refusal->empty()) fail(report, signature, here, "(b) refused without a reason");
          ++report.refusals;
          continue;
        }
        if (!answer.edit) {
          fail(report, signature, here, "(b) prepareRename answered a range, rename answered no edit");
          continue;
        }
        const std::optional<std::string> json = serialised_workspace_edit(*answer.edit);
        if (!json) {
          fail(report, signature, here, "(b) the edit cannot be sent to the editor");
          continue;
        }
        ++report.renames;
        const Json edit = Json::parse(*json);
        const std::string key = prepared->placeholder + "\n" + *json;
        if (!checked_.insert(key).second) continue;
        check_edit(report, signature, here, edit, prepared->placeholder, relative, prepared->range);
        check_taken_names(report, relative, at, *prepared);
      }
    }
  }

  // A cursor on white space that touches no word, or inside a comment, is on no symbol: nothing to
  // rename there and nowhere to go.
  void check_blanks(Report& report) {
    for (const auto& [relative, text] : files_) {
      if (!is_model_text(relative)) continue;
      const fs::path document = scratch_.root() / relative;
      for (const EditorPosition at : blank_cursors(text)) {
        const std::string here = "cursor at " + where(relative, at);
        const std::string what = in_comment(text, at) ? "a comment" : "white space";
        if (loaded_->snapshot->prepare_rename(document, at))
          fail(report, "prepareRename on " + what + " in " + role(relative), here,
               "(b) answered a range on no symbol");
        if (!loaded_->snapshot->definition(document, at).empty())
          fail(report, "definition on " + what + " in " + role(relative), here,
               "(b) answered a location on no symbol");
      }
    }
  }

  // The diagnostics before any edit, one a line.
  std::string baseline() const {
    std::string out = "=== diagnostics before any edit\n";
    for (const auto& [key, count] : before_) out += key + "\n";
    return out;
  }

  void check_code_actions(Report& report) {
    for (const auto& [relative, text] : files_) {
      if (!is_model_text(relative)) continue;
      const fs::path document = scratch_.root() / relative;
      std::vector<EditorRange> ranges;
      const LineIndex lines(text);
      ranges.push_back({{0, 0}, lines.protocol_position(text.size(), PositionEncoding::Utf16)});
      for (const EditorPosition at : cursors(text)) ranges.push_back({at, at});
      // What an editor selects to extract: each parenthesised span, with and without its parens.
      for (std::size_t open = text.find('('); open != std::string::npos;
           open = text.find('(', open + 1)) {
        std::size_t close = open;
        for (int depth = 0; close < text.size(); ++close) {
          depth += text[close] == '(' ? 1 : text[close] == ')' ? -1 : 0;
          if (depth == 0) break;
        }
        if (close >= text.size()) continue;
        ranges.push_back({lines.protocol_position(open, PositionEncoding::Utf16),
                          lines.protocol_position(close + 1, PositionEncoding::Utf16)});
        ranges.push_back({lines.protocol_position(open + 1, PositionEncoding::Utf16),
                          lines.protocol_position(close, PositionEncoding::Utf16)});
      }
      for (const analysis::EditorDiagnostic& d :
           loaded_->snapshot->diagnostics(document).diagnostics)
        ranges.push_back(d.range);
      for (const EditorRange& range : ranges) {
        // Read back from the text the editor receives.
        const Json actions = Json::parse(
            lspfw::dump_json(code_actions_json(loaded_->snapshot->code_actions(document, range))));
        if (!actions.is_array()) continue;
        for (const Json& action : actions) {
          const std::string title = action.at("title").get<std::string>();
          if (!checked_.insert(title + "\n" + action.at("edit").dump()).second) continue;
          ++report.actions;
          ++report.action_kinds[title.substr(0, title.find(' '))];
          check_edit(report, "action '" + title + "' in " + role(relative),
                     "action at " + where(relative, range.start), action.at("edit"), std::nullopt,
                     relative, std::nullopt);
        }
      }
    }
  }

 private:
  // Whether the cursor is on a name followed by a dot (`w` of `w.z`): the relation it names is the
  // one to rename.
  static bool on_qualifier(const std::string& text, EditorPosition at) {
    std::size_t end = LineIndex(text).protocol_offset(at, PositionEncoding::Utf16);
    if (end >= text.size() || !is_word(text[end])) return false;
    while (end < text.size() && is_word(text[end])) ++end;
    return end < text.size() && text[end] == '.';
  }
  static bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

  std::string role(const std::string& relative) const {
    auto it = roles_.find(relative);
    return it == roles_.end() ? relative : "the " + it->second;
  }

  static bool is_model_text(const std::string& relative) {
    return relative.ends_with(".sql") && relative.starts_with("src/models/");
  }

  void fail(Report& report, const std::string& signature, const std::string& here,
            const std::string& what) {
    Failure& failure = report.failures[signature + ": " + what.substr(0, what.find('\n'))];
    if (failure.count++ == 0) failure.example = label_ + " " + here + ": " + what;
  }

  // A rename's edit of one span: the old name becomes the new one, or a name gains an alias.
  static bool renames_only(const std::string& before, const PlacedEdit& edit,
                           const std::string& old_name) {
    const std::string was = before.substr(edit.start, edit.end - edit.start);
    // ORDER BY reads an output alias in any case.
    if (ascii_lower(was) == ascii_lower(old_name) && edit.new_text == kNewName) return true;
    for (const char* as : {" AS ", " as "}) {
      if (edit.new_text == was + as + kNewName) return true;
      if (edit.new_text == was + as + old_name) return true;
    }
    return false;
  }

  static bool names_created_model(const Applied& after, const std::string& key) {
    for (const std::string& created : after.created) {
      if (key.find("in model '" + fs::path(created).stem().string() + "'") != std::string::npos)
        return true;
    }
    return false;
  }

  // Renames onto a name the same scope already holds: refused, or else every reference still
  // reads what it read.
  void check_taken_names(Report& report, const std::string& relative, EditorPosition at,
                         const analysis::EditorRenameRange& prepared) {
    const std::string key = relative + "\n" + prepared.placeholder;
    if (!taken_tried_.insert(key).second) return;
    const fs::path document = scratch_.root() / relative;
    std::vector<std::string> names = taken_names(files_.at(relative), prepared.placeholder);
    if (auto file = taken_.find(relative); file != taken_.end()) {
      if (auto more = file->second.find(prepared.placeholder); more != file->second.end())
        names.insert(names.end(), more->second.begin(), more->second.end());
    }
    for (const std::string& taken : names) {
      analysis::RenameAnswer answer = loaded_->snapshot->rename(document, at, taken);
      if (answer.refusal) {
        ++report.refusals;
        continue;
      }
      if (!answer.edit) continue;
      const std::optional<std::string> json = serialised_workspace_edit(*answer.edit);
      if (!json) continue;
      ++report.renames;
      check_edit(report,
                 "rename '" + prepared.placeholder + "' onto a taken name in " + role(relative),
                 "rename to '" + taken + "' at " + where(relative, at), Json::parse(*json),
                 prepared.placeholder, relative, std::nullopt, taken);
    }
  }

  // Names of the same kind as `name` that the text already holds: other CTEs, other aliases of
  // tables, other output columns. Two at most.
  static std::vector<std::string> taken_names(const std::string& text, const std::string& name) {
    const std::shared_ptr<const parser::Parse> parse =
        std::make_shared<parser::Parse>(parser::parse_source(text));
    const std::optional<parser::File> root = parser::File::cast(parse->root());
    std::vector<std::string> ctes, aliases, columns;
    if (!root) return {};
    for (const parser::CstNode& node : root->syntax().preorder()) {
      if (auto cte = parser::Cte::cast(node)) ctes.emplace_back(cte->name().value_or(""));
      if (auto table = parser::TableRef::cast(node); table && table->alias())
        aliases.emplace_back(*table->alias());
      if (auto item = parser::SelectItem::cast(node); item && !item->is_star())
        columns.emplace_back(item->output_name().value_or(""));
    }
    const auto of = [&](const std::vector<std::string>& names) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    const std::vector<std::string>& kind = of(ctes) ? ctes : of(aliases) ? aliases : columns;
    std::vector<std::string> out;
    for (const std::string& other : kind) {
      if (other != name && is_word_text(other) &&
          std::find(out.begin(), out.end(), other) == out.end() && out.size() < 2)
        out.push_back(other);
    }
    return out;
  }
  static bool is_word_text(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_word) &&
           !std::isdigit(static_cast<unsigned char>(text[0]));
  }

  // Whether the cursor lies after `--` on its line (the generated texts hold no `--` in strings).
  static bool in_comment(const std::string& text, EditorPosition at) {
    const std::size_t offset = LineIndex(text).protocol_offset(at, PositionEncoding::Utf16);
    std::size_t line = text.find_last_of("\r\n", offset == 0 ? std::string::npos : offset - 1);
    line = line == std::string::npos ? 0 : line + 1;
    const std::size_t dashes = text.find("--", line);
    return dashes != std::string::npos && dashes < offset;
  }

  // Cursors on no symbol: inside each comment's words, and on white space two characters away
  // from any word.
  static std::vector<EditorPosition> blank_cursors(const std::string& text) {
    const LineIndex lines(text);
    std::vector<EditorPosition> out;
    for (const EditorPosition at : cursors(text)) {
      if (in_comment(text, at)) out.push_back(at);
    }
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
      if (text[i - 1] == ' ' && text[i] == ' ' && text[i + 1] == ' ')
        out.push_back(lines.protocol_position(i, PositionEncoding::Utf16));
    }
    return out;
  }

  // Whether every reference reads after the edit what it read before (a rename's renamed names
  // read the renamed definition; a refactoring may turn a CTE into a derived table and back),
  // every model keeps its output columns but for the renamed one, and no scope holds a name twice
  // that it held once.
  void check_bindings(Report& report, const std::string& signature, const std::string& here,
                      const Applied& after, const Bindings& now, const Shapes& shapes,
                      const std::optional<std::string>& old_name, const std::string& new_name) {
    const auto loose = [&](Binding binding) {
      for (Read& read : binding.reads) {
        if (!old_name && (read.kind == "CTE" || read.kind == "derived table")) {
          read.kind = "relation";
          read.at.reset();
        }
      }
      return binding;
    };
    for (const auto& [place, was] : bindings_) {
      const std::optional<Place> moved = moved_place(after, place);
      if (!moved) continue;
      auto found = now.find(*moved);
      if (found == now.end()) continue;
      Binding expected = loose(was);
      const Binding is = loose(found->second);
      if (old_name) {
        for (Read& read : expected.reads) {
          if (read.column == *old_name && is.spelled != was.spelled) read.column = new_name;
          // A path that names no model is renamed where it is spelled.
          if (read.kind == "path" && read.name.starts_with("models.")) {
            std::string dotted = "." + read.name + ".";
            const std::string from = "." + *old_name + ".", to = "." + new_name + ".";
            for (std::size_t at = 0; (at = dotted.find(from, at)) != std::string::npos;) {
              dotted.replace(at, from.size(), to);
              at += to.size() - 1;
            }
            read.name = dotted.substr(1, dotted.size() - 2);
          }
        }
        for (Read& read : expected.reads) {
          if (read.at) read.at = moved_place(after, *read.at).value_or(Place{"(gone)", 0});
        }
      } else {
        for (Read& read : expected.reads) {
          if (read.at) read.at = moved_place(after, *read.at).value_or(Place{"(gone)", 0});
        }
      }
      if (expected == is) continue;
      fail(report, signature, here,
           "(d) a reference reads another definition\n    '" + was.spelled + "' at " + place.file +
               " read " + describe(was, files_) + "; '" + is.spelled + "' now reads " +
               describe(is, after.files));
    }
    for (const auto& [model, columns] : shapes_.outputs) {
      std::string file = model;
      for (const auto& [to, from] : after.moved) {
        if (from == model) file = to;
      }
      auto found = shapes.outputs.find(file);
      if (found == shapes.outputs.end()) continue;
      bool same = found->second.size() == columns.size();
      for (std::size_t i = 0; same && i < columns.size(); ++i) {
        same = columns[i] == found->second[i] ||
               (old_name && ascii_lower(columns[i]) == ascii_lower(*old_name) &&
                found->second[i] == new_name);
      }
      if (same) continue;
      const auto list = [](const std::vector<std::string>& names) {
        std::string out;
        for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
        return out;
      };
      fail(report, signature, here,
           "(e) a model's output columns changed\n    " + model + ": " + list(columns) +
               " became " + list(found->second));
    }
    for (const auto& [file, names] : shapes.doubled) {
      std::string original = file;
      if (auto moved = after.moved.find(file); moved != after.moved.end()) original = moved->second;
      auto was = shapes_.doubled.find(original);
      for (const std::string& name : names) {
        if (was != shapes_.doubled.end() && was->second.count(name)) continue;
        fail(report, signature, here, "(f) a scope holds one name twice\n    " + file + " " + name);
      }
    }
  }

  void check_edit(Report& report, const std::string& signature, const std::string& here,
                  const Json& edit, const std::optional<std::string>& old_name,
                  const std::string& document, const std::optional<EditorRange>& at,
                  const std::string& new_name = kNewName) {
    Applied after = apply_edit(scratch_.root(), files_, edit);
    if (!after.error.empty()) {
      fail(report, signature, here, after.error);
      return;
    }
    if (old_name && at)
      check_rename_spans(report, signature, here, after, *old_name, document, *at);
    Scratch copy;
    write_files(copy.root(), after.files);
    const Loaded reloaded(copy.root());
    if (after.created.empty()) {
      Bindings now;
      Shapes shapes;
      BindingReader(reloaded.snapshot->database(), copy.root()).read(after.files, now, shapes);
      check_bindings(report, signature, here, after, now, shapes, old_name, new_name);
    }
    // Onto a taken name the diagnostics cannot be told apart by name: the bindings tell.
    if (!at && old_name) return;
    Diagnostics now;
    for (const auto& [key, count] : reloaded.diagnostics(copy.root(), after.files)) {
      const std::string file = key.substr(0, key.find(" | "));
      // A created model's body is the user's to write: its own file, and its readers' columns.
      if (after.created.count(file) || names_created_model(after, key)) continue;
      auto moved = after.moved.find(file);
      std::string original = (moved == after.moved.end() ? file : moved->second) +
                             key.substr(file.size());
      if (old_name) {
        for (std::size_t at = 0; (at = original.find(kNewName, at)) != std::string::npos;) {
          original.replace(at, std::string(kNewName).size(), *old_name);
          at += old_name->size();
        }
      }
      now[original] += count;
    }
    std::string appeared;
    std::set<std::string> codes;
    for (const auto& [key, count] : now) {
      auto it = before_.find(key);
      const int had = it == before_.end() ? 0 : it->second;
      if (count <= had) continue;
      appeared += "\n    " + key;
      const std::size_t code = key.find(" | ") + 3;
      codes.insert(key.substr(code, key.find(" | ", code) - code));
    }
    if (!appeared.empty()) {
      std::string changed;
      for (const auto& [file, text] : after.files) {
        auto moved = after.moved.find(file);
        const std::string original = moved == after.moved.end() ? file : moved->second;
        auto old = files_.find(original);
        if (old == files_.end() || old->second != text || original != file)
          changed += "\n  --- " + file + ":\n" + text;
      }
      std::string names;
      for (const std::string& code : codes) names += (names.empty() ? "" : ",") + code;
      fail(report, signature, here,
           "(a) new " + names + ":" + appeared + "\n  files changed:" + changed);
    }
  }

  void check_rename_spans(Report& report, const std::string& signature, const std::string& here,
                          const Applied& after, const std::string& old_name,
                          const std::string& document, const EditorRange& at) {
    for (const auto& [to, from] : after.moved) {
      const fs::path a = from, b = to;
      if (a.parent_path() != b.parent_path() || a.stem() != old_name || b.stem() != kNewName)
        fail(report, signature, here, "(c) moves " + from + " to " + to);
    }
    if (!after.created.empty()) fail(report, signature, here, "(c) creates a file");
    // A source's tables and columns are the real database's: a rename gives them aliases.
    if (after.edits.count("sources.yml")) fail(report, signature, here, "(c) edits sources.yml");
    bool under_cursor = false;
    const std::string& text = files_.at(document);
    const LineIndex lines(text);
    const std::size_t start = lines.protocol_offset(at.start, PositionEncoding::Utf16);
    const std::size_t end = lines.protocol_offset(at.end, PositionEncoding::Utf16);
    for (const auto& [file, spans] : after.edits) {
      if (file == "sources.yml") continue;
      const std::string& before = files_.at(file);
      for (const PlacedEdit& span : spans) {
        if (!renames_only(before, span, old_name)) {
          fail(report, signature, here,
               "(c) in " + file + " replaces '" + before.substr(span.start, span.end - span.start) +
                   "' by '" + span.new_text + "'");
        }
        if (file == document && span.start <= end && span.end >= start) under_cursor = true;
      }
    }
    // A model renamed only by its file's move has nothing to edit under the cursor in its readers.
    if (!under_cursor && after.moved.empty())
      fail(report, signature, here, "(c) leaves the name under the cursor as it was");
  }

  std::string label_;
  Files files_;
  std::map<std::string, std::string> roles_;
  TakenNames taken_;
  Scratch scratch_;
  std::optional<Loaded> loaded_;
  Diagnostics before_;
  Bindings bindings_;
  Shapes shapes_;
  std::set<std::string> taken_tried_;
  std::set<std::string> checked_;
};

// Generates `projects` projects from `seed` and checks every rename and code action of each.
inline Report check_projects(unsigned seed, int projects) {
  Report report;
  ProjectGenerator generator(seed);
  for (int i = 0; i < projects; ++i) {
    const Files files = generator.project();
    const std::string label = "seed " + std::to_string(seed) + " project " + std::to_string(i);
    int failed = 0;
    for (const auto& [signature, failure] : report.failures) failed += failure.count;
    Oracle oracle(files, label, generator.roles(), generator.taken());
    oracle.check_renames(report);
    oracle.check_code_actions(report);
    oracle.check_blanks(report);
    int now = 0;
    for (const auto& [signature, failure] : report.failures) now += failure.count;
    if (now > failed) report.projects[label] = dump(files) + oracle.baseline();
  }
  return report;
}

}  // namespace quilm::lsp::edit_oracle
