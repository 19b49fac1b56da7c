// The cache's digests, lookups and inserts, and its file under the project root.
#include "python/cache.hpp"

#include "base/tests/temp_tree.hpp"
#include "core/file_io.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <optional>
#include <functional>

namespace quilm::python {
namespace {

namespace fs = std::filesystem;
using quilm::test_support::TempTree;

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string("a\0b", 3)),
            "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

TEST(PythonCache, LookupNeedsBothDigestsAndInsertReplaces) {
  PythonModelCache cache;
  python_cache_insert(cache, "/p/a.py", "text1", "ctx1", {{"a", "SELECT 1", 2}});
  struct Case {
    fs::path file;
    std::string content;
    std::string context;
    bool found;
  };
  const std::vector<Case> cases = {
      {"/p/a.py", "text1", "ctx1", true},
      {"/p/./a.py", "text1", "ctx1", false},  // keyed by the path as given
      {"/p/a.py", "text2", "ctx1", false},
      {"/p/a.py", "text1", "ctx2", false},
      {"/p/b.py", "text1", "ctx1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(python_cache_lookup(cache, c.file, c.content, c.context) != nullptr, c.found)
        << c.file << " " << c.content << " " << c.context;
  }

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  python_cache_insert(cache, "/p/a.py", "text2", "ctx2", {{"b", "SELECT 2", 0}});
  ASSERT_EQ(cache.entries.size(), 1u);
  const CacheEntry& entry = cache.entries.at("/p/a.py");
  EXPECT_EQ(entry.models, (std::vector<CachedModel>{{"b", "SELECT 2", 0}}));
  EXPECT_EQ(python_cache_lookup(cache, "/p/a.py", "text1", "ctx1"), nullptr);
  EXPECT_EQ(python_cache_lookup(cache, "/p/a.py", "text2", "ctx2"), &entry);
  EXPECT_NEAR(static_cast<double>(entry.timestamp), static_cast<double>(now), 5.0);
}

TEST(PythonCacheFile, SavedThroughARenameAndLoadedBack) {
  TempTree project;
  EXPECT_EQ(load_python_cache(project.root()), PythonModelCache{});  // no `.quilm` yet

  save_python_cache(PythonModelCache{}, project.root());
  const fs::path file = project / ".quilm/python_cache.json";
  EXPECT_EQ(python_cache_file(project.root()), file);
  EXPECT_EQ(core::read_file_utf8(file).value(), "{\n  \"entries\": {}\n}");

  PythonModelCache cache;
  python_cache_insert(cache, project / "models/gen.py", "c", "x", {{"orders", "SELECT 1", 4}});
  save_python_cache(cache, project.root());
  EXPECT_EQ(load_python_cache(project.root()), cache);
  // Nothing but the cache file is left in the directory.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(project / ".quilm")) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{file});

  // A cache that cannot be written leaves the old file as it was.
  PythonModelCache unwritable;
  python_cache_insert(unwritable, project / "\xFF.py", "c", "x", {});
  save_python_cache(unwritable, project.root());
  EXPECT_EQ(load_python_cache(project.root()), cache);
}

// Links planted in the project never lead the write out of it: a `.quilm` that is a link (to a
// folder or to nothing) gets no file, and a link in the cache file's place is replaced, not
// written through.
TEST(PythonCacheFile, NeverWrittenThroughALink) {
  PythonModelCache cache;
  python_cache_insert(cache, "/p/models/gen.py", "c", "x", {{"orders", "SELECT 1", 4}});
  {
    TempTree w;
    const fs::path away = w.dir("away");
    w.link("p/.quilm", away.string());
    w.link("q/.quilm", (w / "nowhere").string());
    save_python_cache(cache, w / "p");
    save_python_cache(cache, w / "q");
    EXPECT_TRUE(fs::is_empty(away));
    EXPECT_FALSE(fs::exists(w / "nowhere"));
    EXPECT_TRUE(fs::is_symlink(w / "p/.quilm"));
  }
  TempTree w;
  const fs::path away = w.file("away.json", "mine");
  w.link("p/.quilm/python_cache.json", away.string());
  save_python_cache(cache, w / "p");
  EXPECT_EQ(core::read_file_utf8(away).value(), "mine");
  EXPECT_FALSE(fs::is_symlink(w / "p/.quilm/python_cache.json"));
  EXPECT_EQ(load_python_cache(w / "p"), cache);
}

TEST(PythonCacheFile, AnUnusableFileLoadsAsAnEmptyCache) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not JSON", "entries"},
      {"not UTF-8", "{\"entries\":{\"/a\xFF.py\":{}}}"},
      {"an entry without timestamp",
       R"({"entries":{"/a.py":{"content_hash":"h","context_hash":"c","models":[]},)"
       R"("/b.py":{"content_hash":"h","context_hash":"c","models":[],"timestamp":1}}})"},
  };
  for (const auto& [name, text] : cases) {
    TempTree project;
    project.file(".quilm/python_cache.json", text);
    EXPECT_EQ(load_python_cache(project.root()), PythonModelCache{}) << name;
  }
  TempTree project;
  project.dir(".quilm/python_cache.json");  // a directory where the file should be
  EXPECT_EQ(load_python_cache(project.root()), PythonModelCache{});
}

// Why a file there was not read is told; a missing file is no fault. A file over the size cap
// (sparse here) is not read at all.
TEST(PythonCacheFile, AFileThatIsNotReadSaysWhy) {
  const std::string too_large = "File too large: 2147483648 bytes, over the limit of " +
                                std::to_string(core::kMaxFileBytes);
  struct Case {
    const char* name;
    std::function<void(const TempTree&)> make;
    std::optional<std::string> unread;
  };
  const std::vector<Case> cases = {
      {"missing", [](const TempTree&) {}, std::nullopt},
      {"over the size cap",
       [](const TempTree& t) {
         fs::resize_file(t.file(".quilm/python_cache.json"), std::uintmax_t{2} << 30);
       },
       too_large},
      {"a directory", [](const TempTree& t) { t.dir(".quilm/python_cache.json"); },
       core::os_error(EISDIR).message},
  };
  for (const Case& c : cases) {
    TempTree project;
    c.make(project);
    std::optional<std::string> unread;
    EXPECT_EQ(load_python_cache(project.root(), &unread), PythonModelCache{}) << c.name;
    EXPECT_EQ(unread, c.unread) << c.name;
  }
}

// A cache file linked out of the project is not read, however good its content; the entries of
// model files that are gone are dropped before a save, those of files still there are kept.
TEST(PythonCacheFile, ALinkOutIsNotReadAndEntriesOfGoneFilesAreDropped) {
  TempTree w;
  const fs::path here = w.file("p/models/here.py", "");
  PythonModelCache cache;
  python_cache_insert(cache, here, "c", "x", {{"here", "SELECT 1", 0}});
  python_cache_insert(cache, w / "p/models/gone.py", "c", "x", {{"gone", "SELECT 1", 0}});
  python_cache_insert(cache, w / "p/models/no_dir/gone.py", "c", "x", {});
  save_python_cache(cache, w.dir("away"));
  w.link("p/.quilm/python_cache.json", (w / "away/.quilm/python_cache.json").string());
  ASSERT_EQ(load_python_cache(w / "away"), cache);
  std::optional<std::string> unread;
  EXPECT_EQ(load_python_cache(w / "p", &unread), PythonModelCache{});
  EXPECT_EQ(unread, std::nullopt);

  drop_entries_of_missing_files(cache);
  ASSERT_EQ(cache.entries.size(), 1u);
  EXPECT_TRUE(cache.entries.contains(here));
}

}  // namespace
}  // namespace quilm::python
