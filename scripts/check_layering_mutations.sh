#!/usr/bin/env bash
# Breaks of the code map's rules that the architecture checks must refuse, one a row: a file
# written alone into an empty tree and checked there (cmake/check_layering.cmake over that tree
# only), a changed declaration checked over the whole tree, a dropped dependency fed to the
# link-level check (scripts/check_links.sh). Each row fails unless its check fails with the text
# the row names; the clean rows fail unless the check passes.
# usage: check_layering_mutations.sh <cmake> <check_layering.cmake> <src> <layering.cmake> <link manifest>
#                                    <c++ compiler> <ar>
set -uo pipefail
cmake=$1 checker=$2 src=$3 libraries=$4 manifest=$5 cxx=$6 ar=$7
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0 rows=0

# report <name> <expected text or PASS> <exit status> <output>
report() {
  rows=$((rows + 1))
  if [[ $2 == PASS ]]; then
    [[ $3 == 0 ]] && return
    echo "FAIL $1: the check refused a clean tree"
  elif [[ $3 != 0 && $4 == *"$2"* ]]; then
    return
  else
    echo "FAIL $1: the check did not refuse it with \"$2\" (exit $3)"
  fi
  echo "$4" | sed 's/^/    /'
  failures=$((failures + 1))
}

# source_row <name> <path under src/> <expected text or PASS> <source text>
source_row() {
  local tree=$tmp/$rows
  mkdir -p "$(dirname "$tree/$2")"
  printf '%s\n' "$4" >"$tree/$2"
  local out status
  out=$("$cmake" -DSRC="$tree" -DLIBRARIES="$libraries" -DPARTIAL=ON -P "$checker" 2>&1)
  status=$?
  report "$1" "$3" "$status" "$out"
}

source_row "include climbing into another folder" typing/x.cpp "does not declare quilm_checks" \
'#include "../checks/model_checks.hpp"'
source_row "include climbing out of src/" db/x.cpp "climbs out of src/" \
'#include "../../tools/lsp_client.hpp"'
source_row "namespace alias of std::filesystem" typing/x.cpp "file access outside" \
'namespace disk = std::filesystem;
bool present(const disk::path& p) { return disk::exists(p); }'
source_row "an alias of the alias" db/x.cpp "file access outside" \
'namespace fs = std::filesystem;
namespace disk = fs;
bool present(const disk::path& p) { return disk::is_symlink(p); }'
source_row "a stream spelt as its template" typing/x.cpp "file access outside" \
'std::basic_ifstream<char> in("quilm.yml");'
source_row "using-directive of std::filesystem" features/x.cpp "file access outside" \
'using namespace std::filesystem;
bool present(const path& p) { return exists(p); }'
source_row "using-declaration of a reader of core" features/x.cpp "reads the disk outside" \
'using core::read_file_utf8;
auto text(const std::filesystem::path& p) { return read_file_utf8(p); }'
source_row "a reader after a using-directive of core" checks/x.cpp "reads the disk outside" \
'using namespace quilm::core;
auto bytes(const std::filesystem::path& p) { return read_file_bytes(p); }'
source_row "POSIX stat" db/x.cpp "file access outside" \
'bool present(const char* p) { struct stat st; return ::stat(p, &st) == 0; }'
source_row "std::filesystem::canonical" features/x.cpp "file access outside" \
'auto real(const std::filesystem::path& p) { return std::filesystem::canonical(p); }'
source_row "a stream with <fstream> brought in by another header" typing/x.cpp "file access outside" \
'#include "core/file_io.hpp"
std::ifstream in("quilm.yml");'
source_row "a feature including the host" features/x.cpp "features never includes analysis/" \
'#include "analysis/analysis.hpp"'
source_row "a feature calling the host it was handed" features/x.cpp "features mentions AnalysisHost" \
'namespace quilm::analysis { class AnalysisHost; }
void f(quilm::analysis::AnalysisHost& host) { host.apply_change({}); }'
source_row "a feature counting the editor's lines over a section's own text" features/x.cpp \
  "features mentions db::line_index" \
'#include "db/file_lines.hpp"
auto at(const quilm::db::Database& db, quilm::db::SourceFile file, std::size_t offset) {
  return quilm::db::line_index(db, file)->protocol_position(offset, {});
}'
source_row "a header of another extension" db/x.ipp "nlohmann" \
'#include <nlohmann/json.hpp>'
source_row "the analysis entered beside its door" lsp/x.cpp "is entered through analysis/analysis.hpp only" \
'#include "analysis/workspace_load.hpp"'
source_row "the edge including what lies behind the host" lsp/x.cpp "is entered through analysis/analysis.hpp only" \
'#include "analysis/python_sync.hpp"'
source_row "the edge including a feature" lsp/x.cpp "does not declare quilm_features" \
'#include "features/rename.hpp"'
source_row "the edge including the Python runner" lsp/x.cpp "does not declare quilm_python" \
'#include "python/python_models.hpp"'
source_row "the edge including core's project lookups" lsp/x.cpp "does not declare quilm_core" \
'#include "core/project_discovery.hpp"'
source_row "the edge calling a helper of the analysis" lsp/x.cpp "lsp mentions analysis::owning_root" \
'auto root = analysis::owning_root(path, host->view().project_roots);'
source_row "the edge checking a new name with the features" lsp/x.cpp "lsp mentions features::is_valid_new_name" \
'if (!features::is_valid_new_name(params.new_name)) co_return nullptr;'
source_row "the edge deciding what a document is" lsp/x.cpp "lsp mentions analysis::document_kind" \
'const auto kind = quilm::analysis::document_kind(*path);'
source_row "the edge including the tests' conversions of the features' answers" lsp/x.cpp \
  "is entered through analysis/analysis.hpp only" \
'#include "analysis/analysis_testing.hpp"'
source_row "the edge catching the engine's cancellation" lsp/x.cpp "lsp mentions inc::Cancelled" \
'try { answer = run(); } catch (const quilm::inc::Cancelled&) { again = true; }'
source_row "the edge taking the write access by its type" lsp/x.cpp "lsp mentions inc::WriteAccess" \
'inc::WriteAccess access = co_await runtime::write_access(host->storage());'
source_row "the edge holding a feature's completion item" lsp/x.cpp \
  "lsp mentions features::CompletionItem" \
'for (const features::CompletionItem& item : list.items) items.push_back(item.label);'
source_row "the edge holding a diagnostic of the checks" lsp/x.cpp "lsp mentions typing::Diagnostic" \
'std::vector<typing::Diagnostic> found;'
source_row "the edge holding a Python run's result" lsp/x.cpp \
  "lsp mentions python::PythonModelsResult" \
'python::PythonModelsResult& result = ran.result;'
source_row "the server naming a feature's value" server/x.cpp "server mentions features::ModelFileMove" \
'std::optional<features::ModelFileMove> move;'
source_row "the edge probing the disk through core" lsp/x.cpp "lsp mentions core::with_folder" \
'auto within = core::with_folder(links, path.parent_path());'
source_row "clean: the edge through the door, the host and its light declarations" lsp/x.cpp PASS \
'#include "analysis/analysis.hpp"
#include "analysis/analysis_fwd.hpp"
#include "analysis/analysis_host.hpp"
auto kind = analysis::AnalysisHost::document_kind(*path);
// The engine cancels evaluations: inc::Cancelled
const auto access = co_await runtime::write_access(host->storage());
if (analysis::Analysis::interruption(error) == analysis::Interruption::TooDeep) throw;
for (const analysis::EditorCompletionItem& item : list->items) names.push_back(item.label);
auto refusal = analysis::Analysis::new_name_refusal(params.new_name);
const std::size_t limit = analysis::kPublishedDiagnosticsLimit;'
source_row "clean: a test of the edge converting the features' answers" lsp/tests/x_test.cpp PASS \
'#include "analysis/analysis_testing.hpp"
std::vector<typing::Diagnostic> found;'
source_row "clean: includes, paths and names that only look alike" features/x.cpp PASS \
'#include "checks/model_checks.hpp"
#include "features/hover.hpp"
namespace fs = std::filesystem;
// fs::exists(p) in a comment
RenameAnswer Analysis::rename(const fs::path& p) { return p.filename().string() + entry_status; }
bool statistics(const fs::path& p) { return p.has_stem(); }'

# A library declaring one it never includes, over the whole tree.
sed 's/lspfw:lspfw:runtime:/lspfw:lspfw:runtime,yaml:/' "$libraries" >"$tmp/over.cmake"
if ! grep -q 'runtime,yaml' "$tmp/over.cmake"; then
  echo "FAIL: the over-declaration row found no lspfw entry to change in $libraries"
  failures=$((failures + 1))
fi
out=$("$cmake" -DSRC="$src" -DLIBRARIES="$tmp/over.cmake" -P "$checker" 2>&1)
report "a declared library never included" "quilm_lspfw: declares quilm_yaml" $? "$out"

# The link-level check: the edge without the analysis it calls (nothing else it declares reaches it).
sed 's/^\(lsp|[^|]*|\)analysis,lspfw,runtime$/\1lspfw,runtime/' "$manifest" >"$tmp/links.txt"
if ! grep -q '^lsp|[^|]*|lspfw,runtime$' "$tmp/links.txt"; then
  echo "FAIL: the link row found no lsp entry to change in $manifest"
  failures=$((failures + 1))
fi
out=$(bash "$here/check_links.sh" "$tmp/links.txt" 2>&1)
report "a library using one it does not reach" "quilm_lsp uses" $? "$out"

# archive_row <library> <name> <expected text or PASS> <source text> [<header name> <header text>]:
# the source compiled alone into an archive that stands for quilm_<library> in an otherwise
# unchanged manifest, then the link-level check over it.
archive_row() {
  local lib=$1
  shift
  local dir=$tmp/link$rows
  mkdir -p "$dir"
  printf '%s\n' "$3" >"$dir/x.cpp"
  [[ $# -ge 5 ]] && printf '%s\n' "$5" >"$dir/$4"
  local out status
  if ! out=$("$cxx" -std=c++20 -O0 -c -I"$dir" "$dir/x.cpp" -o "$dir/x.o" 2>&1); then
    report "$1" "$2" 1 "the row did not compile: $out"
    return
  fi
  "$ar" rcs "$dir/libx.a" "$dir/x.o"
  sed "s#^$lib|[^|]*|#$lib|$dir/libx.a|#" "$manifest" >"$dir/manifest.txt"
  out=$(bash "$here/check_links.sh" "$dir/manifest.txt" 2>&1)
  status=$?
  report "$1" "$2" "$status" "$out"
}
# Standing for quilm_typing, a library that never touches the disk.
link_row() { archive_row typing "$@"; }
# Standing for quilm_lsp, the edge. The declarations spell the real ones, so the names the linker
# is asked for are theirs.
edge_row() { archive_row lsp "$@"; }

# Spellings of file access that a reading of the source misses; the linker's list of what the
# library needs names each of them.
refused="quilm_typing imports file access"
link_row "exists found by argument-dependent lookup" "$refused" \
'#include <filesystem>
bool present(const std::filesystem::path& p) { return exists(p); }'
link_row "a namespace alias declared in another header" "$refused" \
'#include "alias.hpp"
bool present(const disk::path& p) { return disk::is_regular_file(p); }' alias.hpp \
'#include <filesystem>
namespace disk = std::filesystem;'
link_row "open without ::" "$refused" \
'#include <fcntl.h>
int opened(const char* p) { return open(p, O_RDONLY); }'
link_row "std::rename" "$refused" \
'#include <cstdio>
int moved() { return std::rename("a.sql", "b.sql"); }'
link_row "an include split over lines" "$refused" \
'#include \
  <fstream>
bool readable() { std::ifstream in("quilm.yml"); return in.good(); }'
link_row "an include after a comment" "$refused" \
'/* reads the configuration */ #include <fstream>
bool readable() { std::ifstream in("quilm.yml"); return in.good(); }'
link_row "a call through a macro" "$refused" \
'#include <cstdio>
#define READ_FROM fopen
bool readable() { std::FILE* f = READ_FROM("quilm.yml", "r"); return f != nullptr; }'
link_row "a .hxx header" "$refused" \
'#include "reader.hxx"
bool readable() { return read_config(); }' reader.hxx \
'#include <fstream>
inline bool read_config() { std::ifstream in("quilm.yml"); return in.good(); }'
link_row "a directory listing" "$refused" \
'#include <filesystem>
int count(const std::filesystem::path& p) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(p)) n += entry.path().empty() ? 0 : 1;
  return n;
}'
link_row "clean: path arithmetic touches no file" PASS \
'#include <filesystem>
#include <functional>
std::size_t key(const std::filesystem::path& p) {
  return std::filesystem::hash_value(p.lexically_normal() / p.filename());
}'

past="quilm_lsp calls past its door"
edge_row "the edge calling a helper of the analysis, however it is named" "$past" \
'#include <filesystem>
#include <vector>
namespace quilm::analysis {
std::filesystem::path owning_root(const std::filesystem::path&, const std::vector<std::filesystem::path>&);
}
using namespace quilm::analysis;
std::filesystem::path root(const std::filesystem::path& p) { return owning_root(p, {}); }'
edge_row "the edge checking a new name with the features" "$past" \
'#include <string_view>
namespace quilm::features { bool is_valid_new_name(std::string_view name); }
bool valid(std::string_view name) { return quilm::features::is_valid_new_name(name); }'
edge_row "the edge asking the Python runner" "$past" \
'#include <filesystem>
namespace quilm::python {
struct PythonSqlModel;
std::filesystem::path python_model_path(const PythonSqlModel& model);
}
std::filesystem::path where(const quilm::python::PythonSqlModel& m) { return quilm::python::python_model_path(m); }'
edge_row "clean: the edge asking the host and the snapshot" PASS \
'#include <filesystem>
#include <optional>
#include <string>
namespace quilm::analysis {
enum class DocumentKind { SourcesFile, Python, Sql, Other };
class AnalysisHost { public: static DocumentKind document_kind(const std::filesystem::path& path); };
class Analysis { public: static std::optional<std::string> new_name_refusal(const std::string& new_name); };
}
bool sql(const std::filesystem::path& p) {
  return quilm::analysis::AnalysisHost::document_kind(p) == quilm::analysis::DocumentKind::Sql &&
         !quilm::analysis::Analysis::new_name_refusal("x");
}'

if ((failures > 0)); then
  echo "$failures of $rows rows let a break through"
  exit 1
fi
echo "$rows rows: every break refused, the clean tree passed"
