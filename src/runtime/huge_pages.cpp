#include "runtime/huge_pages.hpp"

#include <cstdlib>
#include <string>
#include <sys/auxv.h>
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
  if (::setenv(kCallerTunables, saved.c_str(), 1) != 0 ||
      ::setenv(kTunables, wanted.c_str(), 1) != 0) {
    set_caller_tunables(saved);
    return;
  }
  // By the name it was started by, not /proc/self/exe, whose name the process would take ("exe"
  // in the editor's and the user's process lists). A program deleted since is not started again.
  const auto* program = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (program != nullptr) ::execv(program, argv);
  set_caller_tunables(saved);
}

}  // namespace quilm::runtime
