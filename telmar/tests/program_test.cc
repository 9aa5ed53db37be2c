// The built program: without a display it says so and ends with status 1; a usage error ends
// with status 2; --help needs no display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs the program with `args`, DISPLAY unset, and collects its standard error.
Outcome run(const std::vector<std::string>& args) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    unsetenv("DISPLAY");
    std::vector<char*> argv{const_cast<char*>(TELMAR_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TELMAR_PATH, argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  Outcome r;
  char buffer[256];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) r.err.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Program, WithoutADisplay) {
  Outcome r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "telmar: cannot open display\n");
  r = run({"--vdev-dir", "/tmp"});
  EXPECT_EQ(r.status, 1);
}

// A usage error names what is wrong before the usage.
TEST(Program, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {{"--vdev-dir"}, "telmar: --vdev-dir needs a folder\n"},
      {{"--vdev-dir", ""}, "telmar: --vdev-dir needs a folder\n"},
      {{"-x"}, "telmar: unknown option -x\n"},
      {{"--bogus"}, "telmar: unknown option --bogus\n"},
      {{"file"}, "telmar: unknown option file\n"},
      {{"--help", "--vdev-dir", "/tmp", "--bogus"}, "telmar: unknown option --bogus\n"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(c.said) + "usage: telmar [--vdev-dir DIR]\n");
  }
}

TEST(Program, Help) {
  Outcome r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
