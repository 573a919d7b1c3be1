#include "backends/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "backends/posix_io.h"

extern char** environ;

namespace tavro {
namespace {

using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point end, Clock::time_point now) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

// Keeps up to `kept` bytes in `sink`; true when something had to be dropped.
bool keep(std::string& sink, const char* data, std::size_t n, std::size_t kept) {
  std::size_t room = sink.size() < kept ? kept - sink.size() : 0;
  sink.append(data, std::min(room, n));
  return n > room;
}

// The process groups of the programs being run, for kill_running_children.
// It runs in a signal handler, which can reach nothing but lock-free atomics
// in static storage, so this table is the one piece of state the whole
// process shares. A slot is free (0), claimed by a program about to start
// (kStarting), or holds the program's group id, which is its pid.
constexpr std::size_t kGroupSlots = 64;
constexpr pid_t kStarting = -1;
std::atomic<pid_t> running_groups[kGroupSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free);

// One program's slot, from just before it starts until just before it is
// reaped: after that its pid may name some other process.
class GroupEntry {
 public:
  GroupEntry() = default;
  ~GroupEntry() { release(); }
  GroupEntry(const GroupEntry&) = delete;
  GroupEntry& operator=(const GroupEntry&) = delete;

  // With more programs at once than slots, the rest run unlisted: a signal
  // could leave those behind, but they still run.
  void claim() {
    for (std::atomic<pid_t>& slot : running_groups) {
      pid_t free = 0;
      if (slot.compare_exchange_strong(free, kStarting)) {
        slot_ = &slot;
        return;
      }
    }
  }
  void started(pid_t group) {
    if (slot_) slot_->store(group);
  }
  void release() {
    if (slot_) slot_->store(0);
    slot_ = nullptr;
  }

 private:
  std::atomic<pid_t>* slot_ = nullptr;
};

// Every signal blocked in this thread while it lives. A slot is "starting"
// only inside one of these, so kill_running_children, which waits for such
// a slot, never runs in the very thread it waits for.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

void kill_running_children() noexcept {
  for (std::atomic<pid_t>& slot : running_groups) {
    pid_t group = slot.load();
    // Another thread is between claiming the slot and starting the program:
    // that takes moments, but a stopped thread must not hold the end.
    for (int waited = 0; group == kStarting && waited < 200; ++waited) {
      ::poll(nullptr, 0, 1);
      group = slot.load();
    }
    // SIGKILL, as at the time limit: the process is about to end and cannot
    // stay to see a gentler signal obeyed, and a program may catch or ignore
    // SIGTERM. A token command holds nothing that a kill could spoil.
    if (group > 0) ::kill(-group, SIGKILL);
  }
}

std::expected<ChildResult, std::string> run_child(const std::vector<std::string>& argv, const ChildLimits& limits) {
  if (argv.empty()) return std::unexpected(std::strerror(EINVAL));
  auto out = Pipe::open();
  if (!out) return std::unexpected(out.error());
  auto err = Pipe::open();
  if (!err) return std::unexpected(err.error());

  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), 1);
  posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Other workers' sockets may have been opened without close-on-exec by a
  // library; none of them belongs to the program.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
#endif

  // The tool ignores SIGPIPE and worker threads may block signals; the
  // program starts as from a shell, in a process group of its own so that
  // it can be stopped with everything it started.
  SpawnAttr attr;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(attr.get(), &all);
  posix_spawnattr_setsigmask(attr.get(), &none);
  posix_spawnattr_setpgroup(attr.get(), 0);
  posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  auto started = Clock::now();
  GroupEntry entry;
  int rc = 0;
  {
    SignalsBlocked blocked;
    entry.claim();
    rc = ::posix_spawnp(&pid, args[0], actions.get(), attr.get(), args.data(), environ);
    if (rc == 0) {
      entry.started(pid);
    } else {
      entry.release();
    }
  }
  if (rc != 0) return std::unexpected(std::strerror(rc));
  out->write.reset();
  err->write.reset();

  // A descriptor that becomes readable when the program ends; without one
  // (old kernels) the loop looks every few milliseconds.
  Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  ChildResult result;
  std::string* sinks[2] = {&result.out, &result.err};
  pollfd fds[3] = {{out->read.get(), POLLIN, 0}, {err->read.get(), POLLIN, 0}, {exit_fd.get(), POLLIN, 0}};
  int open = 2;
  bool exited = false;
  int status = 0;
  auto deadline = started + limits.time;
  Clock::time_point grace_end{};
  char buf[65536];
  for (;;) {
    auto now = Clock::now();
    if (!exited) {
      // Seen but not reaped: while it is a zombie its pid cannot be reused,
      // so the group entry stays true through the grace period, and what it
      // left running there is still killed with the tool.
      siginfo_t info{};
      int seen = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if ((seen == 0 && info.si_pid == pid) || (seen < 0 && errno != EINTR)) {
        exited = true;
        grace_end = now + limits.grace;
        fds[2].fd = -1;
      }
    }
    if (exited && (open == 0 || now >= grace_end)) break;
    if (!exited && now >= deadline) {
      ::kill(-pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    int timeout = ms_until(exited ? grace_end : deadline, now);
    if (!exited && exit_fd.get() < 0) timeout = std::min(timeout, 10);
    if (::poll(fds, 3, timeout) < 0 && errno != EINTR) {
      return std::unexpected(std::strerror(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        bool cut = keep(*sinks[i], buf, static_cast<std::size_t>(n), limits.kept);
        if (cut && i == 0) result.out_cut = true;
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  entry.release();
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    status = -1;  // reaped by someone else (SIGCHLD ignored): the status is lost, not a success
    break;
  }
  result.success = !result.timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace tavro
