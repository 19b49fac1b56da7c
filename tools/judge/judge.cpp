// quilm-judge: judges a change to the checks by what it does to whole projects.
//
//   quilm-judge check [--rewrites LIST] [--generate N] [--seed S] [ROOT...]
//       Rewrites every project's SQL in ways that keep its meaning (quilm-judge --list names them)
//       and reports each diagnostic and each model column that the rewrite changed. Exit 1 when
//       any did.
//   quilm-judge dump [--generate N] [--seed S] [ROOT...]
//       Prints every diagnostic and every model's columns in a stable text, to diff two builds.
//   quilm-judge generate [--generate N] [--seed S] DIR
//       Writes the generated project to DIR.
//
// With --generate N, a generated project of about N models (seed S, 1 unless given) is judged
// too, from a temporary directory.
#include "analysis/analysis_host.hpp"
#include "base/line_index.hpp"
#include "checks/checks.hpp"
#include "checks/model_schemas.hpp"
#include "core/file_io.hpp"
#include "core/metadata.hpp"
#include "judge/generate.hpp"
#include "judge/rewrites.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace quilm::judge {
namespace {

namespace fs = std::filesystem;
using typing::Diagnostic;

// Column equality compares name and type text, which is how compare tells changed schemas apart.
struct Column {
  std::string name;
  std::string type;  // "?" when none is known
  friend bool operator==(const Column&, const Column&) = default;
};

// What the analysis says of one registered path (a file's or a section's).
struct PathReport {
  // Used by dump and compare to turn the diagnostics' byte ranges into lines and characters.
  std::shared_ptr<const std::string> text;  // as registered
  std::vector<Diagnostic> diagnostics;
  // Set only for model paths; complete carries the schema's own flag, printed as open when false.
  std::optional<std::vector<Column>> columns;  // a model's
  bool complete = true;
};

struct ProjectReport {
  std::map<std::string, PathReport> paths;  // by path below the root
  std::size_t models = 0;
  std::size_t diagnostics = 0;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// "?" for an unknown type, else the SQL spelling with " NOT NULL" for a non-nullable one, such as
// "INTEGER NOT NULL".
std::string type_text(const std::optional<typing::ExprType>& type) {
  if (!type) return "?";
  return type->ty.to_sql_string() + (type->nullable ? "" : " NOT NULL");
}

// A model path lies under a models/ directory and is either a .sql file or a section, written
// file::name: src/models/daily.sql::sec_daily counts, src/functions/flags.sql does not.
bool is_model_path(const std::string& relative) {
  return relative.find("models/") != std::string::npos &&
         (relative.ends_with(".sql") || relative.find("::") != std::string::npos);
}

// Loads the whole workspace in a fresh host, then reports each of its files by path relative to
// root. Load errors are printed but do not stop the report; without a workspace the report is
// empty, and paths not under root keep their full form.
ProjectReport analyse(const fs::path& root) {
  analysis::AnalysisHost host;
  const analysis::ChangeOutcome loaded =
      host.apply_change(host.prepare(analysis::WorkspaceFolders{.folders = {root}}).read());
  if (loaded.report) {
    for (const std::string& error : loaded.report->errors) std::cerr << "load: " << error << '\n';
  }
  const db::Database& db = host.database();
  ProjectReport report;
  const std::optional<db::Workspace> workspace = db.workspace();
  if (!workspace) return report;
  const std::string prefix = root.string() + "/";
  for (const db::SourceFile file : *db.files(*workspace)) {
    const std::string path = db.path(file)->string();
    const std::string relative = path.starts_with(prefix) ? path.substr(prefix.size()) : path;
    PathReport& entry = report.paths[relative];
    entry.text = db.text(file);
    entry.diagnostics = checks::file_diagnostics(db, path);
    report.diagnostics += entry.diagnostics.size();
    if (!is_model_path(relative)) continue;
    ++report.models;
    const auto schema = checks::resolved_model_schema(db, file, *workspace);
    std::vector<Column> columns;
    for (const checks::ResolvedColumn column : schema->columns)
      columns.push_back({std::string(column.name()), type_text(column.type())});
    entry.columns = std::move(columns);
    entry.complete = schema->complete;
  }
  return report;
}

std::string severity_text(typing::Severity severity) {
  switch (severity) {
    case typing::Severity::Error: return "error";
    case typing::Severity::Warning: return "warning";
    case typing::Severity::Information: return "info";
    case typing::Severity::Hint: return "hint";
  }
  return "?";
}

// One line per diagnostic, in one-based positions: an error ranging from (0, 4) to (0, 9) prints
// 1:5-1:10 error, then the code name or -, then the message. compare matches diagnostics by this
// exact text.
std::string diagnostic_line(const LineColRange& range, const Diagnostic& d,
                            const std::string& message) {
  std::ostringstream out;
  out << range.start.line + 1 << ':' << range.start.character + 1 << '-' << range.end.line + 1
      << ':' << range.end.character + 1 << ' ' << severity_text(d.severity) << ' '
      << typing::diagnostic_code_name(d.code).value_or("-") << ": " << message;
  return out.str();
}

// Columns a INTEGER and b VARCHAR give "columns: a INTEGER, b VARCHAR"; the trailing comma is
// dropped, and an empty list leaves "columns:". Callers check that columns is set first.
std::string columns_line(const PathReport& entry) {
  std::string out = entry.complete ? "columns:" : "columns (open):";
  for (const Column& column : *entry.columns) out += " " + column.name + " " + column.type + ",";
  if (!entry.columns->empty()) out.pop_back();
  return out;
}

// A diagnostic's bytes as lines and characters of the path's text.
LineColRange line_cols(const LineIndex& lines, const Diagnostic& d) {
  return lines.range(d.range.start, d.range.end);
}

// Paths come out in map order, so two builds print in the same order and diff line by line; paths
// with no diagnostics and no columns are left out.
void dump(const ProjectReport& report, std::ostream& out) {
  for (const auto& [path, entry] : report.paths) {
    if (entry.diagnostics.empty() && !entry.columns) continue;
    out << path << '\n';
    if (entry.columns) out << "  " << columns_line(entry) << '\n';
    const LineIndex lines(*entry.text);
    for (const Diagnostic& d : entry.diagnostics)
      out << "  " << diagnostic_line(line_cols(lines, d), d, d.message) << '\n';
  }
}

// ---- Rewritten copies ----

struct RewrittenFile {
  std::string before;
  std::string after;
  // The edits and names rewrite_sql produced, used to carry the old offsets and messages into the
  // rewritten text.
  FileRewrite rewrite;
};

struct RewrittenProject {
  fs::path root;
  std::map<std::string, RewrittenFile> files;  // by path below the root, the rewritten ones
  std::size_t edits = 0;
};

// Copies the whole project to copy, replacing any earlier copy, and rewrites its .sql files in
// place in path order, passing one fresh counter to every file's rewrite in that fixed order.
// Files left without edits are neither written nor recorded, so compare treats them as untouched.
RewrittenProject rewrite_project(const fs::path& root, const fs::path& copy, RewriteKind kind) {
  fs::remove_all(copy);
  fs::create_directories(copy.parent_path());
  fs::copy(root, copy, fs::copy_options::recursive);
  RewrittenProject out{copy, {}, 0};
  std::size_t fresh = 0;
  std::vector<fs::path> sql;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(copy)) {
    if (entry.is_regular_file() && entry.path().extension() == ".sql") sql.push_back(entry.path());
  }
  std::sort(sql.begin(), sql.end());
  for (const fs::path& path : sql) {
    RewrittenFile file;
    file.before = read_text(path);
    file.rewrite = rewrite_sql(file.before, kind, fresh);
    if (file.rewrite.edits.empty()) continue;
    file.after = apply_edits(file.before, file.rewrite.edits);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file.after;
    out.edits += file.rewrite.edits.size();
    out.files[fs::relative(path, copy).string()] = std::move(file);
  }
  return out;
}

// Where a registered path's text starts in its file: a section's body, else 0.
std::size_t body_start(const std::string& relative, const std::string& host_text) {
  // A section path is file::name; its body_start comes from parsing the host file's sections. A
  // plain file, a file without sections, or a name not found gives 0.
  const std::size_t cut = relative.find("::");
  if (cut == std::string::npos) return 0;
  const std::string name = relative.substr(cut + 2);
  const core::MetadataBlock block = core::parse_multi_model_sections(host_text);
  if (const auto* multi = std::get_if<core::MetadataBlock::Multi>(&block.value)) {
    for (const core::ModelSection& section : multi->sections) {
      if (section.metadata.name == name) return section.body_start;
    }
  }
  return 0;
}

// The diagnostics of a path before the rewrite, as the rewrite should have left them.
std::vector<std::string> expected_lines(const std::string& relative, const PathReport& before,
                                        const PathReport& after, const RewrittenFile* file) {
  std::vector<std::string> lines;
  const LineIndex lines_before(*before.text);
  // A path whose file was not rewritten must keep its diagnostics exactly.
  if (!file) {
    for (const Diagnostic& d : before.diagnostics)
      lines.push_back(diagnostic_line(line_cols(lines_before, d), d, d.message));
    return lines;
  }
  // Diagnostic ranges count from the start of the registered text, so a section's offsets go to
  // file offsets, through the edits, and back. A diagnostic at 10 in a section whose body starts
  // at 100 is looked up at 110; if that maps to 114 and the rewritten body starts at 104, it is
  // expected at 10 again.
  const std::size_t from_before = body_start(relative, file->before);
  const std::size_t from_after = body_start(relative, file->after);
  const LineIndex lines_after(*after.text);
  for (const Diagnostic& d : before.diagnostics) {
    const std::size_t start = std::size_t{d.range.start} + from_before;
    const std::size_t end = std::size_t{d.range.end} + from_before;
    const std::size_t new_start = map_start(file->rewrite, start) - from_after;
    // An empty range stays empty, mapped by its start only.
    const std::size_t new_end =
        start == end ? new_start : map_end(file->rewrite, end) - from_after;
    const LineColRange range{lines_after.position(new_start), lines_after.position(new_end)};
    // The message goes through rename_in_message with the rewrite's names and the diagnostic's
    // file offset before it is compared.
    lines.push_back(diagnostic_line(range, d, rename_in_message(d.message, file->rewrite.names, start)));
  }
  return lines;
}

// The columns' types without their NOT NULL, for a rewrite that may lose it.
std::vector<Column> without_nullability(std::vector<Column> columns) {
  // Strips a trailing " NOT NULL": "INTEGER NOT NULL" becomes "INTEGER". The columns are taken by
  // value, so the caller's list is untouched.
  static const std::string_view kNotNull = " NOT NULL";
  for (Column& column : columns) {
    if (column.type.ends_with(kNotNull)) column.type.resize(column.type.size() - kNotNull.size());
  }
  return columns;
}

// Prints what differs; gives the number of differing paths.
std::size_t compare(const ProjectReport& before, const ProjectReport& after,
                    const RewrittenProject& rewritten, bool keeps_nullability,
                    std::ostream& out) {
  // Only paths present before the rewrite are visited, each matched by relative path; a section
  // looks up its file's rewrite by the part before ::.
  std::size_t differing = 0;
  for (const auto& [relative, entry] : before.paths) {
    const auto found = after.paths.find(relative);
    if (found == after.paths.end()) {
      out << "  " << relative << ": gone after the rewrite\n";
      ++differing;
      continue;
    }
    const std::string host = relative.substr(0, relative.find("::"));
    const auto file = rewritten.files.find(host);
    const RewrittenFile* rewrite = file == rewritten.files.end() ? nullptr : &file->second;
    std::vector<std::string> expected = expected_lines(relative, entry, found->second, rewrite);
    std::vector<std::string> got;
    const LineIndex lines_after(*found->second.text);
    for (const Diagnostic& d : found->second.diagnostics)
      got.push_back(diagnostic_line(line_cols(lines_after, d), d, d.message));
    // Sorting lets set_difference compare the lines as multisets: a line expected twice and found
    // once is reported once as vanished.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    std::vector<std::string> vanished, appeared;
    std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(),
                        std::back_inserter(vanished));
    std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(),
                        std::back_inserter(appeared));
    // Columns are compared only when both reports have them; a change of completeness always
    // counts, and NOT NULL is ignored for rewrites that do not keep nullability.
    const bool columns_differ =
        entry.columns && found->second.columns &&
        (entry.complete != found->second.complete ||
         (keeps_nullability ? *entry.columns != *found->second.columns
                            : without_nullability(*entry.columns) !=
                                  without_nullability(*found->second.columns)));
    if (vanished.empty() && appeared.empty() && !columns_differ) continue;
    ++differing;
    out << "  " << relative << '\n';
    for (const std::string& line : vanished) out << "    - " << line << '\n';
    for (const std::string& line : appeared) out << "    + " << line << '\n';
    if (columns_differ) {
      out << "    - " << columns_line(entry) << '\n';
      out << "    + " << columns_line(found->second) << '\n';
    }
  }
  return differing;
}

// ---- Command line ----

struct Options {
  std::string command;
  std::vector<fs::path> roots;
  // 0 means no generated project is judged, while the generate command then writes 100 models.
  std::size_t generate = 0;
  std::uint32_t seed = 1;
  std::vector<RewriteKind> rewrites;
};

int usage() {
  std::cerr << "usage: quilm-judge check|dump|generate [--rewrites a,b] [--generate N] "
               "[--seed S] [ROOT...]\nrewrites:";
  for (const RewriteInfo& info : rewrite_kinds()) std::cerr << "\n  " << info.name << ": " << info.what;
  std::cerr << '\n';
  return 2;
}

// An unknown flag, a flag missing its value (it then falls to the -- branch) or an unknown rewrite
// name makes the options invalid, which main answers with the usage text. The command itself is
// checked in run.
std::optional<Options> parse_options(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Options options;
  options.command = argv[1];
  for (const RewriteInfo& info : rewrite_kinds()) options.rewrites.push_back(info.kind);
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--generate" && has_value) {
      options.generate = std::stoul(argv[++i]);
    } else if (arg == "--seed" && has_value) {
      options.seed = static_cast<std::uint32_t>(std::stoul(argv[++i]));
    } else if (arg == "--rewrites" && has_value) {
      options.rewrites.clear();
      std::stringstream list(argv[++i]);
      for (std::string name; std::getline(list, name, ',');) {
        const auto& kinds = rewrite_kinds();
        const auto found = std::find_if(kinds.begin(), kinds.end(),
                                        [&](const RewriteInfo& info) { return info.name == name; });
        if (found == kinds.end()) return std::nullopt;
        options.rewrites.push_back(found->kind);
      }
    } else if (arg.starts_with("--")) {
      return std::nullopt;
    } else {
      options.roots.push_back(arg);
    }
  }
  return options;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run(const Options& options) {
  // The scratch directory is named by process id, and Cleanup removes it on every return and on
  // exceptions, ignoring errors.
  const fs::path scratch =
      fs::temp_directory_path() / ("quilm-judge-" + std::to_string(::getpid()));
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{scratch};
  std::vector<fs::path> roots;
  if (options.command == "generate") {
    // generate writes to the named directory itself, not to scratch, and needs exactly one.
    if (options.roots.size() != 1) return usage();
    generate_project(options.roots.front(), options.generate ? options.generate : 100, options.seed);
    return 0;
  }
  for (const fs::path& root : options.roots) roots.push_back(fs::weakly_canonical(root));
  if (options.generate) {
    const fs::path generated = scratch / "generated";
    generate_project(generated, options.generate, options.seed);
    roots.push_back(fs::weakly_canonical(generated));
  }
  if (roots.empty()) return usage();
  if (options.command == "dump") {
    for (const fs::path& root : roots) {
      if (roots.size() > 1) std::cout << "## " << root.filename().string() << '\n';
      dump(analyse(root), std::cout);
    }
    return 0;
  }
  if (options.command != "check") return usage();
  std::size_t differing = 0;
  for (const fs::path& root : roots) {
    const auto start = std::chrono::steady_clock::now();
    const ProjectReport before = analyse(root);
    std::cout << "== " << root.string() << ": " << before.paths.size() << " paths, " << before.models
              << " models, " << before.diagnostics << " diagnostics (" << seconds_since(start)
              << " s)\n";
    // An empty report stops the run through main with status 2.
    if (before.paths.empty()) throw std::runtime_error("no file of " + root.string() + " loaded");
    for (const RewriteKind kind : options.rewrites) {
      const RewriteInfo& info = *std::find_if(
          rewrite_kinds().begin(), rewrite_kinds().end(),
          [&](const RewriteInfo& i) { return i.kind == kind; });
      const auto rewrite_start = std::chrono::steady_clock::now();
      // Each kind starts from a fresh copy of the original root, so rewrites never stack; before
      // is analysed once per root and reused for every kind.
      const RewrittenProject rewritten = rewrite_project(root, scratch / "rewritten", kind);
      const ProjectReport after = analyse(fs::weakly_canonical(rewritten.root));
      std::ostringstream found;
      const std::size_t paths = compare(before, after, rewritten, info.keeps_nullability, found);
      differing += paths;
      std::cout << "-- " << info.name << " (" << info.what << "): " << rewritten.edits
                << " edits in " << rewritten.files.size() << " files, " << paths
                << " paths differ (" << seconds_since(rewrite_start) << " s)\n"
                << found.str();
    }
  }
  // differing sums paths over every root and kind, so one path changed by two kinds counts twice.
  std::cout << (differing ? "FAILED: " : "ok: ") << differing << " paths differ in all\n";
  return differing ? 1 : 0;
}

}  // namespace
}  // namespace quilm::judge

int main(int argc, char** argv) {
  const std::optional<quilm::judge::Options> options = quilm::judge::parse_options(argc, argv);
  if (!options) return quilm::judge::usage();
  // An exception from run prints its message with the program's name and gives status 2, beside 1
  // for differences and 0 for none.
  try {
    return quilm::judge::run(*options);
  } catch (const std::exception& error) {
    std::cerr << "quilm-judge: " << error.what() << '\n';
    return 2;
  }
}
