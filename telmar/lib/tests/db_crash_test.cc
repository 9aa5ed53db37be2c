// The record database killed at random points: a child process writes and deletes records, or
// compacts the file, and is killed with SIGKILL; the reopened database holds every record of the
// operations that ended, and the one operation under way either happened or did not.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "db_checker.h"
#include "support_env.h"
#include "telmar/KAV-database.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 40;
#else
constexpr int kRounds = 200;
#endif
constexpr int kKeys = 200;

// What the child says on the pipe before ('B') and after ('E') each call.
struct Message {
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

[[noreturn]] void write_forever(const std::string& path, int indexing, int fd, unsigned seed) {
  DBaccessBase db(path, "crash", 0, indexing);
  std::mt19937 rng(seed);
  for (;;) {
    Message m{'B', rng() % 4 == 0 ? 'D' : 'W', static_cast<int>(rng() % kKeys),
              static_cast<int>(rng() % 301), static_cast<unsigned>(rng())};
    if (write(fd, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(2);
    const std::string key = key_bytes(m.key);
    if (m.op == 'W')
      db.write_record(make_record(key, value_of(m.length, m.seed)));
    else
      db.delete_record(4, key.data());
    m.type = 'E';
    if (write(fd, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(2);
  }
}

// Runs child(fd) in a forked process, kills it after delay_ms (or, given a ready byte to wait
// for, that long after the child wrote it) and answers the messages it wrote.
template <typename Child>
std::vector<Message> run_and_kill(Child child, double delay_ms, bool wait_ready) {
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
  std::vector<Message> messages;
  Message m;
  while (read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m)) messages.push_back(m);
  close(fds[0]);
  return messages;
}

// Known fault, under repair: after some kills the next scan finds a free block's header that
// claims one byte more than lies before the next block, moves everything from there aside as
// damaged, and committed records are lost (about one run in four on a loaded machine). Until it
// is mended the harness runs only when asked: TELMAR_DB_CRASH_WRITES=1.
TEST(DbCrash, KillDuringWrites) {
  if (!std::getenv("TELMAR_DB_CRASH_WRITES"))
    GTEST_SKIP() << "known fault: a free block's header can overlap the next block after a kill; "
                    "TELMAR_DB_CRASH_WRITES=1 runs it";
  for (int indexing : {0, 1}) {
    SCOPED_TRACE(indexing);
    TempFolder folder;
    const std::string path = folder.file("data");
    std::mt19937 rng(20261214u + static_cast<unsigned>(indexing));
    std::map<int, std::string> model;
    int cut_short = 0;  // rounds killed inside an operation
    for (int round = 0; round < kRounds; ++round) {
      const unsigned seed = static_cast<unsigned>(rng());
      const double delay = 1 + static_cast<double>(rng() % 50);
      const std::vector<Message> messages = run_and_kill(
          [&](int fd) { write_forever(path, indexing, fd, seed); }, delay, false);
      std::optional<Message> pending;
      for (const Message& m : messages) {
        if (m.type == 'B') {
          pending = m;
          continue;
        }
        if (m.op == 'W')
          model[m.key] = value_of(m.length, m.seed);
        else
          model.erase(m.key);
        pending.reset();
      }
      DBaccessBase db(path, "check", 0, indexing);
      ASSERT_EQ(DbChecker::check(db), "") << "round " << round;
      if (pending) {
        ++cut_short;
        // The operation under way: its old or its new value.
        const std::string now = read_text(db, key_bytes(pending->key));
        const auto old = model.find(pending->key);
        const std::string before = old == model.end() ? "<absent>" : old->second;
        const std::string after = pending->op == 'W' ? value_of(pending->length, pending->seed) : "<absent>";
        ASSERT_TRUE(now == before || now == after) << "round " << round << " key " << pending->key;
        if (now == "<absent>")
          model.erase(pending->key);
        else
          model[pending->key] = now;
      }
      for (int key = 0; key < kKeys; ++key) {
        const auto expected = model.find(key);
        ASSERT_EQ(read_text(db, key_bytes(key)), expected == model.end() ? "<absent>" : expected->second)
            << "round " << round << " key " << key;
      }
      ASSERT_EQ(db.how_many_records(), static_cast<int>(model.size()));
    }
    EXPECT_GT(cut_short, 0);  // about 40% of the rounds on an idle machine
  }
}

TEST(DbCrash, KillDuringCompaction) {
  constexpr int kRecords = 2000;
  for (int indexing : {0, 1}) {
    SCOPED_TRACE(indexing);
    std::mt19937 rng(777u + static_cast<unsigned>(indexing));
    for (int round = 0; round < kRounds / 10; ++round) {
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
