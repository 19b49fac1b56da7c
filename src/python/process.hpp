// Running a child process to its end: started by argv (never through a shell) with the server's
// environment plus a few overrides, its standard input written while its standard output and error
// are drained together, and killed when it outlives its deadline. Blocks the calling thread; for
// the blocking pool or a load that waits anyway.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quilm::python {

struct ProcessRequest {
  // A name without "/" is looked up on the executable search path; otherwise a path.
  std::string program;
  std::vector<std::string> args;  // after the program's own name
  // Set in the child's copy of the server's environment, replacing any value of the same name.
  std::vector<std::pair<std::string, std::string>> environment;
  // Written whole to the child's standard input, which is then closed.
  std::string input;
  std::chrono::milliseconds timeout{30000};
  // The most of its standard output taken: past it the child is killed (ProcessOutputTooLarge),
  // so a child printing without end costs no more memory than this.
  std::size_t max_output_bytes = SIZE_MAX;
  // When set, the bytes the child finds open as its descriptor 3 (`kHandedFilePath`): a sealed copy
  // in memory, so that what it reads is these very bytes whatever happens on disk meanwhile.
  std::optional<std::string_view> handed_file = std::nullopt;
};

// The child ended by itself (or was killed by someone else) before its deadline.
// The most of a child's standard error kept: its end, where a traceback ends. A child writing
// megabytes there would otherwise cost that much memory and one log message of that size.
inline constexpr std::size_t kMaxErrorOutputBytes = 64 * 1024;

struct ProcessFinished {
  std::optional<int> exit_status;  // none when a signal ended it
  std::string out;
  std::string err;  // the last kMaxErrorOutputBytes at most
  std::size_t err_cut = 0;  // the bytes of standard error before `err` that were dropped
  bool operator==(const ProcessFinished&) const = default;
};

// The child could not be started, or waiting for it or reading its output failed; the system's
// text ("No such file or directory (os error 2)").
struct ProcessFailed {
  std::string message;
  bool operator==(const ProcessFailed&) const = default;
};

// The deadline passed: the child and its process group were killed and the child reaped.
struct ProcessTimedOut {
  bool operator==(const ProcessTimedOut&) const = default;
};

// The standard output grew past `max_output_bytes`: the child and its group were killed and the
// child reaped.
struct ProcessOutputTooLarge {
  std::size_t limit = 0;
  bool operator==(const ProcessOutputTooLarge&) const = default;
};

using ProcessOutcome =
    std::variant<ProcessFinished, ProcessFailed, ProcessTimedOut, ProcessOutputTooLarge>;

// Where a child finds the request's `handed_file`.
inline constexpr const char* kHandedFilePath = "/proc/self/fd/3";

// Makes this process the one that inherits what its children leave behind (a runner's child that
// left its process group and outlived the runner), so that none outlives the server: run_process
// ends such leftovers once a run ends, and end_all_children the rest at exit.
void adopt_descendants();
// Ends (SIGKILL) and reaps every child of this process, the adopted ones too, until none is left.
// Call it when no run is under way any more (at exit).
void end_all_children();

// Every descriptor the server holds stays out of the child (only the three pipes reach it), the
// child leads a process group of its own, and it is always reaped before this returns. Once the
// child has ended, what its outputs hold is taken and they are not waited on further: a process it
// started that keeps them open is killed with its group rather than costing the deadline.
ProcessOutcome run_process(const ProcessRequest& request);

}  // namespace quilm::python
