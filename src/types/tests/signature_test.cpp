/*
 * Tests Signature, covering both how try_new validates declared type variables and variadic
 * parameters and how calls are checked. check_call and check_call_with_expected match argument
 * types against the parameters, bind type variables, and fold several Numeric bindings through a
 * widening function that the caller supplies. They then compute the result type. Builtins come
 * from builtin_signature by name. An expected type, when given, acts as a binding at position 0,
 * checked ahead of the arguments, which are numbered from 1.
 */
#include "types/signature.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/builtins.hpp"

namespace quilm::types {
namespace {

SqlType integer() { return SqlType::Integer{}; }
SqlType bigint() { return SqlType::BigInt{}; }
SqlType dbl() { return SqlType::Double{}; }
SqlType text() { return SqlType::Text{}; }

// Widening that records its calls and answers with a type no argument has, so that tests see
// exactly when and how it was used.
struct RecordingWiden {
  // Each call is stored as the SQL text of its current and next types, in order.
  std::vector<std::pair<std::string, std::string>> calls;
  WidenFn fn() {
    // The lambda captures this, so the recorder must outlive every use of the returned function.
    return [this](const SqlType& current, const SqlType& next) {
      calls.emplace_back(current.to_sql_string(), next.to_sql_string());
      // DECIMAL(38,9) is a type none of the tests pass in, so a result equal to it proves the fold
      // ran.
      return SqlType::decimal(38, 9);
    };
  }
};

// Each call gets a fresh recorder whose log is never inspected; the widening tests further down
// check the log themselves.
CallResult call(std::string_view builtin, std::vector<SqlType> args,
                std::optional<SqlType> expected = std::nullopt) {
  auto sig = builtin_signature(builtin);
  EXPECT_NE(sig, nullptr) << builtin;
  RecordingWiden widen;
  return sig->check_call_with_expected(args, expected, widen.fn());
}

// ok() carries empty bindings, which is safe to compare only because same() ignores them.
CallResult ok(SqlType result) { return CallCheck{std::move(result), {}}; }
template <class Alt>
CallResult call_err(Alt alt) {
  return CallError{std::move(alt)};
}

// Compares results without the bindings map, which one test below checks on its own.
bool same(const CallResult& a, const CallResult& b) {
  if (a.ok() != b.ok()) return false;
  return a.ok() ? a.value().result == b.value().result : a.error() == b.error();
}

std::string describe_call(const CallResult& r) {
  if (r.ok()) return "ok " + r.value().result.to_sql_string();
  // An error is described by its variant index alone, enough to tell the kinds apart in a failure
  // message.
  return "error #" + std::to_string(r.error().value.index());
}

TEST(CheckCall, BuiltinCallsAgainstTheirSignatures) {
  using CE = CallError;
  struct Case {
    std::string name;
    std::string function;
    std::vector<SqlType> args;
    std::optional<SqlType> expected;
    CallResult result;
  };
  // The errors carry counts and positions. TooFewArgs and TooManyArgs hold (allowed, given):
  // SUBSTRING needs 3 and gets 1, and ABS takes 1 and gets 2. Arity is checked before types, as PI
  // shows. A conflict lists every binding position, with the expected type as 0. An Any variable
  // never widens, so INTEGER with BIGINT is a conflict. A concrete result such as AVG's DOUBLE
  // ignores the expected type.
  const std::vector<Case> cases = {
      {"variadic T without arguments is unbound",
       "COALESCE",
       {},
       std::nullopt,
       call_err(CE::UnboundTypeVar{"T"})},
      {"expected type binds T", "COALESCE", {}, SqlType::varchar(), ok(SqlType::varchar())},
      {"variadic of a concrete type takes none", "CONCAT", {}, std::nullopt, ok(text())},
      {"TEXT parameter rejects VARCHAR",
       "CONCAT",
       {text(), SqlType::varchar()},
       std::nullopt,
       call_err(CE::ArgTypeMismatch{2, TypeConstraint::concrete(text()), SqlType::varchar()})},
      {"Any variable is not widened",
       "COALESCE",
       {integer(), bigint()},
       std::nullopt,
       call_err(CE::TypeVarConflict{"T", {1, 2}, {integer(), bigint()}})},
      {"equal bindings agree",
       "COALESCE",
       {integer(), integer(), integer()},
       std::nullopt,
       ok(integer())},
      {"Numeric rejects TEXT",
       "SUM",
       {text()},
       std::nullopt,
       call_err(CE::ArgTypeMismatch{1, TypeConstraint::numeric(), text()})},
      {"expected type is checked first",
       "SUM",
       {text()},
       SqlType::varchar(),
       call_err(CE::ArgTypeMismatch{0, TypeConstraint::numeric(), SqlType::varchar()})},
      {"conflict lists every binding, expected first",
       "NULLIF",
       {integer(), text()},
       bigint(),
       call_err(CE::TypeVarConflict{"T", {0, 1, 2}, {bigint(), integer(), text()}})},
      {"concrete result ignores the expected type",
       "AVG",
       {integer()},
       SqlType::varchar(),
       ok(dbl())},
      {"too few", "SUBSTRING", {text()}, std::nullopt, call_err(CE::TooFewArgs{3, 1})},
      {"too many", "ABS", {integer(), integer()}, std::nullopt, call_err(CE::TooManyArgs{1, 2})},
      {"too many before a type mismatch",
       "PI",
       {text()},
       std::nullopt,
       call_err(CE::TooManyArgs{0, 1})},
      {"COUNT takes arrays", "COUNT", {SqlType::array_of(integer())}, std::nullopt, ok(bigint())},
      {"COUNT takes NULL", "count", {SqlType::Null{}}, std::nullopt, ok(bigint())},
      {"Ordered variable rejects arrays",
       "MIN",
       {SqlType::array_of(integer())},
       std::nullopt,
       call_err(CE::ArgTypeMismatch{1, TypeConstraint::ordered(), SqlType::array_of(integer())})},
      {"Ordered variadic",
       "GREATEST",
       {SqlType::Date{}, SqlType::Date{}},
       std::nullopt,
       ok(SqlType::Date{})},
      {"variable result follows the argument",
       "LAG",
       {SqlType::Blob{}},
       std::nullopt,
       ok(SqlType::Blob{})},
      {"UNKNOWN result whatever the argument",
       "CAST",
       {integer()},
       std::nullopt,
       ok(SqlType::Unknown{})},
      {"UNKNOWN result of ARRAY_AGG", "ARRAY_AGG", {text()}, std::nullopt, ok(SqlType::Unknown{})},
      {"mixed variable and concrete",
       "NTH_VALUE",
       {text(), integer()},
       std::nullopt,
       call_err(CE::ArgTypeMismatch{2, TypeConstraint::concrete(bigint()), integer()})},
  };
  for (const auto& c : cases) {
    auto got = call(c.function, c.args, c.expected);
    // Results are compared with same(), since the bindings map of ok() is empty by design.
    EXPECT_TRUE(same(got, c.result))
        << c.name << ": got " << describe_call(got) << ", want " << describe_call(c.result);
  }
}

TEST(CheckCall, NumericVariablesFoldWithTheWideningFunction) {
  RecordingWiden widen;
  auto mod = builtin_signature("MOD");
  // MOD binds T to INTEGER and DOUBLE, so widening runs once as (INTEGER, DOUBLE). Its answer
  // becomes both the binding and the result.
  auto folded = mod->check_call(std::vector{integer(), dbl()}, widen.fn());
  ASSERT_TRUE(folded.ok());
  EXPECT_EQ(folded.value().result, SqlType::decimal(38, 9));
  EXPECT_EQ(folded.value().bindings.at("T"), SqlType::decimal(38, 9));
  EXPECT_EQ(widen.calls, (decltype(widen.calls){{"INTEGER", "DOUBLE"}}));

  // The expected type's binding comes first, so it is the current type of the one call.
  RecordingWiden widen_sum;
  // With the expected type BIGINT and the argument INTEGER, the one widening call is (BIGINT,
  // INTEGER).
  auto sum = builtin_signature("SUM")->check_call_with_expected(std::vector{integer()}, bigint(),
                                                                widen_sum.fn());
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(sum.value().result, SqlType::decimal(38, 9));
  EXPECT_EQ(widen_sum.calls, (decltype(widen_sum.calls){{"BIGINT", "INTEGER"}}));

  // A single binding is not widened, and the fold is not checked against Numeric again.
  RecordingWiden widen_abs;
  auto abs = builtin_signature("ABS")->check_call(std::vector<SqlType>{SqlType::SmallInt{}},
                                                  widen_abs.fn());
  ASSERT_TRUE(abs.ok());
  EXPECT_EQ(abs.value().result, SqlType(SqlType::SmallInt{}));
  EXPECT_TRUE(widen_abs.calls.empty());
  auto to_text = [](const SqlType&, const SqlType&) { return SqlType(SqlType::Text{}); };
  // This widening returns TEXT for two INTEGERs, and MOD's result is TEXT even though T is
  // Numeric.
  auto odd = builtin_signature("MOD")->check_call(std::vector{integer(), integer()}, to_text);
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd.value().result, text());
}

TEST(TypeConstraint, AcceptsAndDisplay) {
  // The expectations below depend on this order: Numeric takes indices 1 to 6 (SMALLINT through
  // DECIMAL), and Ordered takes 0 to 14 (everything up to INTERVAL).
  const std::vector<SqlType> all = {SqlType::Boolean{},
                                    SqlType::SmallInt{},
                                    integer(),
                                    bigint(),
                                    SqlType::Float{},
                                    dbl(),
                                    SqlType::decimal(5, 2),
                                    SqlType::varchar(),
                                    SqlType::character(1),
                                    text(),
                                    SqlType::Blob{},
                                    SqlType::Date{},
                                    SqlType::Time{},
                                    SqlType::timestamp(true),
                                    SqlType::Interval{},
                                    SqlType::array_of(integer()),
                                    SqlType::struct_of({}),
                                    SqlType::map_of(text(), text()),
                                    SqlType::Null{},
                                    SqlType::Unknown{}};
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].to_sql_string());
    EXPECT_EQ(TypeConstraint::numeric().accepts(all[i]), i >= 1 && i <= 6);
    EXPECT_EQ(TypeConstraint::ordered().accepts(all[i]), i <= 14);
    EXPECT_TRUE(TypeConstraint::any().accepts(all[i]));
  }
  // A concrete constraint compares types exactly. VARCHAR(3) matches only VARCHAR(3), and
  // DECIMAL(18,0) rejects DECIMAL(18,2).
  EXPECT_TRUE(TypeConstraint::concrete(SqlType::varchar(3)).accepts(SqlType::varchar(3)));
  EXPECT_FALSE(TypeConstraint::concrete(SqlType::varchar()).accepts(text()));
  EXPECT_FALSE(TypeConstraint::concrete(SqlType::decimal(18, 0)).accepts(SqlType::decimal(18, 2)));

  EXPECT_EQ(TypeConstraint::numeric().to_display_string(), "Numeric");
  EXPECT_EQ(TypeConstraint::ordered().to_display_string(), "Ordered");
  EXPECT_EQ(TypeConstraint::any().to_display_string(), "Any");
  EXPECT_EQ(TypeConstraint::concrete(SqlType::decimal(10, 2)).to_display_string(), "DECIMAL(10,2)");
  // An ExpectedType displays the same way as the type or constraint it wraps.
  EXPECT_EQ(ExpectedType{ExpectedType::Type{SqlType::array_of(text())}}.to_display_string(),
            "TEXT[]");
  EXPECT_EQ(ExpectedType{ExpectedType::Constraint{TypeConstraint::any()}}.to_display_string(),
            "Any");
}

TEST(SignatureTryNew, RejectsMalformedShapesInOrder) {
  auto T = [] { return SigParam::type_var("T"); };
  auto INT = [] { return SigParam::of(TypeConstraint::concrete(SqlType::Integer{})); };
  auto decl = [](std::string name) { return TypeVarDecl{std::move(name), TypeConstraint::any()}; };
  using SE = SignatureError;
  struct Case {
    std::string what;
    std::vector<TypeVarDecl> vars;
    std::vector<SigParam> params;
    SigReturn ret;
    std::optional<SignatureError> error;
  };
  std::vector<Case> cases;
  // The checks run in order: first the position of each variadic, then nesting, then undeclared
  // variables in the parameters, and last the result. Declaring T twice or leaving it unused
  // passes try_new; those cases only fail at call time.
  cases.push_back({"variadic first",
                   {decl("T")},
                   {SigParam::variadic(T()), INT()},
                   SigReturn::type_var("T"),
                   SE{SE::NonTrailingVariadic{"F", 1}}});
  cases.push_back({"nested variadic last",
                   {decl("T")},
                   {INT(), SigParam::variadic(SigParam::variadic(T()))},
                   SigReturn::type_var("T"),
                   SE{SE::NestedVariadic{"F"}}});
  cases.push_back({"position rule first",
                   {decl("T")},
                   {SigParam::variadic(SigParam::variadic(T())), INT()},
                   SigReturn::type_var("T"),
                   SE{SE::NonTrailingVariadic{"F", 1}}});
  cases.push_back({"undeclared result",
                   {decl("T")},
                   {T()},
                   SigReturn::type_var("U"),
                   SE{SE::UndeclaredTypeVar{"F", "U"}}});
  cases.push_back({"parameters before result",
                   {},
                   {SigParam::type_var("V"), SigParam::variadic(SigParam::type_var("W"))},
                   SigReturn::type_var("U"),
                   SE{SE::UndeclaredTypeVar{"F", "V"}}});
  cases.push_back({"undeclared inside variadic",
                   {decl("T")},
                   {SigParam::variadic(SigParam::type_var("W"))},
                   SigReturn::type_var("T"),
                   SE{SE::UndeclaredTypeVar{"F", "W"}}});
  cases.push_back(
      {"T declared twice", {decl("T"), decl("T")}, {T()}, SigReturn::type_var("T"), std::nullopt});
  cases.push_back(
      {"unused T", {decl("T")}, {INT()}, SigReturn::of(TypeConstraint::any()), std::nullopt});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sig = Signature::try_new("F", std::move(c.vars), std::move(c.params), std::move(c.ret));
    ASSERT_EQ(sig.ok(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(sig.error(), *c.error) << sig.error().debug_string();
    } else {
      // A signature built directly by try_new is a Scalar function.
      EXPECT_EQ(sig.value().kind(), FunctionKind::Scalar);
    }
  }
}

TEST(SignatureTryNew, DebugForms) {
  using SE = SignatureError;
  // The debug form lists each field by name, with strings in double quotes.
  EXPECT_EQ((SE{SE::NonTrailingVariadic{"F", 2}}).debug_string(),
            "NonTrailingVariadic { name: \"F\", position: 2 }");
  EXPECT_EQ((SE{SE::NestedVariadic{"G"}}).debug_string(), "NestedVariadic { name: \"G\" }");
  // Quotes inside a name are escaped, so the name `H"` prints as `"H\""`.
  EXPECT_EQ((SE{SE::UndeclaredTypeVar{"H\"", "U"}}).debug_string(),
            "UndeclaredTypeVar { name: \"H\\\"\", var_name: \"U\" }");
}

TEST(CheckCall, DuplicateOrUnusedDeclarationsNeverBind) {
  auto any = TypeConstraint::any();
  // try_new accepts the duplicate declaration, as the order-of-errors test shows.
  auto twice = Signature::try_new("F", {{"T", any}, {"T", any}}, {SigParam::type_var("T")},
                                  SigReturn::type_var("T"));
  ASSERT_TRUE(twice.ok());
  // The first declaration takes the bindings; the second finds none left.
  EXPECT_EQ(twice.value().check_call(std::vector{integer()}, nullptr).error(),
            CallError{CallError::UnboundTypeVar{"T"}});

  // G declares T but has no parameter to bind it from, so every call fails.
  auto unused = Signature::try_new("G", {{"T", any}}, {}, SigReturn::of(any));
  ASSERT_TRUE(unused.ok());
  EXPECT_EQ(unused.value().check_call({}, nullptr).error(),
            CallError{CallError::UnboundTypeVar{"T"}});
}

TEST(CheckCall, FixedParametersBeforeAVariadic) {
  auto sig = Signature::try_new("F", {{"T", TypeConstraint::ordered()}},
                                {SigParam::of(TypeConstraint::concrete(integer())),
                                 SigParam::variadic(SigParam::type_var("T"))},
                                SigReturn::of(TypeConstraint::numeric()));
  ASSERT_TRUE(sig.ok());
  const auto& f = sig.value();
  // The one fixed parameter is required, so zero arguments give TooFewArgs{1, 0}.
  EXPECT_EQ(f.check_call({}, nullptr).error(), (CallError{CallError::TooFewArgs{1, 0}}));
  // An empty variadic leaves T without a binding, even though its fixed parameter matched.
  EXPECT_EQ(f.check_call(std::vector{integer()}, nullptr).error(),
            CallError{CallError::UnboundTypeVar{"T"}});
  // Passing nullptr for widening works here because the three TEXT bindings of T are equal and
  // need no fold.
  auto many = f.check_call(std::vector{integer(), text(), text(), text()}, nullptr);
  ASSERT_TRUE(many.ok());
  EXPECT_EQ(many.value().result, dbl());  // a Numeric result is DOUBLE
  EXPECT_EQ(many.value().bindings.at("T"), text());
  // An Ordered parameter takes BOOLEAN and BLOB but not STRUCT, MAP, NULL or UNKNOWN.
  for (const SqlType& bad : {SqlType::struct_of({}), SqlType::map_of(text(), text()),
                             SqlType(SqlType::Null{}), SqlType(SqlType::Unknown{})}) {
    EXPECT_EQ(f.check_call(std::vector{integer(), bad}, nullptr).error(),
              (CallError{CallError::ArgTypeMismatch{2, TypeConstraint::ordered(), bad}}));
  }
  EXPECT_TRUE(f.check_call(std::vector{integer(), SqlType(SqlType::Boolean{})}, nullptr).ok());
  EXPECT_TRUE(f.check_call(std::vector{integer(), SqlType(SqlType::Blob{})}, nullptr).ok());
}

}  // namespace
}  // namespace quilm::types
