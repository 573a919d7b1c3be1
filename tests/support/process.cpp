/*
 * Starts child programs with posix_spawn, connects their standard streams to pipes or /dev/null,
 * and turns the way they end into an exit code. The capturing runs share one order: open pipes,
 * spawn, close the child's ends in the parent, read until end of file, and only then reap, because
 * a child blocked on a full pipe would never exit. They differ in when input is written and output
 * is read. The remaining functions give tests the tool's path, a bare environment, unique names
 * and the peers' addresses, read from state files.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "backends/posix_io.h"

namespace tavro::testing {
namespace {

using tavro::Fd;
using tavro::Pipe;
using tavro::SpawnActions;

// The argument and environment arrays posix_spawn takes, with their storage.
struct CommandLine {
  CommandLine(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env) {
    // All strings are stored before any pointer is taken, since a growing vector would move them
    // and leave the pointers dangling.
    text.push_back(program);
    text.insert(text.end(), args.begin(), args.end());
    for (const auto& [k, v] : env) text.push_back(k + "=" + v);
    // Index 0 is the program, so with 2 arguments entries 0 to 2 go to argv and the rest to envp.
    for (std::size_t i = 0; i < text.size(); ++i) {
      (i <= args.size() ? argv : envp).push_back(text[i].data());
    }
    argv.push_back(nullptr);
    envp.push_back(nullptr);
  }
  // The arrays below point into these strings, so a copy of this object would still point into the
  // original's.
  std::vector<std::string> text;
  std::vector<char*> argv, envp;
};

}  // namespace

namespace {

void open_pipes_or_throw(Pipe& in, Pipe& out, Pipe& err) {
  auto i = Pipe::open(), o = Pipe::open(), e = Pipe::open();
  // Nothing is handed over until all three have opened, so a throw leaves the caller's pipes as
  // they were.
  if (!i || !o || !e) throw std::runtime_error("pipe failed");
  in = std::move(*i);
  out = std::move(*o);
  err = std::move(*e);
}

pid_t spawn_or_throw(const std::string& program, SpawnActions& actions, const CommandLine& line) {
  pid_t pid = 0;
  // The error comes back as the return value, not through errno. There is no PATH search, so
  // `program` must be a path.
  if (posix_spawn(&pid, program.c_str(), actions.get(), nullptr, line.argv.data(), line.envp.data()) != 0) {
    throw std::runtime_error("cannot start " + program);
  }
  return pid;
}

// Starts `program` with the pipes as its standard input, output and error;
// the child's ends are closed here.
pid_t spawn_on_pipes(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, Pipe& in, Pipe& out, Pipe& err) {
  SpawnActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), in.read.get(), 0);
  posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 1);
  posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2);
  pid_t pid = spawn_or_throw(program, actions, CommandLine(program, args, env));
  // While the parent held a write end, reading would never meet end of file, even after the child
  // had exited.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  return pid;
}

// Reads the open pipes of `fds` (standard output and error, in that order)
// into `result` until both are closed, feeding `stdin_text` to `in` as the
// child takes it.
void exchange(pollfd (&fds)[2], Fd& in, const std::string& stdin_text, ProcessResult& result) {
  std::size_t written = 0;
  // Closing at once gives a child without input its end of file.
  if (stdin_text.empty()) in.reset();
  // POLLOUT promises room for some bytes, not for all the rest. A blocking write could wait on a
  // child that is itself waiting for its output to be read.
  if (in.get() >= 0) fcntl(in.get(), F_SETFL, O_NONBLOCK);
  std::string* sinks[2] = {&result.out, &result.err};
  for (;;) {
    // Rebuilt each round, as any of the three may have closed; poll skips negative descriptors.
    pollfd all[3] = {fds[0], fds[1], {in.get(), POLLOUT, 0}};
    if (all[0].fd < 0 && all[1].fd < 0) return;
    if (poll(all, in.get() >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe with nothing left in it reports POLLHUP without POLLIN, so waiting for
      // POLLIN alone would miss the end of file.
      if (all[i].fd < 0 || !(all[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t got = read(all[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // Only marks the stream as finished for this loop; the descriptor itself stays with the
        // caller's pipe.
        fds[i].fd = -1;
      }
    }
    if (in.get() >= 0 && (all[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(in.get(), stdin_text.data() + written, stdin_text.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      if (put < 0 || written == stdin_text.size()) in.reset();
    }
  }
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& stdin_text,
                          bool stdout_reader_gone) {
  Pipe in, out, err;
  open_pipes_or_throw(in, out, err);
  // Closed before the spawn, so that even the child's first write finds no reader.
  if (stdout_reader_gone) out.read.reset();
  pid_t pid = spawn_on_pipes(program, args, env, in, out, err);

  ProcessResult result;
  pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
  exchange(fds, in.write, stdin_text, result);
  int status = 0;
  rusage usage{};
  // wait4 rather than waitpid, because it also reports the resource usage of this one child.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL (9) gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.peak_rss_kib = usage.ru_maxrss;
  return result;
}

ProcessResult run_session(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& input,
                          const SessionSteps& steps) {
  Pipe in, out, err;
  open_pipes_or_throw(in, out, err);
  if (steps.nonblocking) {
    // The flag belongs to the open pipe end, not to the descriptor number, so the child's
    // duplicate made by dup2 has it as well.
    fcntl(in.read.get(), F_SETFL, O_NONBLOCK);
    fcntl(out.write.get(), F_SETFL, O_NONBLOCK);
  }
  pid_t pid = spawn_on_pipes(program, args, env, in, out, err);
  fcntl(in.write.get(), F_SETFL, O_NONBLOCK);

  ProcessResult result;
  std::string_view pending = input;
  // One wait of at most `ms` for the pipes: the input written as the server
  // takes it, and, when `read`, its output and error read.
  auto step = [&](int ms, bool read) {
    // With `read` false both outputs are left out of the poll, so what the server writes stays in
    // the pipes and can fill them.
    pollfd fds[3] = {{read ? out.read.get() : -1, POLLIN, 0},
                     {read ? err.read.get() : -1, POLLIN, 0},
                     {pending.empty() ? -1 : in.write.get(), POLLOUT, 0}};
    if (poll(fds, 3, ms) <= 0) return;
    Fd* ends[2] = {&out.read, &err.read};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ends[i]->reset();
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = ::write(in.write.get(), pending.data(), pending.size());
      if (put > 0) pending.remove_prefix(static_cast<std::size_t>(put));
      // EAGAIN and EINTR keep the input for the next step. After another error the rest is
      // dropped, which ends the writing loop below.
      if (put < 0 && errno != EAGAIN && errno != EINTR) pending = {};
    }
  };
  std::this_thread::sleep_for(steps.input_after);
  // One limit covers both writing the input and waiting for lines, including the pause between: a
  // `read_after` of 5 s leaves at most 55 s for the lines.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool read_now = steps.read_after.count() == 0;
  while (!pending.empty() && std::chrono::steady_clock::now() < deadline) step(100, read_now);
  std::this_thread::sleep_for(steps.read_after);
  // Counts line breaks, so an answer still missing its last one does not count yet.
  auto lines = [&] { return static_cast<std::size_t>(std::count(result.out.begin(), result.out.end(), '\n')); };
  while (lines() < steps.lines && out.read.get() >= 0 && std::chrono::steady_clock::now() < deadline) step(100, true);
  // The signal goes out while the input is still open, so the server cannot take end of file for
  // its cause to stop. The input is closed afterwards in either case.
  if (steps.signal != 0) ::kill(pid, steps.signal);
  in.write.reset();
  while (out.read.get() >= 0 || err.read.get() >= 0) step(-1, true);
  result.exit_code = wait_process(pid);
  return result;
}

ProcessResult run_with_closed_streams(const std::string& program, const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env, ClosedStreams closed) {
  Pipe in, out, err;
  open_pipes_or_throw(in, out, err);
  SpawnActions actions;
  if (closed == ClosedStreams::All) {
    for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addclose(actions.get(), fd);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclose(actions.get(), 1);
    posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2);
  }
  pid_t pid = spawn_or_throw(program, actions, CommandLine(program, args, env));
  // The parent's copy must go before reading, or the error stream would never end.
  err.write.reset();

  ProcessResult result;
  // Standard output has no reader here, so its slot is marked finished from the start.
  pollfd fds[2] = {{-1, POLLIN, 0}, {err.read.get(), POLLIN, 0}};
  Fd no_input;
  exchange(fds, no_input, "", result);
  result.exit_code = wait_process(pid);
  return result;
}

int start_process(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env) {
  SpawnActions actions;
  // Nobody reads from a background process, and a pipe left unread could fill and block it.
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  return spawn_or_throw(program, actions, CommandLine(program, args, env));
}

int wait_process(int pid) {
  int status = 0;
  // A signal handled by the test process may interrupt the wait, which is then taken up again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool process_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state letter follows the program name in parentheses, as in "42 (a) b) Z 1". The name may
  // contain parentheses and spaces, so only the last ")" marks its end.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::string tool_path() { return TAVRO_TOOL_PATH; }

std::map<std::string, std::string> base_env(const std::string& home) {
  return {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", home}};
}

namespace {

std::string peer_state(const std::string& file) {
  std::ifstream in(std::string(TAVRO_PEER_STATE_DIR) + "/" + file);
  std::string line;
  std::getline(in, line);
  // A missing file and an empty first line end up here alike.
  if (line.empty()) {
    throw std::runtime_error("no test peer state " + file + ": start the peers with tests/peers/*/start.sh " +
                             TAVRO_PEER_STATE_DIR);
  }
  return line;
}

}  // namespace

std::string surreal_major() {
  const char* major = std::getenv("TAVRO_SURREAL_MAJOR");
  // Anything but exactly "2", including an unset variable, selects "3".
  return major && std::string_view(major) == "2" ? "2" : "3";
}

// The 3.x engine keeps the plain name; the 2.x one runs beside it.
std::string surreal_peer_url() { return peer_state(surreal_major() == "2" ? "surreal2.url" : "surreal.url"); }

JoplinPeer joplin_peer() {
  // Each value comes from its own file, and a missing one throws.
  return {peer_state("joplin.url"), peer_state("joplin.token"), peer_state("joplin.notebook")};
}

std::string unique_name(const std::string& prefix) {
  // The pid separates processes running at once and the counter separates calls, from several
  // threads too: "peers" in process 4242 gives peers_4242_0, then peers_4242_1.
  static std::atomic<int> counter{0};
  return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

}  // namespace tavro::testing
