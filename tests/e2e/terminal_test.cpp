// The binary on a real terminal (a pseudo-terminal): the ingest progress line
// and what Ctrl-C leaves on the screen.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "support/fake_server.h"
#include "support/process.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using testing::FakeResponse;
using testing::FakeServer;
using testing::TempDir;

// The tool run with a pseudo-terminal as its standard streams and
// controlling terminal, so that a ^C typed there interrupts it as in a shell.
class TerminalRun {
 public:
  TerminalRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> text{testing::tool_path()};
    text.insert(text.end(), args.begin(), args.end());
    std::size_t argc = text.size();
    for (const auto& [k, v] : env) text.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (std::size_t i = 0; i < text.size(); ++i) (i < argc ? argv : envp).push_back(text[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~TerminalRun() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  bool started() const { return pid_ > 0; }

  // Reads what the terminal shows until `text` appears; false when the tool
  // closed the terminal first. The deadline only guards a broken build
  // against hanging the suite.
  bool read_until(std::string_view text) {
    while (screen_.find(text) == std::string::npos) {
      if (!read_more()) return false;
    }
    return true;
  }

  void type(std::string_view keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

  // Reads the rest and waits for the tool; its wait status.
  int finish() {
    while (read_more()) {
    }
    ::waitpid(pid_, &status_, 0);
    return status_;
  }

  const std::string& screen() const { return screen_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string screen_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(60);

  // False at the end: every holder of the terminal is gone (EIO) or the
  // deadline passed.
  bool read_more() {
    for (;;) {
      if (std::chrono::steady_clock::now() > deadline_) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      screen_.append(buf, static_cast<std::size_t>(n));
      return true;
    }
  }
};

// Control characters as \xNN, for readable failure messages.
std::string visible(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> six_documents(TempDir& dir) {
  std::vector<std::string> args{"ingest", "--surreal"};
  for (int i = 0; i < 6; ++i) args.push_back(dir.write(std::to_string(i) + ".md", "x").string());
  return args;
}

TEST(Terminal, CtrlCDuringAnIngestWipesTheProgressLineAndEndsByTheSignal) {
  // SurrealDB accepts the first document and never answers: the ingest waits
  // with its progress line on the screen until it is interrupted.
  FakeServer hanging([](const testing::FakeRequest&) {
    FakeResponse r;
    r.mode = FakeResponse::Mode::Hang;
    return r;
  });
  TempDir dir, home;
  auto env = testing::base_env(home.path().string());
  env["TERM"] = "xterm";
  env["SURREAL_URL"] = hanging.url();
  TerminalRun run(six_documents(dir), env);
  ASSERT_TRUE(run.started());
  const std::string progress = "\r\x1b[Kingest 0/6 (surreal)";
  ASSERT_TRUE(run.read_until(progress)) << run.screen();
  run.type("\x03");
  int status = run.finish();
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status) << ": " << run.screen();
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  // After the progress line only the terminal's own echo of the key, then
  // the wipe: the line is left empty.
  std::string after = run.screen().substr(run.screen().find(progress) + progress.size());
  EXPECT_TRUE(after == "^C\r\x1b[K" || after == "\r\x1b[K") << visible(after);
}

TEST(Terminal, NoProgressLineOnADumbTerminal) {
  TempDir dir, home;
  auto env = testing::base_env(home.path().string());
  env["SURREAL_URL"] = "http://127.0.0.1:1";
  for (const char* term : {"dumb", "xterm"}) {
    env["TERM"] = term;
    TerminalRun run(six_documents(dir), env);
    ASSERT_TRUE(run.started());
    int status = run.finish();
    ASSERT_TRUE(WIFEXITED(status)) << run.screen();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    bool progress = run.screen().find("ingest 0/6 (surreal)") != std::string::npos;
    EXPECT_EQ(progress, term != std::string_view("dumb")) << term << ": " << visible(run.screen());
    EXPECT_NE(run.screen().find("warn[surreal]: unreachable: "), std::string::npos) << run.screen();
  }
}

}  // namespace
}  // namespace tavro
