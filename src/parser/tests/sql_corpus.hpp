// A generator of ordinary analytic SQL: model files (metadata block, CTEs, joins of every kind,
// comma joins, window functions, CASE, casts, subqueries, set operations, the negated IN, LIKE and
// BETWEEN, two-word type names) and function files (definitions with doc blocks, extern
// declarations). Deterministic for a seed. The parser's corpus test parses a small corpus of it;
// bench/parse parses a large one.
#pragma once

#include "parser/fenced_blocks.hpp"

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace quilm::parser::corpus {

// Every piece of text is drawn from the single generator rng_, so one seed and one sequence of
// calls always yield the same text. Each helper consumes draws, so adding, removing or reordering
// a call shifts everything generated after it.
class SqlWriter {
 public:
  explicit SqlWriter(unsigned seed) : rng_(seed) {}

  // Files of about `target_bytes` in all, masked as the server parses them; every fifth is a
  // function file.
  std::vector<std::string> corpus(std::size_t target_bytes) {
    std::vector<std::string> files;
    std::size_t total = 0;
    // Stops once the running size reaches target_bytes, so the last file may overshoot it, and a
    // target of 0 gives no files. Files 4, 9, 14 and so on are function files.
    for (int i = 0; total < target_bytes; ++i) {
      std::string file = mask_fenced_blocks(i % 5 == 4 ? function_file(i) : model_file(i));
      total += file.size();
      files.push_back(std::move(file));
    }
    return files;
  }

  // Front matter, then 2 to 4 CTEs of 4 to 9 items each, aggregated when pick(2) draws 1. The main
  // query has 6 to 13 aggregated items, and in one draw of four a 6-item non-aggregated select is
  // joined to it by UNION ALL.
  std::string model_file(int n) {
    std::string s =
        "---\nname: model_" + std::to_string(n) + "\nmaterialized: table\ntags: [daily]\n---\n";
    s += "-- Model " + std::to_string(n) + ": generated analytic SQL.\n";
    int ctes = 2 + static_cast<int>(pick(3));
    s += "WITH ";
    for (int i = 0; i < ctes; ++i) {
      s += "cte_" + std::to_string(i) + " AS (\n" + select(4 + static_cast<int>(pick(6)), pick(2)) +
           ")";
      // A comma separates the CTEs; a newline follows only the last one.
      s += i + 1 < ctes ? ",\n" : "\n";
    }
    s += select(6 + static_cast<int>(pick(8)), true);
    if (pick(4) == 0) s += "UNION ALL\n" + select(6, false);
    s += "ORDER BY 1 DESC NULLS LAST\nLIMIT 1000\n";
    return s;
  }

  // Model files of `min_bytes` to `max_bytes` each, sizes spread evenly, about `target_bytes` in
  // all, masked: the same forms in longer chains of CTEs, as large analytic models are written.
  std::vector<std::string> sized_models(std::size_t target_bytes, std::size_t min_bytes,
                                        std::size_t max_bytes) {
    std::vector<std::string> files;
    std::size_t total = 0;
    for (int n = 0; total < target_bytes; ++n) {
      std::string file = mask_fenced_blocks(sized_model_file(n, min_bytes, max_bytes));
      total += file.size();
      files.push_back(std::move(file));
    }
    return files;
  }

  // A model of CTEs added until it reaches a size drawn from [min_bytes, max_bytes); a CTE that
  // would pass max_bytes is left out.
  std::string sized_model_file(int n, std::size_t min_bytes, std::size_t max_bytes) {
    // max_bytes must exceed min_bytes, because pick takes the remainder by their difference. For
    // example, min 10000 and max 20000 give a goal in [10000, 20000).
    std::size_t goal = min_bytes + pick(max_bytes - min_bytes);
    std::string s = "---\nname: wide_model_" + std::to_string(n) + "\nmaterialized: table\n---\n";
    s += "-- Model " + std::to_string(n) + ": a long chain of steps.\n";
    // The final query is built first so that its size counts toward the goal while CTEs are added.
    std::string last = select(4 + static_cast<int>(pick(6)), true);
    last += "ORDER BY 1 DESC NULLS LAST\nLIMIT 1000\n";
    int ctes = 0;
    // Ends at the goal or after 8 rejected CTEs in all. misses never resets, and a rejected CTE
    // still uses up its random draws.
    for (int misses = 0; s.size() + last.size() < goal && misses < 8;) {
      std::string cte = "cte_" + std::to_string(ctes) + " AS (\n" +
                        select(4 + static_cast<int>(pick(6)), pick(2)) + ")";
      // ",\n" or "WITH " and "\n" around it
      if (s.size() + cte.size() + last.size() + 6 > max_bytes) {
        ++misses;
        continue;
      }
      s += ctes++ == 0 ? "WITH " : ",\n";
      s += cte;
    }
    // With no CTE, no WITH was written, so no newline is needed before the final query.
    if (ctes > 0) s += "\n";
    return s + last;
  }

  // Six definitions, each under its own front matter, that use a two-word type, a defaulted
  // parameter and a table parameter with a ..rest row. They are followed by a definition using NOT
  // LIKE and NOT IN, and by an extern declaration. Names are fixed by n, so only the expressions
  // vary.
  std::string function_file(int n) {
    std::string s;
    for (int i = 0; i < 6; ++i) {
      s += "---\ndescription: helper " + std::to_string(i) +
           "\nbackends: [duckdb, snowflake]\n---\n";
      s += "quilm.define f" + std::to_string(n) + "_" + std::to_string(i) +
           "(a: Expr<DOUBLE PRECISION>, b: Expr<INTEGER> = 1, t: TableExpr<{id: INT, ..rest}>) "
           "-> Expr<DECIMAL(18)> AS (\n  " +
           expression() + " + a * b\n)\n\n";
    }
    s += "quilm.define flag_" + std::to_string(n) +
         "(x: Expr<TEXT>) -> Expr<BOOLEAN> AS (x NOT LIKE 'test%' AND x NOT IN ('a', 'b'))\n\n";
    s += "quilm.extern warehouse.udf_" + std::to_string(n) + "(x: Expr<TEXT>) -> Expr<TEXT>\n";
    return s;
  }

 private:
  // The value is in [0, n), so n must not be 0.
  std::size_t pick(std::size_t n) { return rng_() % n; }
  // N is deduced from the array, so a braced list of literals also works: pick({"o", "c", "p",
  // "s"}) gives T = const char* and N = 4. The list is a temporary, so callers copy the element
  // into a string within the same expression.
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[pick(N)];
  }

  std::string column() {
    static const char* names[] = {"id",       "customer_id", "amount", "created_at",
                                  "status",   "region",      "price",  "quantity",
                                  "discount", "updated_at",  "payload"};
    return pick(names);
  }

  // One of four aliases, a dot and a column name, such as "o.amount".
  std::string qualified() { return std::string(pick({"o", "c", "p", "s"})) + "." + column(); }

  // Includes multi-word names and names with parameters, so the parser's type-name rules get
  // exercised.
  std::string type_name() {
    return pick({"INTEGER", "BIGINT", "VARCHAR", "VARCHAR(64)", "CHARACTER VARYING(32)", "DATE",
                 "DOUBLE", "DOUBLE PRECISION", "DECIMAL(18, 2)", "TIMESTAMP",
                 "TIMESTAMP WITH TIME ZONE", "TIMESTAMP(3) WITHOUT TIME ZONE", "BOOLEAN"});
  }

  // Below depth 3 all 16 shapes can be drawn, and the default case is shape 15. From depth 3 on,
  // pick(3) only reaches shapes 0 to 2 (a column, a number, a string), which do not recurse, so
  // nesting stops there. Each recursive call passes depth + 1.
  std::string expression(int depth = 0) {
    switch (depth > 2 ? pick(3) : pick(16)) {
      case 0:
        return qualified();
      case 1:
        return std::to_string(pick(1000));
      case 2:
        return "'" + column() + "_value'";
      case 3:
        return "CAST(" + qualified() + " AS " + type_name() + ")";
      case 4:
        return column() + "::" + type_name();
      case 5:
        return "COALESCE(" + expression(depth + 1) + ", " + expression(depth + 1) + ")";
      case 6:
        return "CASE WHEN " + condition(depth + 1) + " THEN " + expression(depth + 1) + " WHEN " +
               condition(depth + 1) + " THEN " + expression(depth + 1) + " ELSE NULL END";
      case 7:
        return expression(depth + 1) + " " + pick({"+", "-", "*", "/"}) + " " +
               expression(depth + 1);
      case 8:
        return "(" + expression(depth + 1) + ")";
      case 9:
        return "payload ->> '" + column() + "'";
      case 10:
        return "CASE " + qualified() + " WHEN 'a' THEN 1 WHEN 'b' THEN 2 ELSE 0 END";
      case 11:
        return "EXTRACT(" + std::string(pick({"year", "month", "epoch"})) + " FROM " + qualified() +
               ")";
      case 12:
        return "NULLIF(" + qualified() + ", 0)";
      case 13:
        return qualified() + " || '-' || " + qualified();
      case 14:
        return "DATE '2024-01-01' + INTERVAL '" + std::to_string(pick(30)) + " days'";
      default:
        return "DATE_TRUNC('month', " + qualified() + ")";
    }
  }

  // pick(14) draws cases 0 to 12 and the default (13). Cases 0 and 12 call expression with depth +
  // 1, and expression calls condition the same way, so one depth count bounds both.
  std::string condition(int depth = 0) {
    switch (pick(14)) {
      case 0:
        return qualified() + " = " + expression(depth + 1);
      case 1:
        return qualified() + " IS NOT NULL";
      case 2:
        return qualified() + " IN (1, 2, 3, 5, 8)";
      case 3:
        return qualified() + " BETWEEN 10 AND 100";
      case 4:
        return qualified() + " LIKE '%" + column() + "%'";
      case 5:
        return qualified() + " NOT IN ('cancelled', 'returned')";
      case 6:
        return qualified() + " NOT LIKE 'test%'";
      case 7:
        return qualified() + " NOT ILIKE '%internal%'";
      case 8:
        return qualified() + " NOT BETWEEN " + std::to_string(pick(10)) + " AND " +
               std::to_string(10 + pick(90));
      case 9:
        return qualified() + " NOT IN (SELECT id FROM quilm.models.excluded)";
      case 10:
        return "EXISTS (SELECT 1 FROM quilm.models.stg_" + std::to_string(pick(200)) +
               " x WHERE x.id = " + qualified() + ")";
      case 11:
        return qualified() + " IS NULL";
      case 12:
        return qualified() + " >= " + expression(depth + 1);
      default:
        return "NOT " + qualified() + " > " + std::to_string(pick(50));
    }
  }

  // Cases 0 to 3 are window, filtered-aggregate, ranking and scalar-subquery items. The default
  // takes 3 draws of 7 and gives a plain expression. i makes each alias unique within a list.
  std::string select_item(int i) {
    switch (pick(7)) {
      case 0:
        return "SUM(" + qualified() + ") OVER (PARTITION BY " + qualified() + " ORDER BY " +
               qualified() + " ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS running_" +
               std::to_string(i);
      case 1:
        return "COUNT(DISTINCT " + qualified() + ") FILTER (WHERE " + condition() + ") AS n_" +
               std::to_string(i);
      case 2:
        return "ROW_NUMBER() OVER (PARTITION BY " + qualified() + " ORDER BY " + qualified() +
               " DESC) AS rn_" + std::to_string(i);
      case 3:
        return "(SELECT MAX(x.amount) FROM quilm.models.stg_" + std::to_string(pick(200)) +
               " x WHERE x.id = " + qualified() + ") AS max_" + std::to_string(i);
      default:
        return expression() + " AS col_" + std::to_string(i);
    }
  }

  // One draw in three gives a raw source whose name is a column name plus "s"; the rest give stg_0
  // to stg_199.
  std::string source() {
    return pick(3) == 0 ? "quilm.sources.raw." + column() + "s"
                        : "quilm.models.stg_" + std::to_string(pick(200));
  }

  // The first source is always aliased o. The three shapes are: a comma join with an optional LEFT
  // JOIN, a comma join to a subquery aliased c, or an explicit join of one of four kinds with an
  // optional second LEFT JOIN.
  std::string from_clause() {
    std::string s = "FROM " + source() + " AS o\n";
    switch (pick(3)) {
      case 0:  // comma join, the condition in WHERE
        s += "   , " + source() + " c\n";
        if (pick(2)) s += "LEFT JOIN " + source() + " p ON p.id = o.id\n";
        return s;
      case 1:
        s += "   , (SELECT id, region FROM " + source() + ") AS c\n";
        return s;
      default:
        s += std::string(pick({"LEFT JOIN ", "INNER JOIN ", "JOIN ", "FULL OUTER JOIN "})) +
             source() + " c ON c.id = o.customer_id\n";
        if (pick(2)) s += "LEFT JOIN " + source() + " p ON p.id = o.id AND p.region = c.region\n";
        return s;
    }
  }

  // DISTINCT appears in 1 draw of 8. WHERE always ANDs one condition with an OR of two. Aggregated
  // selects get GROUP BY and HAVING. One in three non-aggregated selects gets QUALIFY.
  std::string select(int items, bool aggregate) {
    std::string s = pick(8) == 0 ? "SELECT DISTINCT\n" : "SELECT\n";
    for (int i = 0; i < items; ++i) s += "    " + select_item(i) + (i + 1 < items ? ",\n" : "\n");
    s += from_clause();
    s += "WHERE " + condition() + "\n  AND (" + condition() + " OR " + condition() + ")\n";
    if (aggregate) s += "GROUP BY 1, 2\nHAVING COUNT(*) > 1\n";
    if (!aggregate && pick(3) == 0) {
      s += "QUALIFY ROW_NUMBER() OVER (PARTITION BY o.id ORDER BY o.updated_at DESC) = 1\n";
    }
    return s;
  }

  // The only state: every pick draws from it, in call order.
  std::mt19937 rng_;
};

}  // namespace quilm::parser::corpus
