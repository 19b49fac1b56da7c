// A property of every edit the server offers: over random small projects (fixed seed), with
// namesake models in different folders and chains of models passing a column on by name, applying
// any code action or rename never turns a SQL file the parser accepts into one it rejects, and
// every new SQL file parses.
#include "features/code_actions.hpp"
#include "features/rename.hpp"
#include "features/tests/apply_edits.hpp"
#include "base/tests/sanitizers.hpp"
#include "features/tests/feature_test_util.hpp"
#include "parser/fenced_blocks.hpp"
#include "parser/parse.hpp"
#include "parser/syntax_kind.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace quilm::features {
namespace {

namespace fs = std::filesystem;
using db::test_support::TestProject;

const std::string kPropertySources =
    "sources:\n  raw:\n    tables:\n      payments:\n        columns:\n          - name: id\n"
    "          - name: amount\n";

class ProjectGenerator {
 public:
  explicit ProjectGenerator(unsigned seed) : random_(seed) {}

  // Model path below src/models (without .sql) to text. Some models have a namesake in the
  // staging folder, and some chains pass a source's column on by its bare name.
  std::map<std::string, std::string> project() {
    std::map<std::string, std::string> models;
    const int count = pick(2, 4);
    for (int i = 0; i < count; ++i) models["m" + std::to_string(i)] = model(count);
    for (int i = 0; i < count; ++i) {
      if (pick(0, 1) == 1) models["staging/m" + std::to_string(i)] = model(count);
    }
    if (pick(0, 1) == 1) {
      const std::string folder = pick(0, 1) == 1 ? "staging/" : "";
      models[folder + "chain0"] = "SELECT amount, id FROM quilm.sources.raw.payments\n";
      const std::string dotted = folder.empty() ? "" : "staging.";
      for (int i = 1, length = pick(1, 3); i <= length; ++i) {
        const std::string upstream = "quilm.models." + dotted + "chain" + std::to_string(i - 1);
        models[folder + "chain" + std::to_string(i)] =
            pick(0, 1) == 1 ? "SELECT amount FROM " + upstream + "\n"
                            : "SELECT c.amount, c.id FROM " + upstream + " c\n";
      }
    }
    return models;
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  template <class T>
  const T& one_of(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(pick(0, static_cast<int>(items.size()) - 1))];
  }

  std::string table(int models, const std::vector<std::string>& ctes) {
    std::vector<std::string> tables = {"quilm.models.m" + std::to_string(pick(0, models - 1)),
                                       "quilm.models.staging.m" +
                                           std::to_string(pick(0, models - 1)),
                                       "quilm.models.missing", "quilm.sources.raw.payments",
                                       "quilm.sources.raw.refunds", "plain_table"};
    for (const std::string& cte : ctes) tables.push_back(cte);
    if (pick(0, 3) == 0) {
      return "(SELECT id, amount FROM " + one_of(tables) + ")";
    }
    return one_of(tables);
  }

  std::string items(const std::string& alias) {
    const std::vector<std::string> all = {"id",
                                          "amount",
                                          alias + ".amount",
                                          "amount AS total",
                                          "sum(amount) AS s",
                                          "*",
                                          alias + ".id AS key",
                                          "amount + 1",
                                          "CAST(id AS BIGINT)"};
    std::string out = one_of(all);
    for (int extra = pick(0, 2); extra > 0; --extra) out += ", " + one_of(all);
    return out;
  }

  std::string model(int models) {
    std::vector<std::string> ctes;
    std::string text;
    if (pick(0, 1) == 1) {
      text = "WITH ";
      for (int i = pick(1, 2); i > 0; --i) {
        const std::string name = "c" + std::to_string(ctes.size());
        text += (ctes.empty() ? "" : ",\n  ") + name + " AS (SELECT " + items("x") + " FROM " +
                table(models, ctes) + " x)";
        ctes.push_back(name);
      }
      text += "\n";
    }
    text += "SELECT " + items("a") + "\nFROM " + table(models, ctes) + " a";
    if (pick(0, 1) == 1) text += "\nJOIN " + table(models, ctes) + " b ON a.id = b.id";
    if (pick(0, 1) == 1) text += "\nWHERE amount > 1";
    return text + "\n";
  }

  std::mt19937 random_;
};

bool parses(const std::string& text) {
  return parser::parse_source(parser::mask_fenced_blocks(text)).errors.empty();
}

// The cursor positions worth trying in a text: the start and the middle of every name and every
// opening parenthesis.
std::vector<std::uint32_t> cursors(const std::string& text) {
  std::vector<std::uint32_t> out;
  const parser::Parse parse = parser::parse_source(parser::mask_fenced_blocks(text));
  for (const auto& event : parse.root().walk()) {
    if (event.kind != syntax::WalkEventKind::Enter || !event.element.is_token()) continue;
    const parser::SyntaxKind kind = parser::from_raw(event.element.kind());
    if (kind != parser::SyntaxKind::IDENT && kind != parser::SyntaxKind::LPAREN) continue;
    const auto range = event.element.text_range();
    out.push_back(range.start);
    out.push_back((range.start + range.end) / 2);
  }
  return out;
}

struct Checker {
  TestProject& project;
  std::map<fs::path, std::string> texts;  // every SQL file's text
  int edits_checked = 0;

  std::map<std::string, int>* kinds = nullptr;
  std::map<fs::path, bool> original_parses;  // each file is parsed once, not once per edit

  void check(const WorkspaceEdit& edit, const std::string& what) {
    if (kinds) ++(*kinds)[what.substr(0, what.find(' '))];
    std::map<fs::path, std::string> changed;
    for (const FileOperation& operation : edit.operations) {
      if (const auto* create = std::get_if<CreateFile>(&operation)) {
        changed[create->path] = "";
      } else if (const auto* move = std::get_if<RenameFile>(&operation)) {
        // The moved file keeps its text; nothing to parse anew.
        (void)move;
      } else {
        const auto& group = std::get<FileEdits>(operation);
        if (group.path.extension() != ".sql") continue;
        auto it = changed.find(group.path);
        if (it == changed.end()) it = changed.emplace(group.path, texts.at(group.path)).first;
        it->second = test_support::apply_edits(it->second, group.edits);
      }
    }
    for (const auto& [path, text] : changed) {
      if (path.extension() != ".sql") continue;
      const auto original = texts.find(path);
      if (original != texts.end()) {
        auto known = original_parses.find(path);
        if (known == original_parses.end())
          known = original_parses.emplace(path, parses(original->second)).first;
        if (!known->second) continue;
      }
      ++edits_checked;
      EXPECT_TRUE(parses(text)) << what << "\n--- " << path << " before:\n"
                                << (original == texts.end() ? "(new)" : original->second)
                                << "\n--- after:\n"
                                << text;
    }
  }
};

TEST(EditProperty, OfferedEditsKeepAcceptedFilesParsing) {
  ProjectGenerator generator(20261214);
  int checked = 0;
  std::map<std::string, int> kinds;
  // Under a sanitizer a third of the rounds: the plain build checks the property over all of them,
  // and a hundred already offer every kind of edit.
  const int rounds = quilm::test_support::kSanitized ? 100 : 300;
  for (int round = 0; round < rounds; ++round) {
    TestProject project(kPropertySources, {{"sources.yml", kPropertySources}});
    Checker checker{project, {}, 0, &kinds, {}};
    const std::map<std::string, std::string> models = generator.project();
    for (const auto& [name, text] : models) {
      project.model(name, text);
      checker.texts[project.root() / ("src/models/" + name + ".sql")] = text;
    }
    for (const auto& [name, text] : models) {
      const fs::path path = project.root() / ("src/models/" + name + ".sql");
      const std::vector<std::uint32_t> at = cursors(text);
      const auto end = static_cast<std::uint32_t>(text.size());
      for (const CodeAction& action :
           code_actions(project.db(), {path, path}, parser::TextSpan(0, end)))
        checker.check(action.edit, action.title + " over " + path.string());
      for (const std::uint32_t cursor : at) {
        const std::string where = path.string() + " at byte " + std::to_string(cursor);
        for (const CodeAction& action :
             code_actions(project.db(), {path, path}, parser::TextSpan(cursor, cursor))) {
          checker.check(action.edit, action.title + " " + where);
        }
        RenameOutcome outcome = rename(project.db(), {path, path, cursor}, "renamed",
                                       test_support::no_virtual_paths());
        if (auto* edit = std::get_if<RenameEdit>(&outcome))
          checker.check(edit->edit, "rename " + where);
      }
    }
    checked += checker.edits_checked;
    if (HasFailure()) break;
  }
  EXPECT_GT(checked, rounds * 10 / 3);
  RecordProperty("edits_checked", checked);
  // Every kind of edit took part: casts, new models, sources lines, the CTE refactorings, renames.
  for (const char* kind : {"CAST", "Create", "Add", "Extract", "Inline", "Remove", "rename"})
    EXPECT_GT(kinds[kind], 0) << kind;
}

}  // namespace
}  // namespace quilm::features
