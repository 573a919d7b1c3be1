#include "backends/child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>

#include "support/process.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using testing::TempDir;

std::string sh_out(const std::string& script, ChildLimits limits = {}) {
  auto r = run_child({"sh", "-c", script}, limits);
  EXPECT_TRUE(r.has_value());
  return r ? r->out : "";
}

int read_pid(const std::filesystem::path& file) {
  int pid = 0;
  testing::eventually([&] {
    std::ifstream(file) >> pid;
    return pid > 0;
  });
  return pid;
}

TEST(Child, StartsWithDefaultSignalsEmptyMaskAndOnlyTheStandardDescriptors) {
  // The tool itself ignores SIGPIPE; worker threads may block signals; a
  // library may leave a descriptor without close-on-exec.
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  auto old_int = std::signal(SIGINT, SIG_IGN);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(leaked, 3);

  auto status = run_child({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});
  std::string fds = sh_out("test -e /proc/$$/fd/" + std::to_string(leaked) + " && echo leaked || echo clean");
  std::string group = sh_out("cut -d' ' -f5 /proc/$$/stat; echo $$");

  ::close(leaked);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  std::signal(SIGINT, old_int);
  std::signal(SIGPIPE, old_pipe);

  ASSERT_TRUE(status.has_value());
  // Signals 32 and 33 belong to the C library, which sets them itself.
  unsigned long long blocked = 0, ignored = 0;
  ASSERT_EQ(std::sscanf(status->out.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << status->out;
  constexpr unsigned long long kLibcSignals = 3ULL << 31;
  EXPECT_EQ(blocked & ~kLibcSignals, 0u) << status->out;
  EXPECT_EQ(ignored & ~kLibcSignals, 0u) << status->out;
  EXPECT_EQ(fds, "clean\n");
  // Its own process group: the group id is its own pid.
  auto nl = group.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(group.substr(0, nl + 1), group.substr(nl + 1)) << group;
}

TEST(Child, ATimeLimitStopsTheWholeProcessGroup) {
  TempDir dir;
  auto pid_file = dir.path() / "bg.pid";
  auto r = run_child({"sh", "-c", "sleep 1000 & echo $! > " + pid_file.string() + "; echo partial; sleep 1000"},
                     ChildLimits{.time = std::chrono::milliseconds(300)});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->out, "partial\n");
  int background = read_pid(pid_file);
  ASSERT_GT(background, 0);
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(background); }));
}

TEST(Child, KillRunningChildrenEndsEachCommandsGroupFromAnyThread) {
  // What a termination signal's handler does, here from the test's thread
  // while the commands run in workers.
  TempDir dir;
  auto run = [&](const std::string& name) {
    auto file = dir.path() / name;
    return std::async(std::launch::async, [file] {
      return run_child({"sh", "-c", "sleep 1000 & echo $! > " + file.string() + "; sleep 1000"});
    });
  };
  auto first = run("a.pid"), second = run("b.pid");
  int background[] = {read_pid(dir.path() / "a.pid"), read_pid(dir.path() / "b.pid")};
  kill_running_children();
  for (auto* done : {&first, &second}) {
    auto r = done->get();
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->success);
    EXPECT_FALSE(r->timed_out);
  }
  for (int pid : background) EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(pid); })) << pid;
}

TEST(Child, AnEndedCommandIsNotHeldByWhatItLeftRunning) {
  // The background process keeps both output pipes open for as long as it
  // runs; the command itself has ended with its token printed.
  TempDir dir;
  auto pid_file = dir.path() / "bg.pid";
  auto r = run_child({"sh", "-c", "sleep 1000 & echo $! > " + pid_file.string() + "; echo tok"},
                     ChildLimits{.time = std::chrono::seconds(60)});
  int background = read_pid(pid_file);
  if (background > 0) ::kill(background, SIGKILL);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->timed_out);
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->out, "tok\n");
}

TEST(Child, OutputIsKeptUpToTheBoundAndTheRestDrained) {
  struct Case {
    std::string script;
    std::size_t out, err;
    bool out_cut, success;
  };
  const Case cases[] = {
      {"head -c 1000000 /dev/zero; head -c 300000 /dev/zero >&2; exit 3", 65536, 65536, true, false},
      {"head -c 65536 /dev/zero; head -c 10 /dev/zero >&2", 65536, 10, false, true},
      {"head -c 65537 /dev/zero", 65536, 0, true, true},
  };
  for (const Case& c : cases) {
    auto r = run_child({"sh", "-c", c.script});
    ASSERT_TRUE(r.has_value()) << c.script;
    EXPECT_EQ(r->out.size(), c.out) << c.script;
    EXPECT_EQ(r->err.size(), c.err) << c.script;
    EXPECT_EQ(r->out_cut, c.out_cut) << c.script;
    EXPECT_EQ(r->success, c.success) << c.script;
  }
  // A flood without end is stopped by the time limit, its memory bounded.
  auto flood = run_child({"yes"}, ChildLimits{.time = std::chrono::milliseconds(200)});
  ASSERT_TRUE(flood.has_value());
  EXPECT_TRUE(flood->timed_out);
  EXPECT_EQ(flood->out.size(), 65536u);
}

}  // namespace
}  // namespace tavro
