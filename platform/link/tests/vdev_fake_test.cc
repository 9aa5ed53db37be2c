// vdev-fake, a device program in a process of its own, started and stopped by its pid.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "link_support.h"

extern char** environ;

namespace link_test {
namespace {

using platform::link::ConnectStatus;
namespace link = platform::link;

// vdev-fake with `args`, running once it printed "ready"; stopped with SIGTERM when destroyed.
class FakeProcess {
 public:
  // Waits for "ready" unless `wait` is false.
  explicit FakeProcess(std::vector<std::string> args, bool wait = true) {
    args.insert(args.begin(), VDEV_FAKE_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Every signal with its default action and unblocked, whatever this process was started with.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
    if (wait) wait_ready();
  }
  ~FakeProcess() {
    stop();
    if (out_ >= 0) close(out_);
  }

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

  // Reads its first line, for at most 10 s, and answers whether that is "ready"; gives up early
  // (false) as soon as `instead` holds, when given.
  bool wait_ready(const std::function<bool()>& instead = {}) {
    const auto start = platform::sys::now();
    pollfd p{out_, POLLIN, 0};
    char c;
    while (pid_ > 0 && !ready_ && seconds_since(start) < 10 && !(instead && instead())) {
      if (poll(&p, 1, 10) != 1) continue;
      if (read(out_, &c, 1) != 1) break;
      if (c == '\n')
        ready_ = line_ == "ready";
      else
        line_ += c;
    }
    return ready_;
  }
  // Sends `sig`. A SIGSTOP takes effect after kill returns, so it is waited for: the program is
  // stopped when this returns.
  void signal(int sig) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    int status = 0;
    if (sig == SIGSTOP) stopped_ = waitpid(pid_, &status, WUNTRACED) == pid_;
  }
  // Sends SIGTERM (and SIGCONT, for a stopped one) and answers the exit status (-1 when it did
  // not exit normally, or was still running 10 s later: it is killed then). A program that is
  // not stopped gets no SIGCONT: one that is ending on its own may be stopped by the leak
  // checker's tracer then, which a SIGCONT would leave waiting.
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    if (stopped_) kill(pid_, SIGCONT);
    int status = 0;
    const auto start = platform::sys::now();
    pid_t ended = 0;
    while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 && seconds_since(start) < 10)
      poll(nullptr, 0, 10);
    if (ended != pid_) {
      ADD_FAILURE() << "vdev-fake still running 10 s after SIGTERM";
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool stopped_ = false;  // by `signal(SIGSTOP)`
  int out_ = -1;  // its standard output
  std::string line_;
  bool ready_ = false;
};

class VdevFakeTest : public LinkTest {};

TEST_F(VdevFakeTest, EchoesDataFromSideOneOnSideZero) {
  const std::string title = "VESMORVIRTUALMIDIDEVICE:04echo04echo";
  FakeProcess fake({"--dir", dir_, "--title", title, "--handle", "41", "--echo"});
  ASSERT_TRUE(fake.ready());
  const auto found = link::enumerate(dir_);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].handle, 41u);
  EXPECT_EQ(found[0].title, title);

  ThreadQueue in_q, out_q;
  link::ClientLink in(dir_, in_q), out(dir_, out_q);
  ASSERT_EQ(in.connect(41, 0), ConnectStatus::connected);
  ASSERT_EQ(out.connect(41, 1), ConnectStatus::connected);
  ASSERT_TRUE(out.send_data(0x643C90));
  Message m;
  ASSERT_TRUE(get_within(in_q, m));
  EXPECT_EQ(m.code, link::kData);
  EXPECT_EQ(m.wparam, in.id());
  EXPECT_EQ(m.lparam, 0x643C90);
  EXPECT_TRUE(in.send_reply(true));

  // A system-exclusive message comes back in words of four bytes.
  ASSERT_TRUE(out.send_copydata(std::vector<unsigned char>{0xF0, 1, 2, 3, 4, 0xF7}));
  std::vector<std::intptr_t> words;
  for (int i = 0; i < 2 && get_within(in_q, m); ++i) words.push_back(m.lparam);
  EXPECT_EQ(words, (std::vector<std::intptr_t>{0x030201F0, 0xF704}));
  EXPECT_TRUE(in.send_reply(true));

  EXPECT_EQ(fake.stop(), 0);
  ASSERT_TRUE(get_within(in_q, m));
  EXPECT_EQ(m.code, link::link_ended);
  EXPECT_NE(access(path_of(41).c_str(), F_OK), 0) << "the socket goes with the program";
  EXPECT_NE(access((dir_ + "/vdev-41.title").c_str(), F_OK), 0) << "and so does its title";
}

TEST_F(VdevFakeTest, RefusesOnRequest) {
  FakeProcess refusing({"--dir", dir_, "--handle", "1", "--refuse", "1"});
  ASSERT_TRUE(refusing.ready());
  ThreadQueue q;
  link::ClientLink c(dir_, q);
  EXPECT_EQ(c.connect(1, 1), ConnectStatus::refused);
  EXPECT_EQ(c.connect(1, 0), ConnectStatus::connected);
}

// A stopped program is listed as any other, and opening it times out; a killed one is not
// listed, whatever it left in the folder, and the next program to start removes what it left.
TEST_F(VdevFakeTest, StoppedProgramsAreListedAndKilledOnesAreNot) {
  FakeProcess stopped({"--dir", dir_, "--handle", "1"});
  FakeProcess killed({"--dir", dir_, "--handle", "2"});
  ASSERT_TRUE(stopped.ready() && killed.ready());
  stopped.signal(SIGSTOP);
  killed.signal(SIGKILL);
  EXPECT_EQ(killed.stop(), -1);
  const std::string killed_title = dir_ + "/vdev-2.title";
  EXPECT_EQ(access(path_of(2).c_str(), F_OK), 0) << "the killed program left its socket";
  EXPECT_EQ(access(killed_title.c_str(), F_OK), 0) << "and its title";
  const auto found = link::enumerate(dir_);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].handle, 1u);
  ThreadQueue q;
  link::ClientLink c(dir_, q);
  EXPECT_EQ(c.connect(1, 0, std::chrono::milliseconds(300)), ConnectStatus::timed_out);

  FakeProcess next({"--dir", dir_, "--handle", "3"});
  ASSERT_TRUE(next.ready());
  EXPECT_NE(access(path_of(2).c_str(), F_OK), 0);
  EXPECT_NE(access(killed_title.c_str(), F_OK), 0);
  EXPECT_EQ(link::enumerate(dir_).size(), 2u);
}

// A program that starts with the handle of one that was killed, while another program's start-up
// removes what the killed one left (between the removal of its socket and of its title), finds the
// handle in use and ends at once, leaving the clean-up's work whole; the next start of the handle
// runs. The start-up that cleans is this test program's; the other starts right before one of its
// removals.
TEST_F(VdevFakeTest, AStartOfAHandleBeingCleanedEndsAtOnceAndTheNextRuns) {
  {
    FakeProcess killed({"--dir", dir_, "--handle", "77"});
    ASSERT_TRUE(killed.ready());
    killed.signal(SIGKILL);
  }
  const std::string socket = path_of(77);
  std::unique_ptr<FakeProcess> during;
  before_each_unlink = [&](const std::string& path) {
    if (path == socket && !during)
      during = std::make_unique<FakeProcess>(std::vector<std::string>{"--dir", dir_, "--handle", "77"});
  };
  link::Server::Options o;
  o.folder = dir_;
  o.handle = 12;
  o.title = "VESMORVIRTUALMIDIDEVICE:05clean05clean";
  std::string error;
  std::unique_ptr<link::Server> cleaning = link::Server::start(std::move(o), &error);
  before_each_unlink = nullptr;
  ASSERT_TRUE(cleaning) << error;
  ASSERT_TRUE(during) << "the clean-up removed the killed program's socket";
  EXPECT_FALSE(during->ready());
  EXPECT_EQ(during->stop(), 1) << "the handle was in use";
  for (const char* name : {"vdev-77.sock", "vdev-77.title", "vdev-77.lock"})
    EXPECT_NE(access((dir_ + "/" + name).c_str(), F_OK), 0) << name;
  FakeProcess next({"--dir", dir_, "--handle", "77"});
  ASSERT_TRUE(next.ready());
  EXPECT_TRUE(RawPeer(socket).ok()) << "the name leads to the program that started";
  const auto found = link::enumerate(dir_);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].handle, 12u);
  EXPECT_EQ(found[1].handle, 77u);
}

// A program that starts with the handle of one that is stopping, right before the stopping one
// removes its socket's name, fails with the handle in use; it never puts its socket in place for
// the stopping one to remove. Once that one is gone, the handle is free.
TEST_F(VdevFakeTest, AStartBesideAStoppingProgramNeverLosesItsSocket) {
  link::Server::Options o;
  o.folder = dir_;
  o.handle = 77;
  o.title = "VESMORVIRTUALMIDIDEVICE:08stopping08stopping";
  std::string error;
  std::unique_ptr<link::Server> stopping = link::Server::start(std::move(o), &error);
  ASSERT_TRUE(stopping) << error;
  const std::string socket = path_of(77);
  std::unique_ptr<FakeProcess> beside;
  before_each_unlink = [&](const std::string& path) {
    if (path == socket && !beside)
      beside = std::make_unique<FakeProcess>(
          std::vector<std::string>{"--dir", dir_, "--handle", "77"});
  };
  stopping.reset();
  before_each_unlink = nullptr;
  ASSERT_TRUE(beside) << "the stopping program removed its socket";
  EXPECT_FALSE(beside->ready());
  EXPECT_EQ(beside->stop(), 1) << "the handle was in use";
  EXPECT_NE(access(socket.c_str(), F_OK), 0);
  FakeProcess next({"--dir", dir_, "--handle", "77"});
  EXPECT_TRUE(next.ready());
  EXPECT_TRUE(RawPeer(socket).ok());
}

TEST_F(VdevFakeTest, UsageErrorsExitWithTwo) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--bogus"}, {"--handle", "x1"}, {"--refuse", "2"}, {"--dir"}}) {
    FakeProcess bad(args);
    EXPECT_FALSE(bad.ready());
    EXPECT_EQ(bad.stop(), 2);
  }
}

}  // namespace
}  // namespace link_test
