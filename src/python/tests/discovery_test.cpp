// Finding the interpreter and the SDK from the environment and the file system, the child's
// PYTHONPATH, and the readings of a model file's text and of a traceback.
#include "python/discovery.hpp"

#include "base/tests/scoped_env.hpp"
#include "base/tests/temp_tree.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace quilm::python {
namespace {

namespace fs = std::filesystem;
using quilm::test_support::ScopedEnv;
using quilm::test_support::TempTree;

// A directory of stand-in interpreters: each a shell script that exits with the given status.
void add_program(const TempTree& tree, const std::string& name, int status) {
  const fs::path path =
      tree.file("bin/" + name, "#!/bin/sh\nexit " + std::to_string(status) + "\n");
  // `owner_all` gives the owner read, write and execute; without the execute bit the shell could
  // not run the script found on PATH, and every probe would fail.
  fs::permissions(path, fs::perms::owner_all);
}

// The interpreter choice: QUILM_PYTHON is returned as given, even when no such program exists.
// Without it, `python3` is tried before `python`, and a program is taken only if its probe exits
// with 0. When none qualifies, the result is empty.
TEST(FindPythonInterpreter, TheVariableWinsThenTheFirstProbeThatAnswers) {
  struct Case {
    std::string name;
    std::optional<std::string> variable;
    std::vector<std::pair<std::string, int>> programs;  // on the search path, with their status
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"variable taken unchecked", "no-such-python", {{"python3", 0}}, "no-such-python"},
      {"python3 answers", std::nullopt, {{"python3", 0}, {"python", 0}}, "python3"},
      {"python3 fails, python answers", std::nullopt, {{"python3", 1}, {"python", 0}}, "python"},
      {"only python", std::nullopt, {{"python", 0}}, "python"},
      {"neither answers", std::nullopt, {{"python3", 1}, {"python", 2}}, std::nullopt},
      {"none at all", std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh tree, and PATH holds only its `bin`, so no interpreter installed on
    // the machine can answer.
    TempTree tree;
    tree.dir("bin");
    for (const auto& [name, status] : c.programs) add_program(tree, name, status);
    ScopedEnv env;
    env.set("PATH", (tree / "bin").string());
    if (c.variable) {
      env.set("QUILM_PYTHON", *c.variable);
    } else {
      env.unset("QUILM_PYTHON");
    }
    EXPECT_EQ(find_python_interpreter(), c.expected);
  }
}

// The root sits five levels below the tree (`a/b/c/d/e/project`), so `e` is its first ancestor and
// `a` its fifth. The root and its four nearest ancestors are searched, nearest first. A directory
// there counts when it holds `python/quilm`, and the result is that `python` directory.
TEST(FindPythonSdk, TheVariableWhenItHoldsThePackageElseTheNearestOfFiveDirectories) {
  TempTree tree;
  const fs::path root = tree.dir("a/b/c/d/e/project");
  // `named` is the directory that directly holds `quilm`; a variable pointing there is returned as
  // it is, with no `python` appended.
  const fs::path named = tree.dir("named/quilm").parent_path();
  // `empty` holds no `quilm`, so a variable naming it is passed over and the directory search
  // decides.
  const fs::path empty = tree.dir("empty");
  struct Case {
    std::string name;
    std::optional<fs::path> variable;
    std::vector<std::string> sdks;  // `python/quilm` directories made below the tree
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {"variable", named, {"a/b/c/d/e/project"}, named},
      {"variable without the package ignored", empty, {"a/b/c/d"}, tree / "a/b/c/d/python"},
      {"project root itself", std::nullopt, {"a/b/c/d/e/project", "a/b"}, root / "python"},
      {"nearest ancestor first", std::nullopt, {"a/b/c", "a/b"}, tree / "a/b/c/python"},
      {"fourth ancestor", std::nullopt, {"a/b"}, tree / "a/b/python"},
      {"fifth ancestor is too far", std::nullopt, {"a"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unlike the interpreter test, this one shares a single tree across cases. Each case's SDKs
    // are made here and removed at the end of the loop so that they cannot answer for a later
    // case.
    for (const std::string& dir : c.sdks) tree.dir(dir + "/python/quilm");
    ScopedEnv env;
    if (c.variable) {
      env.set("QUILM_PYTHON_SDK", c.variable->string());
    } else {
      env.unset("QUILM_PYTHON_SDK");
    }
    EXPECT_EQ(find_python_sdk(root), c.expected);
    for (const std::string& dir : c.sdks) fs::remove_all(tree / dir / "python");
  }
}

// The result is built from the SDK, then the model file's parent (`/p/models` for
// `/p/models/gen.py`), then the inherited PYTHONPATH after a colon. When that variable is unset,
// nothing trails; an empty one still leaves a trailing colon.
TEST(PythonPathEnv, SdkThenTheModelsDirectoryThenOurOwnEntries) {
  struct Case {
    std::optional<std::string> inherited;
    fs::path sdk;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "/sdk", "/sdk:/p/models"},
      {"/x:/y", "/sdk", "/sdk:/p/models:/x:/y"},
      {"", "/sdk", "/sdk:/p/models:"},
      // An entry that holds the separator cannot be listed: the SDK alone.
      {"/x", "/odd:sdk", "/odd:sdk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv env;
    if (c.inherited) {
      env.set("PYTHONPATH", *c.inherited);
    } else {
      env.unset("PYTHONPATH");
    }
    EXPECT_EQ(python_path_env(c.sdk, "/p/models/gen.py"), c.expected);
  }
}

// Only a positive whole number is taken, as milliseconds: "250" gives 250. Zero, negatives, words
// and a number with a unit ("10ms") all fall back to 30000.
TEST(PythonTimeout, ThirtySecondsUnlessTheVariableHoldsAPositiveNumber) {
  const std::vector<std::pair<std::optional<std::string>, long>> cases = {
      {std::nullopt, 30000}, {"250", 250},    {"0", 30000},
      {"-5", 30000},         {"soon", 30000}, {"10ms", 30000}};
  for (const auto& [value, expected] : cases) {
    ScopedEnv env;
    if (value) {
      env.set("QUILM_PYTHON_TIMEOUT_MS", *value);
    } else {
      env.unset("QUILM_PYTHON_TIMEOUT_MS");
    }
    EXPECT_EQ(python_timeout().count(), expected) << value.value_or("unset");
  }
}

// A lone carriage return stays in the text. A trailing line feed opens no further empty line, so
// "\n" gives one empty line and "" gives none.
TEST(TextLines, LineFeedsSplitCarriageReturnsBeforeThemGo) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(text_lines(""), Lines{});
  EXPECT_EQ(text_lines("a\r\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(text_lines("a\n\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(text_lines("\n"), (Lines{""}));
  EXPECT_EQ(text_lines("a\rb"), (Lines{"a\rb"}));
}

// Only `@model` counts, alone on its line or followed by an argument list, with any white space
// around it. A trailing comment, a space after `@`, a qualified name or a longer name does not
// count.
TEST(HasModelDecorator, TheBareDecoratorOrOneWithArguments) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"@model\ndef a():\n", true},
      {"x = 1\n    @model   \n", true},
      {"@model(name='a')\n", true},
      {"\xE2\x80\x83@model\xC2\xA0\n", true},  // Unicode white space around it
      {"'''\n@model\n'''\n", true},            // inside a string still counts
      {"@models\n", false},
      {"@model # the orders\n", false},
      {"@ model\n", false},
      {"@quilm.model\n", false},
      {"# @model\n", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(has_model_decorator(text), expected) << text;
}

// Lines are counted from zero: in "import x\n@model\n..." the decorator on the second line gives
// 1. The next non-blank line must be a plain `def`, or nothing is recorded. When a name repeats,
// the later decorator wins, as `a` maps to 6, not 0.
TEST(ModelDecoratorLines, TheFirstNonBlankLineAfterADecoratorDecides) {
  using Lines = std::map<std::string, std::uint32_t>;
  struct Case {
    std::string name;
    std::string text;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"blank lines between", "import x\n@model\n\n  \ndef orders(ctx):\n", {{"orders", 1}}},
      {"arguments and spacing", "@model(name='o')\ndef   customers ( ) :\n", {{"customers", 0}}},
      {"no parenthesis", "@model\ndef odd\n", {{"odd", 0}}},
      {"a second decorator records nothing", "@model\n@other\ndef a():\n", {}},
      {"stacked model decorators", "@model\n@model\ndef a():\n", {}},
      {"async definition", "@model\nasync def a():\n", {}},
      {"class", "@model\nclass A:\n", {}},
      {"decorator at the end", "def a():\n  pass\n@model\n\n", {}},
      {"the later of one name wins",
       "@model\ndef a():\n  pass\n@model\ndef b():\n  pass\n@model\ndef a():\n",
       {{"a", 6}, {"b", 3}}},
      {"carriage returns", "@model\r\n\r\ndef a():\r\n", {{"a", 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(model_decorator_lines(c.text), c.expected) << c.name;
}

// The line of the last frame whose number is readable is taken: 17 from `gen.py`, not 3 from the
// runner. With "line ?" unreadable, the earlier 7 stands. A leading plus sign is accepted.
// 4294967296 no longer fits 32 bits and gives nothing, while 4294967295 is read even with no space
// before "in". A lowercase "file" or a missing comma gives nothing.
TEST(TracebackErrorLine, TheLastReadableFrameLine) {
  const std::string traceback =
      "Traceback (most recent call last):\n"
      "  File \"/sdk/quilm/runner.py\", line 3, in <module>\n"
      "    main()\n"
      "  File \"/p/models/gen.py\", line 17, in orders\n"
      "    return 1 / 0\n"
      "ZeroDivisionError: division by zero\n";
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {traceback, 17},
      {"no frames here\n", std::nullopt},
      {"  File \"x.py\", line seven, in <module>\n", std::nullopt},
      {"  File \"x.py\", line 7, in <module>\n  File \"y.py\", line ?, in f\n", 7},
      {"File \"x.py\", line +12\n", 12},
      {"File \"x.py\", line 4294967296, in f\n", std::nullopt},
      {"File \"x.py\", line 4294967295,in f\n", 4294967295u},
      {"  file \"x.py\", line 3\n", std::nullopt},
      {"  File \"x.py\" line 3\n", std::nullopt},
      {"  File \"x.py\", line 9\r\n", 9},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(traceback_error_line(text), expected) << text;
}

}  // namespace
}  // namespace quilm::python
