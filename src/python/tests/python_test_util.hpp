// For the tests that run a real interpreter: whether `python3` is there, and an environment that
// makes the runs use it with the fake runner of tests/data/fake_sdk (QUILM_FAKE_PYTHON_SDK) (a
// small stand-in for the SDK's `quilm.runner`), which logs every run so a test can count them.
#pragma once

#include "base/tests/scoped_env.hpp"
#include "python/process.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quilm::python::test_support {

inline const std::filesystem::path kFakeSdk = QUILM_FAKE_PYTHON_SDK;
inline constexpr const char* kNoPython = "no python3 on this machine: runner tests skipped";

// The interpreter `python3` names on this machine, asked once per test binary: a machine may put a
// launcher script first on the search path that takes most of a second to start each run, and the
// tests run the interpreter dozens of times.
inline const std::optional<std::string>& python3_path() {
  static const std::optional<std::string> path = []() -> std::optional<std::string> {
    const ProcessOutcome probe =
        run_process(ProcessRequest{"python3",
                                   {"-c", "import sys; sys.stdout.write(sys.executable)"},
                                   {},
                                   {},
                                   std::chrono::seconds(60)});
    const auto* done = std::get_if<ProcessFinished>(&probe);
    if (done == nullptr || done->exit_status != 0 || done->out.empty()) return std::nullopt;
    return done->out;
  }();
  return path;
}

inline bool python3_available() { return python3_path().has_value(); }

// What the tests run as `python3`.
inline std::string python3() { return python3_path().value_or("python3"); }

// QUILM_PYTHON naming python3, the fake SDK, no inherited PYTHONPATH, and the runs logged to `log`.
class FakeRunnerEnv {
 public:
  explicit FakeRunnerEnv(const std::filesystem::path& log) : log_(log) {
    env_.set("QUILM_PYTHON", python3())
        .set("QUILM_PYTHON_SDK", kFakeSdk.string())
        .set("QUILM_FAKE_RUNNER_LOG", log.string())
        .unset("PYTHONPATH")
        .unset("QUILM_PYTHON_TIMEOUT_MS");
  }
  quilm::test_support::ScopedEnv& env() { return env_; }

  // The model files run so far, in order.
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  quilm::test_support::ScopedEnv env_;
  std::filesystem::path log_;
};

}  // namespace quilm::python::test_support
