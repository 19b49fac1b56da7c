// Finding project roots in a real directory tree: nesting, skipped directory names, links that
// loop, entries that cannot be read and names that are not UTF-8; the walk below them, which
// chooses the files it visits by name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string_view>

#include "core/dir_walk.hpp"
#include "core/file_io.hpp"
#include "core/project_discovery.hpp"
#include "base/tests/temp_tree.hpp"

namespace quilm::core {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> relative(const test_support::TempTree& t,
                                  const std::vector<fs::path>& roots) {
  std::vector<std::string> out;
  for (const fs::path& r : roots) out.push_back(r.lexically_relative(t.root()).string());
  return out;
}

TEST(ProjectDiscovery, FindsNestedRootsAndSkipsOnlyExactNames) {
  test_support::TempTree t;
  t.file("quilm.yml");
  t.file("a/quilm.yml");
  t.file("a/sub/quilm.yaml");
  t.file("a/sub/deeper/x/quilm.yml");
  t.file("node_modules/p/quilm.yml");
  t.file("w/target/p/quilm.yml");
  t.file("w/.git/p/quilm.yml");
  t.file("w/Target/p/quilm.yml");
  t.file("w/.Git/p/quilm.yml");
  t.file("w/.github/p/quilm.yml");
  t.file("w/targets/p/quilm.yml");
  t.dir("dirmarker/quilm.yml");
  t.file("w/\xff\xfe/p/quilm.yml");
  std::vector<std::string> roots = relative(t, find_project_roots(t.root()));
  EXPECT_EQ(roots.front(), ".");
  auto pos = [&](const std::string& r) {
    return std::find(roots.begin(), roots.end(), r) - roots.begin();
  };
  EXPECT_LT(pos("a"), pos("a/sub"));
  EXPECT_LT(pos("a/sub"), pos("a/sub/deeper/x"));
  std::vector<std::string> sorted = roots;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted,
            (std::vector<std::string>{".", "a", "a/sub", "a/sub/deeper/x", "dirmarker", "w/.Git/p",
                                      "w/.github/p", "w/Target/p", "w/targets/p", "w/\xff\xfe/p"}));
  EXPECT_TRUE(find_project_roots(t / "missing").empty());
}

TEST(ProjectDiscovery, LinkLoopsAndBrokenEntriesEndTheWalk) {
  test_support::TempTree t;
  t.file("ws/p/quilm.yml");
  t.link("ws/p/models/up", "../..");     // back to an ancestor
  t.link("ws/self", ".");                // to itself
  t.link("ws/dangling", "nowhere");      // to nothing
  t.link("ws/q/other", "../p");          // a second way into p: p is walked once
  t.link("ws/ring/a/b", "../../ring2");  // two directories pointing at each other
  t.link("ws/ring2/c", "../ring");
  ::mkfifo((t / "ws/fifo").c_str(), 0600);
  t.file("ws/locked/p/quilm.yml");
  ::chmod((t / "ws/locked").c_str(), 0);  // unreadable unless the tests run as root
  std::vector<std::string> roots = relative(t, find_project_roots(t / "ws"));
  std::sort(roots.begin(), roots.end());
  // p is found once, under the path the walk reached it by first (listing order decides).
  const bool by_link = std::find(roots.begin(), roots.end(), "ws/q/other") != roots.end();
  std::vector<std::string> want{by_link ? "ws/q/other" : "ws/p"};
  if (::geteuid() == 0) want.insert(want.begin(), "ws/locked/p");
  EXPECT_EQ(roots, want);
  ::chmod((t / "ws/locked").c_str(), 0700);
}

TEST(ProjectDiscovery, EnclosingAndOwningRoots) {
  test_support::TempTree t;
  t.file("w/a/quilm.yml");
  t.file("w/a/b/quilm.yml");
  t.file("w/a/b/quilm.yaml");
  t.file("w/a/b/models/m.sql");
  EXPECT_EQ(enclosing_project_root(t / "w/a/b/models/m.sql"), t / "w/a/b");
  EXPECT_EQ(enclosing_project_root(t / "w/a/b/x.sql"), t / "w/a/b");
  EXPECT_EQ(enclosing_project_root(t / "w/a/b"), t / "w/a");
  EXPECT_EQ(enclosing_project_root(t / "w/a"), std::nullopt);
  // Below the deepest folder the system can name, the search starts there.
  fs::path deep = t / "w/a/b/models";
  while (deep.native().size() < 3 * PATH_MAX) deep /= "d";
  EXPECT_EQ(enclosing_project_root(deep / "m.sql"), t / "w/a/b");

  using Roots = std::vector<fs::path>;
  EXPECT_EQ(owning_project_root("/w/a/b/x.py", Roots{"/w/a", "/w/a/b"}), fs::path("/w/a/b"));
  EXPECT_EQ(owning_project_root("/w/a/b/x.py", Roots{"/w/a/b", "/w/a"}), fs::path("/w/a/b"));
  EXPECT_EQ(owning_project_root("/w/ab/x.py", Roots{"/w/a", "/w/ab"}), fs::path("/w/ab"));
  EXPECT_EQ(owning_project_root("/w/a", Roots{"/w/a/"}), fs::path("/w/a/"));
  EXPECT_EQ(owning_project_root("/v/x.py", Roots{"/w/a"}), std::nullopt);
  Roots twice{"/w/a", "/w//a"};
  EXPECT_EQ(owning_project_root("/w/a/x.py", twice), fs::path("/w//a"));
}

TEST(ProjectDiscovery, SourcesFileNames) {
  EXPECT_TRUE(is_sources_yaml_file("any/dir/sources.yaml"));
  EXPECT_TRUE(is_sources_yaml_file("sources.yml"));
  EXPECT_FALSE(is_sources_yaml_file("Sources.yml"));
  EXPECT_FALSE(is_sources_yaml_file("sources.yml.bak"));
  EXPECT_FALSE(is_sources_yaml_file("my_sources.yaml"));
  EXPECT_FALSE(is_sources_yaml_file("sources.yml/.."));
  EXPECT_FALSE(is_sources_yaml_file("/"));
  EXPECT_TRUE(is_sources_yaml_file("/w/sources.yml/"));
  EXPECT_TRUE(is_sources_yaml_file("./sources.yaml/."));
  EXPECT_FALSE(is_sources_yaml_file("/w/sources.yml/x"));
}

TEST(ProjectDiscovery, ProjectFilesAreFoundInEitherSpelling) {
  test_support::TempTree t;
  t.file("one/sources.yaml");
  t.file("one/quilm.yml");
  t.file("both/sources.yml");
  t.file("both/sources.yaml");
  t.file("both/quilm.yml");
  t.file("both/quilm.yaml");
  EXPECT_EQ(find_sources_file(t / "one"), (ProjectFile{t / "one/sources.yaml", std::nullopt}));
  EXPECT_EQ(find_config_file(t / "one"), (ProjectFile{t / "one/quilm.yml", std::nullopt}));
  EXPECT_EQ(find_sources_file(t / "none"), ProjectFile{});
  EXPECT_EQ(find_sources_file(t / "both"),
            (ProjectFile{t / "both/sources.yml",
                         "Both sources.yml and sources.yaml exist in " + (t / "both").string()}));
  EXPECT_EQ(find_config_file(t / "both"),
            (ProjectFile{t / "both/quilm.yml",
                         "Both quilm.yml and quilm.yaml exist in " + (t / "both").string()}));
}

TEST(DirectoryWalk, KeptFilesAreChosenByNameAndEveryDirectoryIsEntered) {
  test_support::TempTree t;
  t.file("m/a.sql");
  t.file("m/b.csv");
  t.file("m/.sql");
  t.file("m/deep/c.sql");
  t.dir("m/d.sql");
  t.link("m/linked.sql", "a.sql");
  t.file("elsewhere/e.sql");
  t.link("m/out", "../elsewhere");
  ::mkfifo((t / "m/pipe.sql").c_str(), 0600);
  auto sql = [](std::string_view name) { return fs::path(name).extension() == ".sql"; };
  struct Case {
    const char* name;
    KeepFile keep;
    std::vector<std::string> visited;  // "/" after a directory, "*" after a regular file
  };
  const Case cases[] = {
      {"every file",
       nullptr,
       {".sql*", "a.sql*", "b.csv*", "d.sql/", "deep/", "deep/c.sql*", "linked.sql*", "out/",
        "out/e.sql*", "pipe.sql"}},
      {"directories only", no_files, {"d.sql/", "deep/", "out/"}},
      {"by extension",
       sql,
       {"a.sql*", "d.sql/", "deep/", "deep/c.sql*", "linked.sql*", "out/", "out/e.sql*",
        "pipe.sql"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> visited;
    WalkedDirectories walked;
    auto visit = [&](const WalkEntry& entry) {
      if (entry.names.empty()) return true;
      fs::path joined = t / "m";
      for (const fs::path& name : entry.names) joined /= name;
      EXPECT_EQ(entry.path, joined);
      std::string shown = entry.path.lexically_relative(t / "m").string();
      visited.push_back(shown + (entry.is_directory ? "/" : entry.is_file ? "*" : ""));
      return true;
    };
    walk_tree(t / "m", visit, nullptr, walked, c.keep);
    std::sort(visited.begin(), visited.end());
    EXPECT_EQ(visited, c.visited);
  }
}


// A directory link is followed only where it leads into one of the folders the walk is bounded
// to; one leading elsewhere is passed over and told once. A link to an ancestor inside the folders
// is cut as any cycle is; a dangling one is an entry like any other.
TEST(DirectoryWalk, LinksAreFollowedOnlyIntoTheBoundFolders) {
  test_support::TempTree t;
  t.file("ws/m/a.sql");
  t.dir("ws/m/deep");
  t.file("ws/shared/s.sql");
  t.file("elsewhere/e.sql");
  t.link("ws/m/in", "../shared");
  t.link("ws/m/deep/up", "..");  // a cycle: back to the start
  t.link("ws/m/root", "/");
  t.link("ws/m/out", (t / "elsewhere").string());
  t.link("ws/m/out_up", "../../..");
  t.link("ws/m/dangling", "nowhere");
  t.link("ws/m/secret.sql", "../../elsewhere/e.sql");  // a file link out
  t.link("ws/m/shared.sql", "../shared/s.sql");       // a file link within
  t.link("ws/ext", "../elsewhere");
  struct Case {
    const char* name;
    std::string start;                 // below the tree
    std::vector<std::string> bounds;   // below the tree; none: every link is followed
    std::vector<std::string> visited;  // below the start; "/" after a directory
    std::vector<std::string> refused;  // the links passed over, below the tree
  };
  const Case cases[] = {
      {"inside the folder", "ws/m", {"ws"},
       {"a.sql", "dangling", "deep/", "in/", "in/s.sql", "shared.sql"},
       {"ws/m/out", "ws/m/out_up", "ws/m/root", "ws/m/secret.sql"}},
      {"a second folder", "ws/m", {"ws/m", "elsewhere"},
       {"a.sql", "dangling", "deep/", "out/", "out/e.sql", "secret.sql"},
       {"ws/m/in", "ws/m/out_up", "ws/m/root", "ws/m/shared.sql"}},
      {"a start through a link", "ws/ext", {"ws"}, {}, {"ws/ext"}},
      {"unbounded", "ws/ext", {}, {"e.sql"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fs::path> folders;
    for (const std::string& bound : c.bounds) folders.push_back(t / bound);
    std::vector<std::string> refused;
    const LinkBounds bounds = link_bounds(folders, [&](const fs::path& link, const fs::path&) {
      refused.push_back(link.lexically_relative(t.root()).string());
    });
    WalkedDirectories walked;
    if (!c.bounds.empty()) walked.links = &bounds;
    std::vector<std::string> visited;
    auto visit = [&](const WalkEntry& entry) {
      if (entry.names.empty()) return true;
      std::string shown = entry.path.lexically_relative(t / c.start).string();
      visited.push_back(shown + (entry.is_directory ? "/" : ""));
      return entry.names.size() < 2;  // a link that escapes is not walked far
    };
    walk_tree(t / c.start, visit, nullptr, walked, nullptr);
    std::sort(visited.begin(), visited.end());
    std::sort(refused.begin(), refused.end());
    EXPECT_EQ(visited, c.visited);
    EXPECT_EQ(refused, c.refused);
  }
}

// A directory link swapped from a folder inside to one outside just before the walk opens it (the
// worst moment: after its path was looked at) is judged by what was opened: refused, and nothing
// below it visited.
TEST(DirectoryWalk, ALinkSwappedBeforeItIsOpenedIsJudgedByWhatWasOpened) {
  test_support::TempTree t;
  t.file("ws/m/a.sql");
  t.file("ws/shared/s.sql");
  t.file("elsewhere/e.sql");
  t.link("ws/m/in", "../shared");
  std::vector<std::string> refused;
  const LinkBounds bounds = link_bounds({t / "ws"}, [&](const fs::path& link, const fs::path&) {
    refused.push_back(link.lexically_relative(t.root()).string());
  });
  WalkedDirectories walked;
  walked.links = &bounds;
  walked.before_open = [&](const fs::path& dir) {
    if (dir.filename() != "in") return;
    fs::remove(dir);
    fs::create_directory_symlink(t / "elsewhere", dir);
  };
  std::vector<std::string> visited;
  walk_tree(t / "ws/m", [&](const WalkEntry& entry) {
    visited.push_back(entry.path.lexically_relative(t / "ws/m").string());
    return true;
  }, nullptr, walked, nullptr);
  std::sort(visited.begin(), visited.end());
  EXPECT_EQ(visited, (std::vector<std::string>{".", "a.sql"}));
  EXPECT_EQ(refused, std::vector<std::string>{"ws/m/in"});
}

// A directory on a pseudo file system (here one the seam says is procfs) is not entered, nor
// visited; the type numbers of real file systems are walked.
TEST(DirectoryWalk, PseudoFileSystemsAreNotEntered) {
  test_support::TempTree t;
  t.file("ws/a/x.sql");
  t.file("ws/proc/1/cwd/y.sql");
  struct stat proc {};
  ASSERT_EQ(::stat((t / "ws/proc").c_str(), &proc), 0);
  WalkedDirectories walked;
  walked.file_system_type = [&](int fd) -> unsigned long {
    struct stat st {};
    ::fstat(fd, &st);
    return st.st_ino == proc.st_ino && st.st_dev == proc.st_dev ? 0x9fa0 : 0xEF53;
  };
  std::vector<std::string> visited;
  walk_tree(t / "ws", [&](const WalkEntry& entry) {
    visited.push_back(entry.path.lexically_relative(t / "ws").string());
    return true;
  }, nullptr, walked, nullptr);
  std::sort(visited.begin(), visited.end());
  EXPECT_EQ(visited, (std::vector<std::string>{".", "a", "a/x.sql"}));
  EXPECT_TRUE(is_pseudo_file_system(0x62656572));   // sysfs
  EXPECT_FALSE(is_pseudo_file_system(0x01021994));  // tmpfs
}

// A file read within bounds is judged by the file it opened: a link out of them, the process's own
// environment and a link within them.
TEST(BoundedRead, AFileIsReadOnlyWhereItReallyLies) {
  test_support::TempTree t;
  t.file("ws/a.sql", "inside");
  t.file("elsewhere/e.sql", "outside");
  t.link("ws/in.sql", "a.sql");
  t.link("ws/out.sql", (t / "elsewhere/e.sql").string());
  t.link("ws/env.sql", "/proc/self/environ");
  const LinkBounds bounds = link_bounds({t / "ws"}, nullptr);
  const struct {
    const char* name;
    std::optional<std::string> text;  // none: refused as outside
  } cases[] = {{"a.sql", "inside"}, {"in.sql", "inside"}, {"out.sql", {}}, {"env.sql", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_file_bytes(t / "ws" / c.name, &bounds);
    if (c.text) {
      ASSERT_TRUE(read);
      EXPECT_EQ(read.value(), *c.text);
    } else {
      ASSERT_FALSE(read);
      ASSERT_TRUE(read.error().outside);
      EXPECT_FALSE(lies_within(bounds, *read.error().outside)) << *read.error().outside;
    }
  }
  EXPECT_EQ(read_file_bytes(t / "ws/out.sql").value(), "outside");  // without bounds: read
}

// Only a regular file is opened, and only once it is judged: a FIFO, a link to a device, a
// directory and a link out of the bounds are refused without being opened (an inotify watch on the
// FIFO sees no open; the regular file beside it, read the same way, is seen opened).
TEST(BoundedRead, NothingButARegularFileIsEverOpened) {
  test_support::TempTree t;
  t.file("ws/a.sql", "inside");
  ASSERT_EQ(::mkfifo((t / "ws/pipe.sql").c_str(), 0600), 0);
  t.link("ws/fifo.sql", "pipe.sql");
  t.link("ws/zero.sql", "/dev/zero");
  t.dir("ws/dir.sql");
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (t / "ws/pipe.sql").c_str(), IN_OPEN), 0);
  ASSERT_GE(::inotify_add_watch(watch, (t / "ws/a.sql").c_str(), IN_OPEN), 0);
  const auto opens = [&] {
    std::size_t count = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
      for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) +
                                                     reinterpret_cast<inotify_event*>(at)->len)
        ++count;
    return count;
  };
  const LinkBounds bounds = link_bounds({t / "ws"}, nullptr);
  const struct {
    const char* name;
    bool bounded;
    std::string refusal;  // empty: read; "outside": refused as lying outside
  } cases[] = {
      {"pipe.sql", true, "not a regular file"},
      {"fifo.sql", true, "not a regular file"},
      {"fifo.sql", false, "not a regular file"},
      {"zero.sql", true, "outside"},
      {"zero.sql", false, "not a regular file"},
      {"dir.sql", true, os_error(EISDIR).message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.bounded ? " bounded" : ""));
    auto read = read_file_bytes(t / "ws" / c.name, c.bounded ? &bounds : nullptr);
    ASSERT_FALSE(read);
    if (c.refusal == "outside") {
      ASSERT_TRUE(read.error().outside);
      EXPECT_EQ(*read.error().outside, "/dev/zero");
    } else {
      EXPECT_EQ(read.error().message, c.refusal);
      EXPECT_FALSE(read.error().outside);
    }
  }
  EXPECT_EQ(opens(), 0u);
  EXPECT_EQ(read_file_bytes(t / "ws/a.sql", &bounds).value(), "inside");
  EXPECT_EQ(opens(), 1u);
  ::close(watch);
}

// The entry form, for a walk holding its directory open: a plain entry and a link within are read,
// a link out is refused, a name that is missing says so.
TEST(BoundedRead, AnEntryIsOpenedThroughItsDirectory) {
  test_support::TempTree t;
  t.file("ws/m/a.sql", "a");
  t.file("ws/b.sql", "b");
  t.file("elsewhere/e.sql", "e");
  t.link("ws/m/in.sql", "../b.sql");
  t.link("ws/m/out.sql", (t / "elsewhere/e.sql").string());
  const LinkBounds bounds = link_bounds({t / "ws"}, nullptr);
  const FileHandle dir(::open((t / "ws/m").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir.is_open());
  const auto read = [&](const std::string& name) -> std::string {
    auto file = open_regular_file_at(dir.get(), name, t / "ws/m" / name, &bounds);
    if (!file) return file.error().outside ? "outside" : file.error().message;
    return read_opened_file(file.value()).value();
  };
  EXPECT_EQ(read("a.sql"), "a");
  EXPECT_EQ(read("in.sql"), "b");
  EXPECT_EQ(read("out.sql"), "outside");
  EXPECT_EQ(read("none.sql"), os_error(ENOENT).message);
}

// A directory judged once, its files read through it: within the bounds a plain file and a link
// within are read, a link out, a FIFO and a missing name are refused (the FIFO unopened); in a
// directory outside them only a link back in is read. Judged by the handle: a link put in the
// directory's place afterwards leads no read elsewhere.
TEST(BoundedRead, TheFilesOfAJudgedDirectoryAreReadThroughIt) {
  test_support::TempTree t;
  t.file("ws/m/a.sql", "a");
  t.file("ws/b.sql", "b");
  t.file("elsewhere/e.sql", "e");
  t.file("elsewhere/m/a.sql", "swapped");
  t.link("ws/m/in.sql", "../b.sql");
  t.link("ws/m/out.sql", (t / "elsewhere/e.sql").string());
  t.link("elsewhere/back.sql", (t / "ws/b.sql").string());
  ASSERT_EQ(::mkfifo((t / "ws/m/pipe.sql").c_str(), 0600), 0);
  const LinkBounds bounds = link_bounds({t / "ws"}, nullptr);
  auto inside = open_judged_directory(t / "ws/m", &bounds);
  auto outside = open_judged_directory(t / "elsewhere", &bounds);
  ASSERT_TRUE(inside && outside);
  EXPECT_TRUE(inside.value().within);
  EXPECT_FALSE(outside.value().within);
  const auto read = [&](const JudgedDirectory& dir, const fs::path& path) -> std::string {
    auto text = read_file_in(dir, path.filename().native(), path.native(), &bounds);
    if (!text) return text.error().outside ? "outside" : text.error().message;
    return text.value();
  };
  const struct {
    bool in_ws;
    const char* name;
    std::string read;
  } cases[] = {
      {true, "a.sql", "a"},
      {true, "in.sql", "b"},
      {true, "out.sql", "outside"},
      {true, "pipe.sql", "not a regular file"},
      {true, "none.sql", os_error(ENOENT).message},
      {false, "e.sql", "outside"},
      {false, "back.sql", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.in_ws ? inside.value() : outside.value(),
                   t / (c.in_ws ? "ws/m" : "elsewhere") / c.name),
              c.read);
  }
  // An entry listed as a regular file is opened at once; a link in its place is judged still.
  for (const char* name : {"a.sql", "in.sql", "out.sql"}) {
    SCOPED_TRACE(std::string("listed ") + name);
    auto text = read_listed_file_in(inside.value(), name, (t / "ws/m" / name).native(), &bounds);
    EXPECT_EQ(text ? text.value() : text.error().outside ? "outside" : text.error().message,
              read(inside.value(), t / "ws/m" / name));
  }
  fs::rename(t / "ws/m", t / "ws/old");
  t.link("ws/m", (t / "elsewhere/m").string());
  EXPECT_EQ(read(inside.value(), t / "ws/m/a.sql"), "a");
  EXPECT_FALSE(open_judged_directory(t / "ws/m", &bounds).value().within);
  EXPECT_EQ(open_judged_directory(t / "missing", &bounds).error().message,
            os_error(ENOENT).message);
}

// Names that are not UTF-8: each ill-formed part (the longest start of a sequence that could still
// have been well formed, else one byte) becomes one U+FFFD.
TEST(DirectoryWalk, NamesThatAreNotUtf8) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string name;
    bool utf8;
    std::string lossy;
  };
  const std::vector<Case> cases = {
      {"orders", true, "orders"},
      {"caf\xC3\xA9_\xE2\x82\xAC_\xF0\x9F\x98\x80", true, "caf\xC3\xA9_\xE2\x82\xAC_\xF0\x9F\x98\x80"},
      {"h\xFF", false, "h" + r},
      {"\xE0\xA0x", false, r + "x"},           // a truncated three-byte sequence
      {"\xF0\x9F\x98", false, r},              // truncated at the end
      {"\xC0\xAF", false, r + r},              // overlong: no prefix is well formed
      {"\xED\xA0\x80", false, r + r + r},      // a surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
      {"\x80x\xBF", false, r + "x" + r},       // stray continuation bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lossy);
    EXPECT_EQ(is_utf8(c.name), c.utf8);
    EXPECT_EQ(lossy_name(fs::path(c.name)), c.lossy);
  }
}

// A single path met outside a walk (a file the editor names) is held to the same rule: where its
// links lead, judged by the part of it that exists.
TEST(DirectoryWalk, APathLiesWithinTheBoundsWhereItsLinksLead) {
  test_support::TempTree t;
  t.dir("ws/m");
  t.dir("ws/shared");
  t.dir("elsewhere");
  t.link("ws/m/in", "../shared");
  t.link("ws/m/out", (t / "elsewhere").string());
  const LinkBounds bounds = link_bounds({t / "ws"}, nullptr);
  const struct {
    std::string path;  // below the tree
    bool within;
  } cases[] = {
      {"ws/m/a.py", true},
      {"ws/m/in/a.py", true},
      {"ws/m/out/a.py", false},
      {"ws/m/gone/deeper/a.py", true},
      {"ws/m/out/gone/a.py", false},
      {"elsewhere", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(leads_within(bounds, t / c.path), c.within);
  }
  EXPECT_TRUE(leads_within(with_folder(bounds, t / "elsewhere"), t / "ws/m/out/a.py"));
  // A folder inside by name, reached through the link out, is judged like the link.
  EXPECT_FALSE(leads_within(with_folder(bounds, t / "ws/m/out"), t / "ws/m/out/a.py"));
  EXPECT_FALSE(leads_within(with_folder(bounds, t / "ws/m/out/gone"), t / "ws/m/out/a.py"));
}

}  // namespace
}  // namespace quilm::core
