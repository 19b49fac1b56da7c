// Accessors of statements, clauses, definitions, dotted paths, PASSING and quilm.as_struct.
#include "ast_test_util.hpp"

namespace quilm::parser {
namespace {

using ast_test::AccessorCase;
using ast_test::check_accessors;
using ast_test::show;
using K = SyntaxKind;

// Each row pins File's statement and SelectStmt's clauses, set-operator flag and operand. A row's
// focus is FILE or SELECT_STMT, and the renderer tells them apart by trying File first.
TEST(AstStatements, FileAndSelectStmt) {
  check_accessors(
      {
          {"quilm.define f() AS (1)", K::FILE, "stmt=-"},
          {"quilm.define f() AS (1)\nSELECT 2", K::FILE, "stmt=SELECT 2"},
          {"SELECT a FROM t WHERE x GROUP BY a HAVING y QUALIFY z ORDER BY a", K::SELECT_STMT,
           "clauses=list,from,where,group,having,qualify,order setop=no operand=-"},
          {"WITH c AS (SELECT 1) SELECT 1 UNION ALL SELECT 2", K::SELECT_STMT,
           "clauses=with,list setop=yes operand=SELECT 2"},
          // The right side nests, so only the first level sees the first operand.
          {"SELECT 1 EXCEPT SELECT 2 INTERSECT SELECT 3", K::SELECT_STMT,
           "clauses=list setop=yes operand=SELECT 2 INTERSECT SELECT 3"},
          // The CTE body is a SELECT_STMT before the set operator: not an operand.
          {"WITH c AS (SELECT 1) SELECT 1", K::SELECT_STMT, "clauses=with,list setop=no operand=-"},
      },
      [](const CstNode& node) -> std::string {
        // A file holding only a definition has no statement and shows "stmt=-". Every other row
        // focuses SELECT_STMT, so the cast below is dereferenced unchecked.
        if (auto file = File::cast(node)) return "stmt=" + show(file->select_stmt());
        SelectStmt s = *SelectStmt::cast(node);
        std::string clauses;
        // Names are joined in the fixed order of the calls below, not in source order. Reordering
        // the calls changes every expected "clauses=" string.
        auto add = [&](bool present, const char* name) {
          if (present) clauses += (clauses.empty() ? "" : ",") + std::string(name);
        };
        add(s.with_clause().has_value(), "with");
        add(s.select_list().has_value(), "list");
        add(s.from_clause().has_value(), "from");
        add(s.where_clause().has_value(), "where");
        add(s.group_by_clause().has_value(), "group");
        add(s.having_clause().has_value(), "having");
        add(s.qualify_clause().has_value(), "qualify");
        add(s.order_by_clause().has_value(), "order");
        // With several set operators the right side nests, so "SELECT 1 EXCEPT SELECT 2 INTERSECT
        // SELECT 3" reports the whole right side as the operand of the first, outermost
        // SELECT_STMT in preorder.
        return "clauses=" + clauses + " setop=" + show(s.has_set_operator()) +
               " operand=" + show(s.set_operand());
      });
}

// Alias spans are byte offsets: in "SELECT a AS b" the b starts at 12, giving 12..13. Without an
// alias the output name comes from the expression: a column, CAST(x AS INT) yields x, a call keeps
// its text, but a * b has no name.
TEST(AstStatements, SelectItem) {
  check_accessors(
      {
          {"SELECT a AS b", K::SELECT_ITEM, "alias=b@12..13 out=b star=no/- expr=a"},
          {"SELECT a b", K::SELECT_ITEM, "alias=b@9..10 out=b star=no/- expr=a"},
          {"SELECT a", K::SELECT_ITEM, "alias=-@- out=a star=no/- expr=a"},
          {"SELECT t.a", K::SELECT_ITEM, "alias=-@- out=a star=no/- expr=t.a"},
          {"SELECT *", K::SELECT_ITEM, "alias=-@- out=- star=yes/- expr=-"},
          {"SELECT t.*", K::SELECT_ITEM, "alias=-@- out=- star=yes/t expr=-"},
          {"SELECT count(*)", K::SELECT_ITEM, "alias=-@- out=count(*) star=no/- expr=count(*)"},
          {"SELECT a * b", K::SELECT_ITEM, "alias=-@- out=- star=no/- expr=a * b"},
          {"SELECT CAST(x AS INT)", K::SELECT_ITEM,
           "alias=-@- out=x star=no/- expr=CAST(x AS INT)"},
          {"SELECT x::INT AS y", K::SELECT_ITEM, "alias=y@17..18 out=y star=no/- expr=x::INT"},
          // A keyword after AS is no alias; the item then takes the expression's name.
          {"SELECT a AS FROM t", K::SELECT_ITEM, "alias=-@- out=a star=no/- expr=a"},
      },
      [](const CstNode& node) {
        // check_accessors only passes nodes of the focus kind, so the cast cannot miss here.
        SelectItem item = *SelectItem::cast(node);
        return "alias=" + show(item.alias()) + "@" + show(item.alias_range()) +
               " out=" + show(item.output_name()) + " star=" + show(item.is_star()) + "/" +
               show(item.star_qualifier()) + " expr=" + show(item.first_expr());
      });
}

// Reads output names across one list: the qualified star yields "-" and the aliased call yields
// its alias n rather than f(x).
TEST(AstStatements, SelectListItems) {
  Parse parse = parse_source("SELECT a, t.*, f(x) AS n FROM t");
  SelectList list = *File::cast(parse.root())->select_stmt()->select_list();
  std::vector<std::string> names;
  for (SelectItem item : list.items()) names.push_back(show(item.output_name()));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "-", "n"}));
}

// A LEFT without JOIN still forms a JOIN_CLAUSE, but one with no table and no condition. A
// FROM_CLAUSE lists comma items first, in order, then each join's table, so c comes last in the
// second FROM row.
TEST(AstStatements, FromAndJoins) {
  check_accessors(
      {
          {"SELECT 1 FROM a JOIN t USING (id)", K::JOIN_CLAUSE, "table=t cond=USING (id) on=-"},
          {"SELECT 1 FROM a JOIN t ON a.x = t.x", K::JOIN_CLAUSE,
           "table=t cond=ON a.x = t.x on=a.x = t.x"},
          {"SELECT 1 FROM a CROSS JOIN c", K::JOIN_CLAUSE, "table=c cond=- on=-"},
          {"SELECT 1 FROM a LEFT b", K::JOIN_CLAUSE, "table=- cond=- on=-"},
          {"SELECT 1 FROM a LEFT JOIN b ON x CROSS JOIN c JOIN (SELECT 1) d", K::FROM_CLAUSE,
           "tables=[a,b,c,(SELECT 1) d]"},
          // Comma items first, in order, then the table of each join.
          {"SELECT 1 FROM a, b x JOIN c ON 1 = 1, quilm.models.d, (SELECT 1) e", K::FROM_CLAUSE,
           "tables=[a,b x,quilm.models.d,(SELECT 1) e,c]"},
      },
      [](const CstNode& node) {
        if (auto from = FromClause::cast(node)) {
          std::vector<std::string_view> texts;
          // Table texts are trimmed because a table node's text can carry trailing white space
          // before the next token.
          for (const TableRef& t : from->table_refs()) texts.push_back(trim_unicode(t.text()));
          return "tables=" + show(texts);
        }
        JoinClause join = *JoinClause::cast(node);
        // The condition covers both USING and ON forms, but on_expr is set only for ON, so a USING
        // row shows "on=-".
        std::optional<JoinCondition> cond = join.condition();
        return "table=" + show(join.table_ref()) + " cond=" + show(cond) +
               " on=" + show(cond ? cond->on_expr() : std::nullopt);
      });
}

// With nth = 1 the second CTE s is checked, at 22..23. A VALUES body is no subquery and shows
// "body=-", while a bare path in parentheses does count as the body.
TEST(AstStatements, WithClauseAndCtes) {
  check_accessors(
      {
          {"WITH RECURSIVE r (n, m) AS (SELECT 1) SELECT n FROM r", K::WITH_CLAUSE,
           "recursive=yes ctes=[r]"},
          {"WITH r AS (SELECT 1), s AS (VALUES (1)) SELECT 1", K::WITH_CLAUSE,
           "recursive=no ctes=[r,s]"},
          {"WITH RECURSIVE r (n, m) AS (SELECT 1) SELECT n FROM r", K::CTE,
           "name=r@15..16 cols=[n,m] body=SELECT 1"},
          {"WITH r AS (SELECT (a) FROM t) SELECT 1", K::CTE,
           "name=r@5..6 cols=[] body=SELECT (a) FROM t"},
          {"WITH r AS (SELECT 1), s AS (VALUES (1)) SELECT 1", K::CTE,
           "name=s@22..23 cols=[] body=-", 1},
          {"WITH x AS (quilm.models.orders) SELECT * FROM x", K::CTE,
           "name=x@5..6 cols=[] body=quilm.models.orders"},
          // A quoted name is a STRING and no name.
          {"WITH \"q\" AS (SELECT 1) SELECT 1", K::CTE, "name=-@- cols=[] body=-"},
      },
      [](const CstNode& node) {
        if (auto with = WithClause::cast(node)) {
          std::vector<std::string_view> names;
          // A nameless CTE appears as "?" instead of being dropped, so the count of CTEs stays
          // visible in the list.
          for (Cte cte : with->ctes()) names.push_back(cte.name().value_or("?"));
          return "recursive=" + show(with->is_recursive()) + " ctes=" + show(names);
        }
        Cte cte = *Cte::cast(node);
        return "name=" + show(cte.name()) + "@" + show(cte.name_range()) +
               " cols=" + show(cte.column_names()) + " body=" + show(cte.subquery());
      });
}

// A definition body is either an expression or a SELECT, shown as body= or stmt=, never both. For
// an extern, the name span skips the qualifier: in "quilm.extern warehouse.fn" fn sits at 23..25.
TEST(AstStatements, FunctionDefinitions) {
  check_accessors(
      {
          {"quilm.define add(a: Expr<INTEGER>, b: Expr<INTEGER> = 1) -> Expr<INTEGER> AS (a + b)",
           K::QUILM_DEFINE, "name=add@13..16 params=[a,b] ret=Expr<INTEGER> body=a + b stmt=-"},
          {"QUILM.DEFINE f() AS (SELECT 1)", K::QUILM_DEFINE,
           "name=f@13..14 params=[] ret=- body=- stmt=SELECT 1"},
          {"quilm.define f AS (1)", K::QUILM_DEFINE, "name=f@13..14 params=- ret=- body=1 stmt=-"},
          {"quilm.define (x) AS (1)", K::QUILM_DEFINE, "name=-@- params=[x] ret=- body=1 stmt=-"},
          {"quilm.extern warehouse.fn(x: Expr<TEXT>) -> Expr<TEXT>", K::QUILM_EXTERN,
           "name=fn@23..25 qualifier=warehouse params=[x] ret=Expr<TEXT>"},
          {"quilm.extern fn(x: Expr<TEXT>) -> Expr<TEXT>", K::QUILM_EXTERN,
           "name=fn@13..15 qualifier=- params=[x] ret=Expr<TEXT>"},
          {"quilm.extern fn(x: Expr<TEXT>)", K::QUILM_EXTERN,
           "name=fn@13..15 qualifier=- params=[x] ret=-"},
      },
      [](const CstNode& node) {
        // This separates a missing parameter list ("-", as in "quilm.define f AS (1)") from an
        // empty one ("[]") and from an unnamed parameter ("?").
        auto params = [](const std::optional<ParamList>& list) {
          if (!list) return std::string("-");
          std::vector<std::string_view> names;
          for (Param p : list->params()) names.push_back(p.name().value_or("?"));
          return show(names);
        };
        if (auto def = QuilmDefine::cast(node)) {
          std::optional<DefineBody> body = def->body();
          // Both fields come from one DefineBody, so a parenthesized SELECT body renders only
          // under stmt=.
          std::string body_text = body ? show(body->first_expr()) : "-";
          return "name=" + show(def->name()) + "@" + show(def->name_range()) +
                 " params=" + params(def->param_list()) + " ret=" + show(def->return_type()) +
                 " body=" + body_text + " stmt=" + show(body ? body->select_stmt() : std::nullopt);
        }
        QuilmExtern ext = *QuilmExtern::cast(node);
        return "name=" + show(ext.name()) + "@" + show(ext.name_range()) +
               " qualifier=" + show(ext.qualifier()) + " params=" + params(ext.param_list()) +
               " ret=" + show(ext.return_type());
      });
}

// One signature feeds most rows. The nth index counts every node of the kind in preorder,
// including type refs nested in earlier ones, so t's TableExpr is TYPE_REF index 3, not 1.
TEST(AstStatements, ParamsAndSignatureTypes) {
  const std::string sig =
      "quilm.define f(a: Expr<Struct<{x: INT, y: TEXT, ..r}>>, t: TableExpr<{id: INT, ..rest}>, "
      "w: WindowExpr<INTEGER, c> = 1, u: TableExpr<{id: INT, ..}>, v, s: SelectItems<Agg, k>, "
      "e: expr) AS (1)";
  check_accessors(
      {
          {sig, K::PARAM, "name=a@15..16 type=Expr<Struct<{x: INT, y: TEXT, ..r}>> default=-/-"},
          {sig, K::PARAM, "name=w@89..90 type=WindowExpr<INTEGER, c> default== 1/1", 2},
          {sig, K::PARAM, "name=v@149..150 type=- default=-/-", 4},
          // An empty default still holds an (empty) expression node.
          {"quilm.define f(x = ) AS (1)", K::PARAM, "name=x@15..16 type=- default==/"},
          {sig, K::TYPE_REF, "head=Expr/Expr ctx=- row=-"},
          {sig, K::TYPE_REF, "head=TableExpr/TableExpr ctx=- row={id: INT, ..rest}", 3},
          {sig, K::TYPE_REF, "head=WindowExpr/WindowExpr ctx=c row=-", 5},
          {sig, K::TYPE_REF, "head=SelectItems/SelectItems ctx=- row=-", 8},
          {sig, K::TYPE_REF, "head=Named/expr ctx=- row=-", 9},
          {"quilm.define f(a: ) AS (1)", K::TYPE_REF, "head=- ctx=- row=-"},
          {sig, K::STRUCT_TYPE, "fields=[x:INT,y:TEXT] tail=r"},
          {"quilm.define f(a: Expr<Struct<{x: INT}>>) AS (1)", K::STRUCT_TYPE,
           "fields=[x:INT] tail=-"},
          {sig, K::ROW_REQUIREMENT, "fields=[id:INT] tail=named rest"},
          {sig, K::ROW_REQUIREMENT, "fields=[id:INT] tail=anonymous", 1},
          {"quilm.define f(t: TableExpr<{id: INT}>) AS (1)", K::ROW_REQUIREMENT,
           "fields=[id:INT] tail=none"},
      },
      [](const CstNode& node) -> std::string {
        if (auto p = Param::cast(node)) {
          std::optional<DefaultValue> def = p->default_value();
          // The default shows the whole DefaultValue text, including its "=", then the bare
          // expression. For w that gives "default== 1/1". An empty default gives "=/" because its
          // expression node exists but is empty.
          return "name=" + show(p->name()) + "@" + show(p->name_range()) +
                 " type=" + show(p->type_ref()) + " default=" + show(def) + "/" +
                 show(p->default_expr());
        }
        if (auto t = TypeRef::cast(node)) {
          // This array is indexed by the enum value of the head kind, so it must follow that
          // enum's order. The lowercase "e: expr" comes out as Named with name expr, not as Expr.
          static const char* kinds[] = {"Named",      "Expr",      "AggExpr",
                                        "WindowExpr", "TableExpr", "SelectItems"};
          std::optional<TypeHead> head = t->head();
          std::string h = head ? std::string(kinds[static_cast<int>(head->kind)]) + "/" +
                                     std::string(head->name)
                               : "-";
          return "head=" + h + " ctx=" + show(t->expr_context()) +
                 " row=" + show(t->row_requirement());
        }
        // This works for both StructType and RowRequirement fields. Because the string already
        // holds "[", out.size() > 1 means a field was written and a comma is needed.
        auto field_list = [](auto&& fields) {
          std::string out = "[";
          for (const auto& f : fields) {
            out += (out.size() > 1 ? "," : "") + show(f.name()) + ":" + show(f.type_ref());
          }
          return out + "]";
        };
        if (auto s = StructType::cast(node)) {
          std::optional<RowTail> tail = s->row_tail();
          // A struct's row tail shows only its name, r for "..r".
          return "fields=" + field_list(s->fields()) + " tail=" + (tail ? show(tail->name()) : "-");
        }
        RowRequirement r = *RowRequirement::cast(node);
        RowTailName tail = r.tail_name();
        // This array is indexed by the tail kind. "named " keeps a trailing space so the appended
        // name reads "named rest". The other kinds append an empty name, as the "anonymous" and
        // "none" rows show.
        static const char* tails[] = {"none", "anonymous", "named "};
        return "fields=" + field_list(r.fields()) + " tail=" + tails[static_cast<int>(tail.kind)] +
               std::string(tail.name);
      });
}

// Segments drop the leading quilm, yet the range covers the whole path. "SELECT * FROM " is 14
// bytes and "quilm.models.orders" is 19, giving 14..33.
TEST(AstStatements, PathsPassingAndAsStruct) {
  check_accessors(
      {
          {"SELECT * FROM quilm.models.orders", K::QUILM_PATH_REF,
           "segments=[models,orders]@14..33"},
          {"SELECT * FROM quilm.sources.raw.events e", K::QUILM_PATH_REF,
           "segments=[sources,raw,events]@14..38"},
          {"SELECT quilm.functions.f(1, x) PASSING body AS (x + 1) PASSING other AS (2)",
           K::QUILM_PATH_CALL, "segments=[functions,f]@7..24 args=(1, x) passing=[body,other]"},
          {"SELECT quilm.functions.f(1) PASSING body AS (x + 1)", K::PASSING_CLAUSE,
           "name=body@36..40 body=x + 1"},
          {"SELECT quilm.functions.f(1) PASSING AS (x)", K::PASSING_CLAUSE, "name=-@36..36 body=x"},
          {"SELECT quilm.as_struct(t EXCEPT a, b)", K::QUILM_AS_STRUCT_CALL,
           "alias=t except=[a,b]"},
          {"SELECT quilm.as_struct(t)", K::QUILM_AS_STRUCT_CALL, "alias=t except=[]"},
          {"SELECT quilm.as_struct()", K::QUILM_AS_STRUCT_CALL, "alias=- except=[]"},
      },
      [](const CstNode& node) -> std::string {
        if (auto ref = QuilmPathRef::cast(node)) {
          // path_range and segments come from the same path tokens of the reference, so the
          // segments and span in one expected string describe the same text.
          return "segments=" + show(ref->segments()) + "@" + show(ref->path_range());
        }
        if (auto call = QuilmPathCall::cast(node)) {
          std::vector<std::string_view> names;
          // Every PASSING clause of the call is listed in source order, so "passing=[body,other]"
          // also pins their order. An unnamed clause shows "?".
          for (PassingClause p : call->passing_clauses()) names.push_back(p.name().value_or("?"));
          return "segments=" + show(call->segments()) + "@" + show(call->path_range()) +
                 " args=" + show(call->arg_list()) + " passing=" + show(names);
        }
        if (auto p = PassingClause::cast(node)) {
          // Without a name, the range is empty at the point where the name would start: "PASSING
          // AS" gives 36..36.
          return "name=" + show(p->name()) + "@" + show(p->name_range()) +
                 " body=" + show(p->body_expr());
        }
        // The first argument is the alias and the names after EXCEPT are the excluded columns. An
        // empty call has neither, giving "alias=-" and "except=[]".
        QuilmAsStructCall s = *QuilmAsStructCall::cast(node);
        return "alias=" + show(s.alias()) + " except=" + show(s.except_columns());
      });
}

}  // namespace
}  // namespace quilm::parser
