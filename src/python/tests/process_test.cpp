// Child processes through /bin/sh: the exchange over three pipes, exit statuses, the deadline, and
// what the child must not get (our descriptors) or leave behind (zombies, its own children).
#include "python/process.hpp"

#include "base/tests/scoped_env.hpp"
#include "base/tests/temp_tree.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace quilm::python {
namespace {

using namespace std::chrono_literals;

ProcessRequest shell(const std::string& script, std::string input = {},
                     std::chrono::milliseconds timeout = 20s) {
  return ProcessRequest{"/bin/sh", {"-c", script}, {}, std::move(input), timeout};
}

ProcessFinished finished(const ProcessOutcome& outcome) {
  const auto* done = std::get_if<ProcessFinished>(&outcome);
  EXPECT_NE(done, nullptr) << "the child did not finish by itself";
  return done ? *done : ProcessFinished{};
}

// No child of ours is left unreaped.
void expect_no_children() {
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The handed bytes are what the child reads at kHandedFilePath, a copy it cannot change, and the
// only descriptor it gets beside the three pipes.
TEST(Process, AHandedFileIsReadAsTheBytesGiven) {
  ProcessRequest request =
      shell(std::string("cat ") + kHandedFilePath + "; { printf x >> " + kHandedFilePath +
            "; } 2>/dev/null; cat " + kHandedFilePath + "; ls /proc/self/fd | wc -l >&2");
  const std::string text = "@model\ndef m():\n    return '\xFF'\n";
  request.handed_file = text;
  const ProcessFinished done = finished(run_process(request));
  EXPECT_EQ(done.out, text + text);
  // 0, 1, 2, 3 and the listing's own.
  EXPECT_EQ(done.err, "5\n");
  expect_no_children();
}

TEST(Process, OutcomesOfFinishedChildren) {
  struct Case {
    std::string name;
    ProcessRequest request;
    ProcessOutcome expected;
  };
  const std::string no_such = "No such file or directory (os error 2)";
  const std::vector<Case> cases = {
      {"both outputs apart", shell("printf out; printf err >&2"), ProcessFinished{0, "out", "err"}},
      {"input read back", shell("cat", "from stdin"), ProcessFinished{0, "from stdin", ""}},
      {"exit status", shell("printf partial; exit 3"), ProcessFinished{3, "partial", ""}},
      {"ended by a signal", shell("kill -9 $$"), ProcessFinished{std::nullopt, "", ""}},
      // The child stops reading at once: our write fails, which neither fails the run nor raises
      // SIGPIPE in this process.
      {"input ignored", shell("exec true", std::string(1 << 20, 'x')), ProcessFinished{0, "", ""}},
      {"program not found", ProcessRequest{"quilm-no-such-program", {}, {}, {}, 5s},
       ProcessFailed{no_such}},
      {"path not found", ProcessRequest{"/nonexistent/python", {}, {}, {}, 5s},
       ProcessFailed{no_such}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_process(c.request), c.expected);
  }
  expect_no_children();
}

// The child writes a lot to standard error before it reads anything, then copies its input to
// standard output while we still write: draining and feeding at once is what lets both finish.
TEST(Process, AChattyChildCannotStallTheExchange) {
  std::string input;
  for (int i = 0; i < 100000; ++i) input += "line " + std::to_string(i) + "\n";
  const ProcessFinished done =
      finished(run_process(shell("head -c 1000000 /dev/zero | tr '\\0' e >&2; cat", input)));
  EXPECT_EQ(done.exit_status, 0);
  EXPECT_EQ(done.out, input);
  // Only the end of the error output is kept, with the count of what was dropped.
  EXPECT_EQ(done.err, std::string(kMaxErrorOutputBytes, 'e'));
  EXPECT_EQ(done.err_cut, 1000000 - kMaxErrorOutputBytes);
}

TEST(Process, TheEnvironmentIsOursWithTheOverrides) {
  test_support::ScopedEnv env;
  env.set("QUILM_TEST_KEPT", "kept").set("QUILM_TEST_REPLACED", "old");
  ProcessRequest request = shell(
      "printf '%s|%s|%s' \"$QUILM_TEST_KEPT\" \"$QUILM_TEST_REPLACED\" "
      "\"$QUILM_TEST_ADDED\"");
  request.environment = {{"QUILM_TEST_REPLACED", "new"}, {"QUILM_TEST_ADDED", "added"}};
  EXPECT_EQ(finished(run_process(request)).out, "kept|new|added");
}

TEST(Process, OurDescriptorsStayOutOfTheChild) {
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);  // deliberately without close-on-exec
  const std::string script = "for fd in " + std::to_string(leaky[0]) + " " +
                             std::to_string(leaky[1]) +
                             "; do [ -e /proc/self/fd/$fd ] && printf 'open %s ' $fd; done; "
                             "printf done";
  EXPECT_EQ(finished(run_process(shell(script))).out, "done");
  ::close(leaky[0]);
  ::close(leaky[1]);
}

// Whether a process is gone: no longer listed, or only a zombie waiting for init.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.empty()) return true;
  const std::size_t state = text.rfind(')');
  return state != std::string::npos && text.substr(state + 2, 1) == "Z";
}

// The deadlines below leave /bin/sh seconds to start and write, so a loaded machine cannot make the
// child miss its first step; only the sleeps are meant to outlast them.
TEST(Process, AChildPastItsDeadlineIsKilledWithWhatItStarted) {
  test_support::TempTree tree;
  const auto pid_file = tree / "grandchild.pid";
  const auto started = std::chrono::steady_clock::now();
  const ProcessOutcome outcome =
      run_process(shell("sleep 60 & echo $! > '" + pid_file.string() + "'; sleep 60", {}, 3s));
  EXPECT_TRUE(std::holds_alternative<ProcessTimedOut>(outcome));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  expect_no_children();

  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!gone(grandchild) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gone(grandchild)) << "the child's own child outlived the timeout";
}

// A child that ends but leaves something holding its output open is finished with what it wrote
// as soon as it ends, not at the deadline: what holds the output is killed with the child's group.
TEST(Process, AFinishedChildWhoseOutputStaysOpenEndsWithIt) {
  const ProcessFinished done =
      finished(run_process(shell("printf early; printf warned >&2; sleep 600 &", {}, 600s)));
  EXPECT_EQ(done.exit_status, 0);
  EXPECT_EQ(done.out, "early");
  EXPECT_EQ(done.err, "warned");
  expect_no_children();
}

// The standard output is taken up to its limit; one byte more kills the child (and what it
// started), however long it would have gone on.
TEST(Process, AnOutputPastItsLimitKillsTheChild) {
  constexpr std::size_t kLimit = 1 << 20;
  const struct {
    std::size_t bytes;
    bool too_large;
  } cases[] = {{kLimit, false}, {kLimit + 1, true}, {50 * kLimit, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    ProcessRequest request = shell("head -c " + std::to_string(c.bytes) +
                                       " /dev/zero; [ " + std::to_string(c.bytes) + " -gt " +
                                       std::to_string(kLimit) + " ] && sleep 600; true",
                                   {}, 600s);
    request.max_output_bytes = kLimit;
    const ProcessOutcome outcome = run_process(request);
    if (c.too_large) {
      EXPECT_EQ(outcome, ProcessOutcome(ProcessOutputTooLarge{kLimit}));
    } else {
      EXPECT_EQ(finished(outcome).out.size(), kLimit);
    }
    expect_no_children();
  }
}

}  // namespace
}  // namespace quilm::python
