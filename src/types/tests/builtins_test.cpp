/*
 * Checks the built-in signature table: every row builds and is found under its own name, chosen
 * rows render to the expected text, lookup folds only ASCII letter case and does no trimming,
 * concurrent first lookups share one table, and a malformed row aborts with a fixed message. The
 * render helper turns a Signature back into the row's text form so rows can be compared as plain
 * strings.
 */
#include "types/builtins.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "types/overload.hpp"

namespace quilm::types {
namespace {

// "NAME Kind [T: C] (params) -> result", written the way the table reads.
std::string render(const Signature& sig) {
  // The lambda takes itself as an argument so a variadic can recurse into its inner parameter,
  // since a lambda cannot name itself; a variadic of T renders as "...T".
  auto param_text = [](const SigParam& p, auto& self) -> std::string {
    return std::visit(Overload{
                          [](const SigParam::Type& t) { return t.constraint.to_display_string(); },
                          [](const SigParam::TypeVar& v) { return v.name; },
                          [&](const SigParam::Variadic& v) { return "..." + self(*v.inner, self); },
                      },
                      p.value);
  };
  // SUM, for instance, renders as "SUM Agg T: Numeric (T) -> T", with each declared type variable
  // written as "name: constraint".
  std::string out = sig.name() + " " + std::string(function_kind_name(sig.kind()));
  for (const auto& v : sig.type_vars())
    out += " " + v.name + ": " + v.constraint.to_display_string();
  out += " (";
  for (std::size_t i = 0; i < sig.params().size(); ++i) {
    // A separator goes before every parameter but the first, so a signature with no parameters
    // renders as "()".
    out += (i ? ", " : "") + param_text(sig.params()[i], param_text);
  }
  out += ") -> ";
  out += std::visit(Overload{
                        [](const SigReturn::Type& t) { return t.constraint.to_display_string(); },
                        [](const SigReturn::TypeVar& v) { return v.name; },
                    },
                    sig.ret().value);
  return out;
}

TEST(BuiltinTable, AllRowsValidateUnderTheirOwnNames) {
  BuiltinSignatureMap table = builtin_signature_table();
  // The exact row count is pinned here, so adding or removing a built-in also means changing this
  // number.
  ASSERT_EQ(table.size(), 99u);
  for (const auto& [name, sig] : table) {
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(name, sig->name());
    auto shared = builtin_signature(name);
    ASSERT_NE(shared, nullptr) << name;
    // Compared by rendered text, since the table copy and the looked-up signature need not be the
    // same object.
    EXPECT_EQ(render(*shared), render(*sig));
  }
}

TEST(BuiltinTable, SpotChecks) {
  const std::vector<std::string> rows = {
      "SUM Agg T: Numeric (T) -> T",
      "COUNT Agg (Any) -> BIGINT",
      "ROW_NUMBER Window () -> BIGINT",
      "COALESCE Scalar T: Any (...T) -> T",
      "GREATEST Scalar T: Ordered (...T) -> T",
      "LENGTH Scalar (TEXT) -> INTEGER",
      "CHAR_LENGTH Scalar (TEXT) -> BIGINT",
      "CHARACTER_LENGTH Scalar (TEXT) -> BIGINT",
      "SUBSTRING Scalar (TEXT, INTEGER, INTEGER) -> TEXT",
      "SUBSTR Scalar (TEXT, BIGINT) -> TEXT",
      "CONCAT Scalar (...TEXT) -> TEXT",
      "LISTAGG Agg T: Any (T, TEXT) -> TEXT",
      "ARRAY_AGG Agg T: Any (T) -> UNKNOWN",
      "APPROX_COUNT_DISTINCT Agg (Any) -> BIGINT",
      "NTH_VALUE Window T: Any (T, BIGINT) -> T",
      "MAKE_TIMESTAMP Scalar (BIGINT, BIGINT, BIGINT, BIGINT, BIGINT, DOUBLE) -> TIMESTAMP",
      "AGE Scalar (TIMESTAMP, TIMESTAMP) -> INTERVAL",
      "DATE_ADD Scalar (DATE, INTERVAL) -> DATE",
      "BETWEEN Scalar T: Ordered (T, T, T) -> BOOLEAN",
      "CAST Scalar T: Any (T) -> UNKNOWN",
      "LAG Window T: Any (T) -> T",
      "PI Scalar () -> DOUBLE",
  };
  for (const auto& row : rows) {
    // The lookup name is the row text before its first space.
    auto sig = builtin_signature(row.substr(0, row.find(' ')));
    ASSERT_NE(sig, nullptr) << row;
    EXPECT_EQ(render(*sig), row);
  }
  // TEXT in the table is the TEXT variant, not VARCHAR.
  const auto& lower_param = std::get<SigParam::Type>(builtin_signature("LOWER")->params()[0].value);
  // TEXT and VARCHAR are different concrete constraints under structural equality, so this pins
  // which one the table uses.
  EXPECT_EQ(lower_param.constraint, TypeConstraint::concrete(SqlType::Text{}));
}

TEST(BuiltinLookup, AsciiCaseOnlyAndNoTrimming) {
  auto count = builtin_signature("COUNT");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(builtin_signature("count"), count);
  EXPECT_EQ(builtin_signature("Count"), count);
  // Leading or trailing spaces, the empty name, names absent from the table, and non-ASCII
  // look-alikes of SUM all miss, because only ASCII case is folded.
  for (const char* missing : {" COUNT", "COUNT ", "", "MODE", "NVL", "ſum", "ＳＵＭ"}) {
    EXPECT_EQ(builtin_signature(missing), nullptr) << missing;
  }
  // Names of operators and keywords also resolve, in any letter case.
  for (const char* only_here : {"LIKE", "in", "Cast", "IS_NULL", "exists"}) {
    EXPECT_NE(builtin_signature(only_here), nullptr) << only_here;
  }
}

TEST(BuiltinLookup, ConcurrentFirstCallersShareOneTable) {
  std::vector<std::thread> threads;
  std::vector<const Signature*> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own slot, and a set of one distinct pointer shows every thread
    // got the same object.
    threads.emplace_back([&seen, i] { seen[i] = builtin_signature("rank").get(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<const Signature*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(seen[0]->kind(), FunctionKind::Window);
}

TEST(BuiltinTableDeathTest, MalformedRowStopsWithFixedText) {
  // With an empty type-variable column, the T used by the parameter and the result is undeclared,
  // so building the map stops.
  const BuiltinRow bad[] = {{"BAD", FunctionKind::Scalar, "", "T", "T"}};
  EXPECT_DEATH(build_signature_map(bad),
               "malformed built-in signature: UndeclaredTypeVar \\{ name: \"BAD\", var_name: "
               "\"T\" \\}");
  const BuiltinRow misplaced[] = {{"BAD", FunctionKind::Scalar, "Any", "...T, T", "T"}};
  // A variadic in first place followed by another parameter is rejected, and the error gives its
  // 1-based position.
  EXPECT_DEATH(build_signature_map(misplaced),
               "malformed built-in signature: NonTrailingVariadic \\{ name: \"BAD\", position: 1 "
               "\\}");
}

}  // namespace
}  // namespace quilm::types
