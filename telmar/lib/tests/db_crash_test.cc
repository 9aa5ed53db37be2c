// The record database killed at random points, and at each of its writes: a child process
// writes and deletes records, or compacts the file, and is killed with SIGKILL; the reopened
// database, and one open all along beside the killed writer, hold every record of the operations
// that ended, and the one operation under way either happened or did not.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "db_checker.h"
#include "support_env.h"
#include "telmar/KAV-database.h"

namespace {

namespace fs = std::filesystem;

// Kills per indexing: the writes' rounds are few, as every point between two writes is also cut
// deterministically by CutBeforeEachWrite.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 20;
constexpr int kCompactionRounds = 4;
#else
constexpr int kRounds = 60;
constexpr int kCompactionRounds = 20;
#endif
constexpr int kKeys = 200;

// What the child says on the pipe before ('B') and after ('E') each call.
struct CrashMessage {
  char type;
  char op;  // 'W' write, 'D' delete
  int key;
  int length;
  unsigned seed;
};

std::string key_bytes(int key) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &key, 4);
  return bytes;
}

std::string value_of(int length, unsigned seed) {
  std::string value(static_cast<size_t>(length), '\0');
  for (char& c : value) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return value;
}

void sleep_ms(double ms) {
  struct timespec t;
  t.tv_sec = static_cast<time_t>(ms / 1000);
  t.tv_nsec = static_cast<long>((ms - 1000.0 * static_cast<double>(t.tv_sec)) * 1e6);
  nanosleep(&t, nullptr);
}

void apply(DBaccessBase& db, const CrashMessage& m) {
  const std::string key = key_bytes(m.key);
  if (m.op == 'W')
    db.write_record(make_record(key, value_of(m.length, m.seed)));
  else
    db.delete_record(4, key.data());
}

// Does m, saying so on fd before and after.
void apply_and_say(DBaccessBase& db, CrashMessage m, int fd) {
  m.type = 'B';
  if (write(fd, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(2);
  apply(db, m);
  m.type = 'E';
  if (write(fd, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(2);
}

// Opens the database, writes a ready byte 'R', then writes and deletes records at random.
[[noreturn]] void write_forever(const std::string& path, int indexing, int fd, unsigned seed) {
  DBaccessBase db(path, "crash", 0, indexing);
  const char ready = 'R';
  if (write(fd, &ready, 1) != 1) _exit(2);
  std::mt19937 rng(seed);
  for (;;) {
    const CrashMessage m{'B', rng() % 4 == 0 ? 'D' : 'W', static_cast<int>(rng() % kKeys),
                         static_cast<int>(rng() % 301), static_cast<unsigned>(rng())};
    apply_and_say(db, m, fd);
  }
}

std::vector<CrashMessage> read_messages(int fd) {
  std::vector<CrashMessage> messages;
  CrashMessage m;
  while (read(fd, &m, sizeof m) == static_cast<ssize_t>(sizeof m)) messages.push_back(m);
  close(fd);
  return messages;
}

// Runs child(fd) in a forked process that writes a ready byte, then messages; kills it delay_ms
// after it started (with wait_ready, after it wrote the ready byte) and answers the messages.
template <typename Child>
std::vector<CrashMessage> run_and_kill(Child child, double delay_ms, bool wait_ready) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    child(fds[1]);
  }
  close(fds[1]);
  if (wait_ready) {
    char ready = 0;
    if (read(fds[0], &ready, 1) != 1) ADD_FAILURE() << "the child ended before it was ready";
  }
  sleep_ms(delay_ms);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  char ready = 0;
  if (!wait_ready && read(fds[0], &ready, 1) != 1) return {};  // killed while opening
  return read_messages(fds[0]);
}

// The system calls that write through a file descriptor.
constexpr int kWriteCalls[] = {SYS_write,   SYS_pwrite64,  SYS_writev,   SYS_pwritev,
                               SYS_pwritev2, SYS_ftruncate, SYS_fallocate};

// Makes the calling process stop for its tracer at each call of kWriteCalls; false if it cannot.
bool stop_at_writes() {
  std::vector<struct sock_filter> filter;
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
  for (const int nr : kWriteCalls) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Whether the stopped child's descriptor fd is the file.
bool is_file(pid_t pid, unsigned long long fd, const struct stat& file) {
  struct stat target;
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  return stat(link.c_str(), &target) == 0 && target.st_dev == file.st_dev &&
         target.st_ino == file.st_ino;
}

// Runs child(fd) in a forked process that stops before each of its calls writing the file at
// path. At each such stop at_cut(messages so far) is called while the child waits: the files are
// then as a kill before that write leaves them; it is called once more when the child has ended.
// A false from at_cut ends the child. Answers the number of calls.
template <typename Child, typename AtCut>
int run_with_cuts(Child child, const std::string& path, AtCut at_cut) {
  struct stat file;
  int fds[2];
  if (stat(path.c_str(), &file) != 0 || pipe2(fds, O_CLOEXEC) != 0 ||
      fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
    ADD_FAILURE() << "no data file or no pipe";
    return 0;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0 ||
        !stop_at_writes())
      _exit(3);
    child(fds[1]);
  }
  close(fds[1]);
  std::vector<CrashMessage> messages;
  const auto drain = [&] {
    CrashMessage m;
    while (read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m)) messages.push_back(m);
  };
  int status = 0;
  int stops = 0;
  bool ended = false;
  if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status) &&
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL) == 0) {
    int pass = 0;  // a signal to deliver to the child
    while (ptrace(PTRACE_CONT, pid, nullptr, pass) == 0) {
      pass = 0;
      if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        ended = true;
        break;
      }
      if (status >> 8 != (SIGTRAP | PTRACE_EVENT_SECCOMP << 8)) {
        pass = WSTOPSIG(status);
        continue;
      }
      struct __ptrace_syscall_info info;
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 ||
          info.op != PTRACE_SYSCALL_INFO_SECCOMP || !is_file(pid, info.seccomp.args[0], file))
        continue;
      drain();
      if (!at_cut(messages)) break;
      ++stops;
    }
  } else {
    ADD_FAILURE() << "the child cannot be traced";
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    ADD_FAILURE() << "the child ended with status " << status;
  } else {
    drain();
    at_cut(messages);
    ++stops;
  }
  close(fds[0]);
  return stops;
}

// Checks the reopened database against *model, the records as they were before the child's
// messages: every operation that ended took effect, the one under way took effect or did not.
// Updates *model to what the database holds; answers what does not hold, or "".
std::string holds(DBaccessBase& db, const std::vector<CrashMessage>& messages,
                  std::map<int, std::string>* model) {
  std::ostringstream problems;
  problems << DbChecker::check(db);
  std::optional<CrashMessage> pending;
  for (const CrashMessage& m : messages) {
    if (m.type == 'B') {
      pending = m;
      continue;
    }
    if (m.op == 'W')
      (*model)[m.key] = value_of(m.length, m.seed);
    else
      model->erase(m.key);
    pending.reset();
  }
  if (pending) {
    const std::string now = read_text(db, key_bytes(pending->key));
    const auto old = model->find(pending->key);
    const std::string before = old == model->end() ? "<absent>" : old->second;
    const std::string after =
        pending->op == 'W' ? value_of(pending->length, pending->seed) : "<absent>";
    if (now != before && now != after)
      problems << "key " << pending->key << " under way holds neither its old nor its new value; ";
    if (now == "<absent>")
      model->erase(pending->key);
    else
      (*model)[pending->key] = now;
  }
  for (int key = 0; key < kKeys; ++key) {
    const auto expected = model->find(key);
    if (read_text(db, key_bytes(key)) != (expected == model->end() ? "<absent>" : expected->second))
      problems << "key " << key << " wrong; ";
  }
  if (db.how_many_records() != static_cast<int>(model->size()))
    problems << db.how_many_records() << " records for " << model->size() << "; ";
  return problems.str();
}

TEST(DbCrash, KillDuringWrites) {
  for (int indexing : {0, 1}) {
    SCOPED_TRACE(indexing);
    TempFolder folder;
    const std::string path = folder.file("data");
    std::mt19937 rng(20261214u + static_cast<unsigned>(indexing));
    std::map<int, std::string> model;
    int cut_short = 0;  // rounds killed inside an operation
    // An object that stays open across the rounds, as in a process using the file beside the
    // killed ones: it takes in what each killed process left before a new object opens the file.
    DBaccessBase follower(path, "follower", 0, indexing);
    for (int round = 0; round < kRounds; ++round) {
      const unsigned seed = static_cast<unsigned>(rng());
      const double delay = 1 + static_cast<double>(rng() % 50);
      // Every other round is killed while the database may still be opening (and repairing the
      // file after the last kill), the others among its writes.
      const std::vector<CrashMessage> messages = run_and_kill(
          [&](int fd) { write_forever(path, indexing, fd, seed); }, delay, round % 2 == 1);
      if (!messages.empty() && messages.back().type == 'B') ++cut_short;
      std::map<int, std::string> followed = model;
      follower.how_many_records();
      ASSERT_EQ(holds(follower, messages, &followed), "") << "round " << round << ", follower";
      follower.sleep();
      DBaccessBase db(path, "check", 0, indexing);
      ASSERT_EQ(holds(db, messages, &model), "") << "round " << round;
      ASSERT_EQ(followed, model) << "round " << round;
    }
    EXPECT_GT(cut_short, 0);  // most rounds killed among the writes
  }
}

// Each operation sequence runs from its starting files, and the files as a kill before each of its
// writes to the data file would leave them are checked. The starting files put a block header
// across a 512-byte boundary, where a write through a stdio stream positioned by a seek goes out
// in two calls: a header cut after its first part has lengths that misplace every later block.
TEST(DbCrash, CutBeforeEachWrite) {
  struct Step {
    char op;  // 'W' write, 'D' delete
    int key;
    int length;
  };
  struct Case {
    const char* name;
    std::vector<Step> start, cut;
  };
  // A block is 14 bytes and its data: key 1 with 492 bytes fills 0..505, so key 2 starts at 506.
  const std::vector<Step> three = {{'W', 1, 492}, {'W', 2, 50}, {'W', 3, 100}};
  const Case cases[] = {
      // Key 4 takes 0..505 of key 1's freed block and leaves 13 bytes free at 506, merged with
      // key 2's freed block at 519. Key 5's header at 506, cut after its first 6 bytes, claimed
      // 14 bytes: the scan then read a header at 520, inside the one at 519.
      {"a record written into a free block whose header crosses the boundary",
       {{'W', 1, 505}, {'W', 2, 50}, {'W', 3, 100}, {'D', 1, 0}, {'W', 4, 492}, {'D', 2, 0}},
       {{'W', 5, 20}, {'W', 4, 400}, {'D', 3, 0}, {'W', 6, 0}}},
      {"a deleted record's free header crossing the boundary", three,
       {{'D', 2, 0}, {'W', 2, 300}, {'W', 3, 10}}},
      {"a rewrite freeing a block whose header crosses the boundary", three,
       {{'W', 2, 60}, {'W', 1, 0}, {'W', 2, 30}}},
      {"a free remainder whose header crosses the boundary",
       {{'W', 1, 450}, {'W', 2, 100}, {'W', 3, 20}, {'D', 2, 0}},
       {{'W', 4, 30}, {'D', 1, 0}, {'W', 5, 3}}},
  };
  for (int indexing : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", indexing " + std::to_string(indexing));
      TempFolder start;
      std::map<int, std::string> started;
      const auto message = [&](const Step& step) {
        return CrashMessage{'B', step.op, step.key, step.length,
                            static_cast<unsigned>(step.key * 1000 + step.length)};
      };
      {
        DBaccessBase db(start.file("data"), "start", 0, indexing);
        std::vector<CrashMessage> said;
        for (const Step& step : c.start) {
          const CrashMessage m = message(step);
          apply(db, m);
          said.push_back(m);
          said.back().type = 'E';
        }
        ASSERT_EQ(holds(db, said, &started), "");
      }
      int cuts_seen = 0;
      const int cuts = run_with_cuts(
          [&](int fd) {
            DBaccessBase db(start.file("data"), "crash", 0, indexing);
            for (const Step& step : c.cut) apply_and_say(db, message(step), fd);
            _exit(0);
          },
          start.file("data"),
          [&](const std::vector<CrashMessage>& messages) {
            TempFolder cut;
            for (const auto& entry : fs::directory_iterator(start.path()))
              fs::copy_file(entry.path(), cut.path() / entry.path().filename());
            std::map<int, std::string> model = started;
            DBaccessBase db(cut.file("data"), "check", 0, indexing);
            const std::string problems = holds(db, messages, &model);
            EXPECT_EQ(problems, "") << "stop " << cuts_seen;
            ++cuts_seen;
            return problems.empty();
          });
      EXPECT_GT(cuts, 0);
    }
  }
}

TEST(DbCrash, KillDuringCompaction) {
  constexpr int kRecords = 2000;
  for (int indexing : {0, 1}) {
    SCOPED_TRACE(indexing);
    std::mt19937 rng(777u + static_cast<unsigned>(indexing));
    for (int round = 0; round < kCompactionRounds; ++round) {
      TempFolder folder;
      const std::string path = folder.file("data");
      const double delay = static_cast<double>(rng() % 2000) / 100.0;
      run_and_kill(
          [&](int fd) {
            {
              DBaccessBase db(path, "crash", 0, indexing);
              for (int key = 0; key < kRecords; ++key)
                db.write_record(make_record(key_bytes(key), value_of(100, static_cast<unsigned>(key))));
              for (int key = 0; key < kRecords; key += 2) db.delete_record(4, key_bytes(key).data());
              const char ready = 'R';
              if (write(fd, &ready, 1) != 1) _exit(2);
            }  // the destructor compacts the file
            pause();
            _exit(0);
          },
          delay, true);
      DBaccessBase db(path, "check", 0, indexing);
      ASSERT_EQ(DbChecker::check(db), "") << "round " << round;
      ASSERT_EQ(db.how_many_records(), kRecords / 2) << "round " << round;
      for (int key = 0; key < kRecords; ++key)
        ASSERT_EQ(read_text(db, key_bytes(key)),
                  key % 2 == 0 ? "<absent>" : value_of(100, static_cast<unsigned>(key)))
            << "round " << round << " key " << key;
    }
  }
}

}  // namespace
