// The vocabulary of the SQL dialect: the kind of every lexeme, token and node. The numbering is
// part of the contract (trees store raw 16-bit numbers), so the order below must never change.
#pragma once

#include "syntax/cursor.hpp"

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace quilm::parser {

// X(name) for every kind in numbering order, 0 (SELECT_KW) to 207 (ERROR); 208 is EOF_ below.
#define QUILM_SYNTAX_KINDS(X)                                                                                                                \
  X(SELECT_KW)                                                                                                                               \
  X(FROM_KW) X(WHERE_KW) X(GROUP_KW) X(BY_KW) X(AS_KW) X(AND_KW) X(OR_KW) X(NOT_KW) X(IS_KW) X(                                              \
      NULL_KW) X(JOIN_KW) X(INNER_KW) X(LEFT_KW) X(RIGHT_KW) X(FULL_KW) X(OUTER_KW) X(CROSS_KW)                                              \
      X(ON_KW) X(USING_KW) X(CASE_KW) X(WHEN_KW) X(THEN_KW) X(ELSE_KW) X(END_KW) X(CAST_KW) X(                                               \
          BETWEEN_KW) X(IN_KW) X(EXISTS_KW) X(ANY_KW) X(SOME_KW) X(ORDER_KW) X(LIMIT_KW)                                                     \
          X(OFFSET_KW) X(HAVING_KW) X(DISTINCT_KW) X(ALL_KW) X(ASC_KW) X(DESC_KW) X(NULLS_KW) X(                                             \
              FIRST_KW) X(LAST_KW) X(OVER_KW) X(PARTITION_KW) X(WINDOW_KW) X(ROWS_KW) X(RANGE_KW)                                            \
              X(GROUPS_KW) X(UNBOUNDED_KW) X(PRECEDING_KW) X(FOLLOWING_KW) X(CURRENT_KW) X(                                                  \
                  ROW_KW) X(WITH_KW) X(RECURSIVE_KW) X(UNION_KW) X(INTERSECT_KW) X(EXCEPT_KW)                                                \
                  X(LATERAL_KW) X(TABLESAMPLE_KW) X(BERNOULLI_KW) X(SYSTEM_KW) X(REPEATABLE_KW) X(                                           \
                      FILTER_KW) X(ARRAY_KW) X(VALUES_KW) X(STRUCT_KW) X(QUALIFY_KW) X(PIVOT_KW) X(UNPIVOT_KW)                               \
                      X(LIKE_KW) X(ILIKE_KW) X(EXTRACT_KW) X(WITHIN_KW) X(                                                                   \
                          EXCLUDE_KW) X(TIES_KW) X(OTHERS_KW) X(NO_KW) X(FETCH_KW) X(NEXT_KW) X(ONLY_KW) X(LPAREN) X(RPAREN) X(COMMA)        \
                          X(DOT) X(STAR) X(EQ) X(NE) X(LT) X(GT) X(LE) X(GE) X(PLUS) X(MINUS) X(MULTIPLY) X(DIVIDE) X(PERCENT) X(            \
                              ARROW) X(DOUBLE_COLON) X(CONCAT) X(LBRACKET) X(RBRACKET) X(LBRACE) X(RBRACE) X(COLON)                          \
                              X(JSON_ARROW) X(JSON_ARROW_TEXT) X(HASH_ARROW) X(HASH_ARROW_TEXT) X(                                           \
                                  AT_GT) X(LT_AT) X(TILDE) X(TILDE_STAR) X(NOT_TILDE) X(NOT_TILDE_STAR) X(STRING) X(NUMBER)                  \
                                  X(IDENT) X(WHITESPACE) X(COMMENT) X(FILE) X(SELECT_STMT) X(                                                \
                                      SELECT_LIST) X(SELECT_ITEM) X(FROM_CLAUSE) X(TABLE_REF) X(JOIN_CLAUSE)                                 \
                                      X(JOIN_CONDITION) X(WHERE_CLAUSE) X(GROUP_BY_CLAUSE) X(                                                \
                                          EXPRESSION) X(BINARY_EXPR) X(FUNCTION_CALL) X(ARG_LIST) X(NAMED_PARAM) X(CASE_EXPR) X(WHEN_CLAUSE) \
                                          X(CAST_EXPR) X(TYPE_SPEC) X(SUBQUERY) X(BETWEEN_EXPR) X(                                           \
                                              IN_EXPR) X(EXISTS_EXPR) X(HAVING_CLAUSE) X(ORDER_BY_CLAUSE) X(ORDER_BY_ITEM) X(LIMIT_CLAUSE)   \
                                              X(WINDOW_SPEC) X(PARTITION_BY_CLAUSE) X(WINDOW_FRAME) X(                                       \
                                                  FRAME_BOUND) X(WITH_CLAUSE) X(CTE) X(DISTINCT_ON_CLAUSE) X(TABLESAMPLE_CLAUSE)             \
                                                  X(FILTER_CLAUSE) X(QUALIFY_CLAUSE) X(LAMBDA_EXPR) X(                                       \
                                                      LAMBDA_PARAM_LIST) X(PIVOT_CLAUSE) X(UNPIVOT_CLAUSE) X(PIVOT_IN_LIST)                  \
                                                      X(ARRAY_SUBSCRIPT) X(ARRAY_SLICE) X(ARRAY_LITERAL) X(                                  \
                                                          VALUES_CLAUSE) X(VALUES_ROW) X(STRUCT_LITERAL)                                     \
                                                          X(ROW_CONSTRUCTOR) X(EXTRACT_EXPR) X(ANY_EXPR) X(WITHIN_GROUP_CLAUSE) X(           \
                                                              FRAME_EXCLUDE) X(FETCH_CLAUSE) X(QUILM_DEFINE)                                 \
                                                              X(DEFINE_NAME) X(PARAM_LIST) X(                                                \
                                                                  PARAM) X(TYPE_REF) X(DEFINE_BODY) X(RETURN_ARROW)                          \
                                                                  X(DEFAULT_VALUE) X(QUILM_PATH_REF) X(                                      \
                                                                      QUILM_PATH_CALL) X(QUILM_PATH)                                         \
                                                                      X(PASSING_CLAUSE) X(PASSING_NAME) X(                                   \
                                                                          PASSING_BODY) X(QUILM_EXTERN)                                      \
                                                                          X(STRUCT_TYPE) X(STRUCT_FIELD) X(                                  \
                                                                              ROW_TAIL) X(BRACE_STRUCT_LITERAL)                              \
                                                                              X(STRUCT_FIELD_ITEM) X(                                        \
                                                                                  SPREAD_ITEM) X(QUILM_AS_STRUCT_CALL)                       \
                                                                                  X(EXCEPT_COL_LIST) X(EXPR_KIND_SCALAR) X(                  \
                                                                                      EXPR_KIND_AGG) X(EXPR_KIND_WINDOW)                     \
                                                                                      X(ROW_REQUIREMENT) X(                                  \
                                                                                          ROW_FIELD) X(ROW_TAIL_NAMED)                       \
                                                                                          X(ROW_TAIL_ANON) X(                                \
                                                                                              SELECTITEMS_KIND)                              \
                                                                                              X(SELECTITEMS_CTX)                             \
                                                                                                  X(EXPR_CTX)                                \
                                                                                                      X(ERROR)

// The last kind prints as "EOF"; the enumerator is spelled EOF_ because <cstdio> owns the EOF
// macro. It is never stored in a tree: the parser reports it once the lexemes are exhausted.
enum class SyntaxKind : std::uint16_t {
// Each listed name becomes an enumerator with no initializer, so its value is its position in
// QUILM_SYNTAX_KINDS: SELECT_KW is 0, each later name is one more, and EOF_ comes right after
// ERROR as 208.
#define QUILM_KIND_ENUMERATOR(name) name,
  // Reordering, inserting or removing a name here renumbers every kind after it, and stored trees
  // would then read as the wrong kinds.
  QUILM_SYNTAX_KINDS(QUILM_KIND_ENUMERATOR)
#undef QUILM_KIND_ENUMERATOR
      EOF_,
};

// The 208 listed kinds plus EOF_. kNames in the source file is sized by this, and raw_kind_name
// uses it as the bound for a valid raw number.
inline constexpr std::uint16_t kSyntaxKindCount = 209;
// Keeps this count and the list in step, so the name table and the enum cannot disagree in length
// without the build failing.
static_assert(static_cast<std::uint16_t>(SyntaxKind::EOF_) == kSyntaxKindCount - 1);
// Pins one stored number. Inserting any kind before FILE breaks the build. is_trivia depends on
// FILE being 120, which puts WHITESPACE at 118 and COMMENT at 119.
static_assert(static_cast<std::uint16_t>(SyntaxKind::FILE) == 120);
// Pins QUILM_PATH_CALL in the same way, so a kind inserted anywhere before it is caught even if it
// lands after FILE.
static_assert(static_cast<std::uint16_t>(SyntaxKind::QUILM_PATH_CALL) == 183);

// The kind with that number; a number above 208 is an invariant failure (std::logic_error with
// "assertion failed: raw.0 <= SyntaxKind::EOF as u16").
SyntaxKind from_raw(std::uint16_t raw);
// constexpr so that KindSet, is_trivia and is_keyword can be evaluated at compile time.
constexpr std::uint16_t to_raw(SyntaxKind kind) { return static_cast<std::uint16_t>(kind); }

// The printed form: the kind's upper-case name ("IDENT", "JSON_ARROW", "EOF").
std::string_view kind_name(SyntaxKind kind);
// The same for a raw number; "?" when out of range. Serves tree dumps.
std::string_view raw_kind_name(std::uint16_t raw);

// Clearing the low bit maps both 118 and 119 to 118, so only WHITESPACE and COMMENT, the two kinds
// just before FILE, pass. FILE itself, 120, stays 120 and fails. Moving either trivia kind breaks
// this test.
constexpr bool is_trivia(SyntaxKind kind) { return (to_raw(kind) & ~1u) == 118; }
// True for every kind numbered from 0 up to EXTRACT_KW's number, so the result depends on where
// EXTRACT_KW sits in the list.
constexpr bool is_keyword(SyntaxKind kind) {
  return to_raw(kind) <= to_raw(SyntaxKind::EXTRACT_KW);
}

// A constant set of kinds, tested with one shift and mask. Passed by reference: a copy is made
// with wide loads of the narrow stores that just built it, and each such load stalls.
class KindSet {
 public:
  // constexpr, so a set written as a constant is built at compile time. A kind listed twice sets
  // the same bit once, and an empty list leaves all four words zero.
  constexpr KindSet(std::initializer_list<SyntaxKind> kinds) {
    // The high bits of the number pick the word and the low six bits pick the bit. For example,
    // FILE (120) is word 1, bit 56, and EOF_ (208) is word 3, bit 16.
    for (SyntaxKind k : kinds) bits_[to_raw(k) >> 6] |= std::uint64_t{1} << (to_raw(k) & 63);
  }
  // Same split as the constructor. Any kind not given to the constructor reads as absent.
  constexpr bool contains(SyntaxKind k) const {
    // Shifting the chosen word right by the bit index and masking with 1 leaves exactly that
    // kind's bit.
    return (bits_[to_raw(k) >> 6] >> (to_raw(k) & 63)) & 1;
  }

 private:
  // Four 64-bit words give 256 bits, enough for kinds 0 to 208. They start at zero so unlisted
  // kinds test false.
  std::uint64_t bits_[4] = {};
};

// Kinds of tree elements, read through from_raw.
inline SyntaxKind kind_of(const syntax::Node& node) { return from_raw(node.kind()); }
// Goes through from_raw, so a stored number above 208 throws std::logic_error rather than yielding
// an enum value that kind_name would index past the name table with.
inline SyntaxKind kind_of(const syntax::Token& token) { return from_raw(token.kind()); }
// Same check for an element, whether it is a node or a token.
inline SyntaxKind kind_of(const syntax::Element& element) { return from_raw(element.kind()); }

}  // namespace quilm::parser
