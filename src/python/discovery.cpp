/*
 * Locates what a Python model run needs and reads model-file text. No state is kept between calls:
 * each lookup consults the environment or the file system anew, the interpreter search may start
 * processes bounded by python_timeout, and the SDK search probes directories. The decorator and
 * traceback helpers share text_lines for splitting.
 */
#include "python/discovery.hpp"

#include "base/text.hpp"
#include "core/dir_walk.hpp"
#include "python/process.hpp"

#include <charconv>
#include <cstdlib>
#include <system_error>
#include <variant>

namespace quilm::python {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kDefaultTimeout{30000};
constexpr std::size_t kSdkCandidates = 5;  // the project root and its four nearest ancestors

// An environment variable that is set and valid UTF-8.
std::optional<std::string> unicode_env(const char* name) {
  // A variable holding bytes that are not UTF-8 is treated as unset.
  const char* value = std::getenv(name);
  if (value == nullptr || !core::is_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool is_existing_directory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool answers_version(const std::string& program) {
  ProcessRequest probe{program, {"--version"}, {}, {}, python_timeout()};
  // Any outcome other than ProcessFinished with status 0 counts as no answer.
  const ProcessOutcome outcome = run_process(probe);
  const auto* finished = std::get_if<ProcessFinished>(&outcome);
  return finished != nullptr && finished->exit_status == 0;
}

bool is_decorator_line(std::string_view line) {
  const std::string_view trimmed = trim_unicode(line);
  // Matches "@model" alone or with arguments; "@models" or "@model.x" do not match.
  return trimmed == "@model" || trimmed.starts_with("@model(");
}

// A decimal u32 with an optional leading "+"; none for anything else.
std::optional<std::uint32_t> read_u32(std::string_view text) {
  // from_chars takes no '+', so it is stripped here; '-', overflow or trailing text give none,
  // e.g. "+12" is 12 and "12," none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::chrono::milliseconds python_timeout() {
  const char* value = std::getenv("QUILM_PYTHON_TIMEOUT_MS");
  if (value == nullptr) return kDefaultTimeout;
  const std::string_view text(value);
  std::int64_t ms = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // The whole value must be a positive integer, so "1500ms", "0" or "-5" fall back to the default.
  if (error != std::errc() || end != text.data() + text.size() || ms <= 0) return kDefaultTimeout;
  return std::chrono::milliseconds(ms);
}

std::optional<std::string> find_python_interpreter() {
  // A configured interpreter is returned without being run.
  if (std::optional<std::string> configured = unicode_env("QUILM_PYTHON")) return configured;
  for (const char* candidate : {"python3", "python"}) {
    if (answers_version(candidate)) return std::string(candidate);
  }
  return std::nullopt;
}

std::optional<fs::path> find_python_sdk(const fs::path& project_root) {
  if (std::optional<std::string> configured = unicode_env("QUILM_PYTHON_SDK")) {
    // A configured SDK without a quilm directory is ignored and the search below runs.
    if (is_existing_directory(fs::path(*configured) / "quilm")) return fs::path(*configured);
  }
  fs::path candidate = project_root;
  for (std::size_t i = 0; i < kSdkCandidates; ++i) {
    if (is_existing_directory(candidate / "python" / "quilm")) return candidate / "python";
    fs::path parent = candidate.parent_path();
    // Stops at a filesystem root, whose parent is itself, or at the top of a relative path, whose
    // parent is empty; from /a/b/c/d/e/f it tries that directory up to /a/b.
    if (parent.empty() || parent == candidate) break;
    candidate = std::move(parent);
  }
  return std::nullopt;
}

std::string python_path_env(const fs::path& sdk, const fs::path& model_file) {
  std::vector<std::string> entries = {sdk.native()};
  if (model_file.has_parent_path()) entries.push_back(model_file.parent_path().native());
  if (std::optional<std::string> inherited = unicode_env("PYTHONPATH")) {
    std::string_view rest = *inherited;
    for (;;) {
      // Splitting keeps empty pieces, so "a::b" yields "a", "" and "b".
      const std::size_t colon = rest.find(':');
      entries.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A list cannot carry an entry holding its own separator.
    if (entries[i].find(':') != std::string::npos) return sdk.native();
    if (i > 0) joined += ':';
    joined += entries[i];
  }
  return joined;
}

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A final carriage return is dropped even without a line feed after it, e.g. "a\r\nb\r" gives
    // "a" and "b".
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool has_model_decorator(std::string_view text) {
  for (std::string_view line : text_lines(text)) {
    if (is_decorator_line(line)) return true;
  }
  return false;
}

std::map<std::string, std::uint32_t> model_decorator_lines(std::string_view text) {
  const std::vector<std::string_view> lines = text_lines(text);
  std::map<std::string, std::uint32_t> found;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (!is_decorator_line(lines[i])) {
      ++i;
      continue;
    }
    std::size_t next = i + 1;
    while (next < lines.size() && trim_unicode(lines[next]).empty()) ++next;
    // A decorator followed only by blank lines ends the scan.
    if (next == lines.size()) break;
    const std::string_view definition = trim_unicode(lines[next]);
    // Only a plain def after the blank lines counts; another decorator or "async def" there leaves
    // the name unrecorded, and the scan resumes past that line.
    if (definition.starts_with("def ")) {
      std::string_view name = definition.substr(4);
      // The name runs to the first '(' and is trimmed, so "def  orders (x):" records "orders".
      name = trim_unicode(name.substr(0, name.find('(')));
      found[std::string(name)] = static_cast<std::uint32_t>(i);
    }
    i = next + 1;
  }
  return found;
}

std::optional<std::uint32_t> traceback_error_line(std::string_view stderr_text) {
  std::optional<std::uint32_t> last;
  for (std::string_view line : text_lines(stderr_text)) {
    if (!trim_unicode(line).starts_with("File ")) continue;
    constexpr std::string_view marker = ", line ";
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos) continue;
    std::string_view number = line.substr(at + marker.size());
    number = number.substr(0, number.find_first_of("\n ,"));
    if (std::optional<std::uint32_t> value = read_u32(number)) last = value;
  }
  return last;
}

}  // namespace quilm::python
