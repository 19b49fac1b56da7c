#include "python/process.hpp"

#include "core/file_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace quilm::python {
namespace {

using Clock = std::chrono::steady_clock;

using Fd = core::FileHandle;

struct Pipe {
  Fd read;
  Fd write;
};

bool open_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read = Fd(fds[0]);
  pipe.write = Fd(fds[1]);
  return true;
}

ProcessFailed os_failure(int code) { return ProcessFailed{core::os_error(code).message}; }

// The server's environment with the overrides applied, as "NAME=value" texts.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                      [&](const auto& o) { return o.first == name; });
    if (!replaced) out.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Writing into a pipe whose reader has gone raises SIGPIPE, which would end a process that does
// not ignore it: the signal is blocked on this thread while the child's input is written, and one
// raised by our own write is taken back out.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

  void take_raised() {
    if (was_pending_) return;
    const timespec now{};
    while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_;
  sigset_t saved_;
  bool was_pending_ = false;
};

// Reaps the child, waiting for it to end; returns its wait status.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}


int poll_timeout(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

struct Exchange {
  Fd& input;
  Fd& out;
  Fd& err;
  const Fd& process;  // readable once the child has ended; not open where the kernel has none
  const std::string& data;
  Clock::time_point deadline;
  std::size_t max_out;
  std::string out_text = {};
  std::string err_text = {};
  std::size_t err_cut = 0;
  bool too_large = false;
};

// Keeps the last kMaxErrorOutputBytes of the error output once it holds more than `over`. While
// reading, `over` is twice the limit, so the text is moved once per limit's worth of output.
void keep_error_end(Exchange& x, std::size_t over) {
  if (x.err_text.size() <= over) return;
  const std::size_t drop = x.err_text.size() - kMaxErrorOutputBytes;
  x.err_text.erase(0, drop);
  x.err_cut += drop;
}

// Appends what was read to its output; false once the standard output is past its limit.
bool take_read(Exchange& x, const Fd& source, const char* bytes, std::size_t n) {
  if (&source == &x.err) {
    x.err_text.append(bytes, n);
    keep_error_end(x, 2 * kMaxErrorOutputBytes);
    return true;
  }
  if (n > x.max_out - x.out_text.size()) {
    x.too_large = true;
    return false;
  }
  x.out_text.append(bytes, n);
  return true;
}

// Once the child has ended: takes what each output holds now, without waiting for more.
void take_what_is_left(Exchange& x, char* buffer, std::size_t size) {
  for (Fd* source : {&x.out, &x.err}) {
    if (!source->is_open()) continue;
    int available = 0;
    if (::ioctl(source->get(), FIONREAD, &available) != 0) continue;
    for (std::size_t left = static_cast<std::size_t>(std::max(available, 0)); left > 0;) {
      const ssize_t n = ::read(source->get(), buffer, std::min(left, size));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (!take_read(x, *source, buffer, static_cast<std::size_t>(n))) return;
      left -= static_cast<std::size_t>(n);
    }
  }
}

// Feeds the input and drains both outputs until the outputs end, the child ends, the output grows
// past its limit or the deadline passes. A failed write means the child stopped reading: the rest
// of the input is dropped. Returns the errno of a failed poll or read, 0 otherwise.
int exchange(Exchange& x) {
  SigpipeBlocked sigpipe;
  std::size_t written = 0;
  if (x.data.empty()) x.input.reset();
  char buffer[1 << 16];
  while (x.out.is_open() || x.err.is_open()) {
    if (Clock::now() >= x.deadline) return 0;
    pollfd fds[4];
    nfds_t count = 0;
    auto watch = [&](Fd& fd, short events) {
      if (fd.is_open()) fds[count++] = pollfd{fd.get(), events, 0};
    };
    watch(x.input, POLLOUT);
    watch(x.out, POLLIN);
    watch(x.err, POLLIN);
    if (x.process.is_open()) fds[count++] = pollfd{x.process.get(), POLLIN, 0};
    const int ready = ::poll(fds, count, poll_timeout(x.deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == x.process.get()) {
        // Ended: its outputs hold all it wrote; whoever else keeps them open is not waited for.
        take_what_is_left(x, buffer, sizeof buffer);
        return 0;
      }
      if (fds[i].fd == x.input.get()) {
        const std::size_t chunk = std::min<std::size_t>(x.data.size() - written, sizeof buffer);
        const ssize_t n = ::write(x.input.get(), x.data.data() + written, chunk);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
          if (written == x.data.size()) x.input.reset();
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          if (errno == EPIPE) sigpipe.take_raised();
          x.input.reset();
        }
        continue;
      }
      Fd& source = fds[i].fd == x.out.get() ? x.out : x.err;
      const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
      if (n > 0) {
        if (!take_read(x, source, buffer, static_cast<std::size_t>(n))) return 0;
      } else if (n == 0) {
        source.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return errno;
      }
    }
  }
  return 0;
}

// Waits until the child has ended or the deadline passes; its wait status, or none. The child's
// end is awaited through a process descriptor where the kernel has them, else by polling.
// Waits until the child has ended or the deadline passes, without reaping it: while it is not
// reaped its pid, and so its process group's id, cannot be given to another process, so the group
// may still be signalled safely. Returns whether it ended; `error` gets the errno of a failed wait.
bool ended_by(pid_t pid, Clock::time_point deadline, int& error) {
  const Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == pid) return true;
    } else if (errno != EINTR) {
      error = errno;
      return false;
    }
    const auto now = Clock::now();
    if (now >= deadline) return false;
    if (process.is_open()) {
      pollfd ended{process.get(), POLLIN, 0};
      ::poll(&ended, 1, poll_timeout(deadline));
      continue;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

// The children this process started and has not reaped yet, and whether it adopts what they leave
// behind. Process-wide by nature: every thread's children are the process's, and so are the
// adopted ones.
struct Children {
  std::mutex mutex;
  std::set<pid_t> running;
  std::atomic<bool> adopting{false};
};

Children& children() {
  static Children all;
  return all;
}

// The pids of this process's children: from each thread's list where the kernel keeps one, else from
// every process's parent.
std::vector<pid_t> own_children() {
  std::vector<pid_t> found;
  auto add_from = [&](std::istream& in) {
    for (pid_t pid; in >> pid;) found.push_back(pid);
  };
  bool listed = false;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* task = ::readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      std::ifstream in(std::string("/proc/self/task/") + task->d_name + "/children");
      if (!in) continue;
      listed = true;
      add_from(in);
    }
    ::closedir(tasks);
  }
  if (listed) return found;
  const pid_t self = ::getpid();
  if (DIR* procs = ::opendir("/proc")) {
    while (const dirent* proc = ::readdir(procs)) {
      if (proc->d_name[0] < '1' || proc->d_name[0] > '9') continue;
      std::ifstream in(std::string("/proc/") + proc->d_name + "/stat");
      std::string line;
      if (!std::getline(in, line)) continue;
      // pid (comm) state ppid ...: the name may hold anything, so the fields after its last ')'.
      const std::size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 1));
      std::string state;
      pid_t parent = 0;
      if (rest >> state >> parent && parent == self) found.push_back(std::stoi(proc->d_name));
    }
    ::closedir(procs);
  }
  return found;
}

// Ends and reaps the children no run is waiting for: what runs that ended left behind. Called with
// the children's lock held, so no run registers or reaps a child meanwhile.
bool end_leftovers(const std::set<pid_t>& running) {
  bool ended = false;
  for (const pid_t pid : own_children()) {
    if (running.contains(pid)) continue;
    ::kill(pid, SIGKILL);
    (void)reap(pid);
    ended = true;
  }
  return ended;
}

// Reaps the run's own child, and then ends what runs left behind, when this process adopts it.
int reap_run(pid_t pid) {
  Children& all = children();
  const std::lock_guard lock(all.mutex);
  const int status = reap(pid);
  all.running.erase(pid);
  if (all.adopting) end_leftovers(all.running);
  return status;
}

// Kills the child (and what it started in its group) and reaps it.
void kill_and_reap_run(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  (void)reap_run(pid);
}

// A sealed copy of `bytes` in memory, open for reading from its start; not open when the system
// makes none.
Fd sealed_copy(std::string_view bytes) {
  Fd file(::memfd_create("quilm-model", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file.is_open()) return file;
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fd();
    written += static_cast<std::size_t>(n);
  }
  ::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return Fd();
  // Kept above the descriptors the child's are made from, so that making its descriptor 3 is
  // always a copy (which drops close-on-exec).
  if (file.get() <= 3) {
    Fd high(::fcntl(file.get(), F_DUPFD_CLOEXEC, 10));
    return high;
  }
  return file;
}

}  // namespace

void adopt_descendants() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) children().adopting = true;
}

void end_all_children() {
  Children& all = children();
  const std::lock_guard lock(all.mutex);
  // Each round ends the children there are; what they leave behind is adopted, and ended next.
  for (int round = 0; round < 64; ++round) {
    if (!end_leftovers({})) break;
  }
  all.running.clear();
}

ProcessOutcome run_process(const ProcessRequest& request) {
  Pipe input;
  Pipe out;
  Pipe err;
  if (!open_pipe(input) || !open_pipe(out) || !open_pipe(err)) return os_failure(errno);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  Fd handed;
  if (request.handed_file) {
    handed = sealed_copy(*request.handed_file);
    if (!handed.is_open()) {
      const int code = errno != 0 ? errno : EIO;
      posix_spawn_file_actions_destroy(&actions);
      return os_failure(code);
    }
    posix_spawn_file_actions_adddup2(&actions, handed.get(), 3);
  }
  // Whatever the server holds without close-on-exec stays out of the child too.
  posix_spawn_file_actions_addclosefrom_np(&actions, request.handed_file ? 4 : STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so a timeout also ends what the child started; a clean signal state (the
  // server ignores SIGPIPE, and this thread may block it).
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  std::vector<std::string> argv_texts;
  argv_texts.push_back(request.program);
  argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
  std::vector<std::string> env_texts = child_environment(request.environment);
  std::vector<char*> argv = c_strings(argv_texts);
  std::vector<char*> envp = c_strings(env_texts);

  const auto deadline = Clock::now() + request.timeout;
  pid_t pid = 0;
  int spawned = 0;
  {
    // Registered as it starts: a run ending meanwhile takes only unregistered children for
    // leftovers.
    Children& all = children();
    const std::lock_guard lock(all.mutex);
    spawned = ::posix_spawnp(&pid, request.program.c_str(), &actions, &attributes, argv.data(),
                             envp.data());
    if (spawned == 0) all.running.insert(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  handed.reset();
  if (spawned != 0) return os_failure(spawned);

  input.read.reset();
  out.write.reset();
  err.write.reset();
  ::fcntl(input.write.get(), F_SETFL, ::fcntl(input.write.get(), F_GETFL) | O_NONBLOCK);

  const Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  Exchange x{input.write, out.read, err.read, process, request.input, deadline,
             request.max_output_bytes};
  if (const int failed = exchange(x); failed != 0) {
    kill_and_reap_run(pid);
    return os_failure(failed);
  }
  if (x.too_large) {
    kill_and_reap_run(pid);
    return ProcessOutputTooLarge{request.max_output_bytes};
  }
  const bool outputs_open = out.read.is_open() || err.read.is_open();
  int wait_error = 0;
  const bool ended = ended_by(pid, deadline, wait_error);
  if (wait_error != 0) {
    kill_and_reap_run(pid);
    return os_failure(wait_error);
  }
  if (!ended) {
    kill_and_reap_run(pid);
    return ProcessTimedOut{};
  }
  // The child is gone, but something it started still holds its outputs open. Signalled before
  // the child is reaped: after that its group's id may already name another process's group.
  if (outputs_open) ::kill(-pid, SIGKILL);
  const int status = reap_run(pid);
  std::optional<int> exit_status;
  if (WIFEXITED(status)) exit_status = WEXITSTATUS(status);
  keep_error_end(x, kMaxErrorOutputBytes);
  return ProcessFinished{exit_status, std::move(x.out_text), std::move(x.err_text), x.err_cut};
}

}  // namespace quilm::python
