// vdev-fake, a device program in a process of its own, started and stopped by its pid.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "link_support.h"

extern char** environ;

namespace link_test {
namespace {

using platform::link::ConnectStatus;
namespace link = platform::link;

// vdev-fake with `args`, running once it printed "ready"; stopped with SIGTERM when destroyed.
class FakeProcess {
 public:
  explicit FakeProcess(std::vector<std::string> args) {
    args.insert(args.begin(), VDEV_FAKE_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ready_ = pid_ > 0 && read_line(out[0]) == "ready";
    close(out[0]);
  }
  ~FakeProcess() { stop(); }

  bool ready() const { return ready_; }
  // Sends `sig`. A SIGSTOP takes effect after kill returns, so it is waited for: the program is
  // stopped when this returns.
  void signal(int sig) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    int status = 0;
    if (sig == SIGSTOP) waitpid(pid_, &status, WUNTRACED);
  }
  // Sends SIGTERM (and SIGCONT, for a stopped one) and answers the exit status (-1 when it did
  // not exit normally).
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // The first line of `fd`, read within 10 s.
  static std::string read_line(int fd) {
    std::string line;
    char c;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 10000) == 1 && read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  pid_t pid_ = -1;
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
