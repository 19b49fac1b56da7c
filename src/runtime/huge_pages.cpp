#include "runtime/huge_pages.hpp"

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quilm::runtime {
namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kHugePages = "glibc.malloc.hugetlb";
// Set only across the second start: the caller's tunables after a '=', or "-" when it set none.
constexpr const char* kCallerTunables = "QUILM_CALLER_GLIBC_TUNABLES";

void set_caller_tunables(const std::string& saved) {
  if (saved.starts_with('=')) {
    ::setenv(kTunables, saved.c_str() + 1, 1);
  } else {
    ::unsetenv(kTunables);
  }
  ::unsetenv(kCallerTunables);
}

// The path of this process's program, while it still names the file the process runs.
std::optional<std::string> own_program() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return std::nullopt;
  path.resize(static_cast<std::size_t>(length));
  struct stat named {}, running {};
  if (::stat(path.c_str(), &named) != 0 || ::stat("/proc/self/exe", &running) != 0 ||
      named.st_dev != running.st_dev || named.st_ino != running.st_ino)
    return std::nullopt;
  return path;
}

}  // namespace

void start_with_huge_pages(char** argv) {
  if (const char* saved = std::getenv(kCallerTunables)) {
    set_caller_tunables(saved);
    return;
  }
  const char* caller = std::getenv(kTunables);
  const std::string tunables = caller != nullptr ? caller : "";
  if (tunables.find(kHugePages) != std::string::npos || argv == nullptr || argv[0] == nullptr)
    return;
  const std::string saved = caller != nullptr ? "=" + tunables : "-";
  const std::string wanted = (tunables.empty() ? "" : tunables + ":") + kHugePages + "=1";
  if (::setenv(kCallerTunables, saved.c_str(), 1) != 0 || ::setenv(kTunables, wanted.c_str(), 1) != 0) {
    set_caller_tunables(saved);
    return;
  }
  // By the program's own path, not /proc/self/exe, whose name the process would take ("exe" in
  // the editor's and the user's process lists). A program deleted or replaced since it started
  // is not started again.
  const std::optional<std::string> program = own_program();
  if (program) ::execv(program->c_str(), argv);
  set_caller_tunables(saved);
}

}  // namespace quilm::runtime
