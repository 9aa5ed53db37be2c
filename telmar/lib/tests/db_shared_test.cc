// One record database used by several objects and several processes at once, and index files
// that do not match their data file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "db_checker.h"
#include "support_env.h"
#include "telmar/KAV-database.h"
#include "telmar/KAV-sysdep.h"

namespace {

namespace fs = std::filesystem;

// A user of the database with an object of its own, kept open between calls: in this process, or
// in a child process driven through two pipes, one line a command.
class Actor {
 public:
  virtual ~Actor() = default;
  virtual bool write(const std::string& key, const std::string& data) = 0;
  virtual bool remove(const std::string& key) = 0;
  virtual std::string read(const std::string& key) = 0;
  virtual void optimize() = 0;
  virtual int count() = 0;
  virtual bool has(const std::string& key) = 0;
  // The keys of an iteration, each followed by a blank, or "<no iteration>".
  virtual std::string keys() = 0;
  // Closes the object's files, as it does between uses.
  virtual void close_files() = 0;
};

class LocalActor : public Actor {
 public:
  LocalActor(const std::string& path, int indexing) : db_(path, "test", 0, indexing) {}
  ~LocalActor() override {
    if (held_) db_.iterator_free(held_);
  }
  bool write(const std::string& key, const std::string& data) override {
    return db_.write_record(make_record(key, data));
  }
  bool remove(const std::string& key) override {
    return db_.delete_record(static_cast<int>(key.size()), key.data());
  }
  std::string read(const std::string& key) override { return read_text(db_, key); }
  void optimize() override { db_.optimize_if_needed(); }
  int count() override { return db_.how_many_records(); }
  bool has(const std::string& key) override {
    return db_.exists(static_cast<int>(key.size()), key.data());
  }
  std::string keys() override {
    DBaccessBase::Iterator* iterator = db_.iterator_new();
    if (!iterator) return "<no iteration>";
    std::string keys;
    database_record record;
    while (db_.iterate(iterator, &record))
      keys += std::string(record.key.begin(), record.key.end()) + " ";
    db_.iterator_free(iterator);
    return keys;
  }
  // An iteration begun and held, then read to its end: the number of records it yields, or -1
  // when none could be begun.
  bool begin_iteration() {
    held_ = db_.iterator_new();
    return held_ != nullptr;
  }
  int end_iteration() {
    if (!held_) return -1;
    int records = 0;
    database_record record;
    while (db_.iterate(held_, &record)) ++records;
    db_.iterator_free(held_);
    held_ = nullptr;
    return records;
  }
  void close_files() override { db_.real_sleep(); }
  DBaccessBase& db() { return db_; }

 private:
  DBaccessBase db_;
  DBaccessBase::Iterator* held_ = nullptr;
};

// Data of any bytes as hexadecimal digits, and back.
std::string to_hex(const std::string& data) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : data) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string from_hex(const std::string& hex) {
  std::string data;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    data += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return data;
}

// Commands: "w KEY HEXDATA", "d KEY", "r KEY", "n" (count), "e KEY" (exists), "k" (keys), "i"
// (begin an iteration and hold it), "I" (read the held iteration to its end), "s" (close the
// files), "o"; each answered by one line ("1", "0", a number, the data or keys read). Keys hold no
// blank; data read holds no line end.
class ChildActor : public Actor {
 public:
  ChildActor(const std::string& path, int indexing) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Only its own pipe ends stay open, so that each actor sees its parent close.
      const long last = std::min(sysconf(_SC_OPEN_MAX), 4096L);
      for (int fd = 3; fd < last; ++fd)
        if (fd != to_child[0] && fd != from_child[1]) ::close(fd);
      serve(path, indexing, fdopen(to_child[0], "r"), fdopen(from_child[1], "w"));
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    out_ = fdopen(to_child[1], "w");
    in_ = fdopen(from_child[0], "r");
  }
  ~ChildActor() override {
    if (out_) std::fclose(out_);
    if (in_) std::fclose(in_);
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
  }
  bool write(const std::string& key, const std::string& data) override {
    return ask("w " + key + " " + to_hex(data)) == "1";
  }
  bool remove(const std::string& key) override { return ask("d " + key) == "1"; }
  std::string read(const std::string& key) override { return ask("r " + key); }
  void optimize() override { ask("o"); }
  int count() override { return std::stoi(ask("n")); }
  bool has(const std::string& key) override { return ask("e " + key) == "1"; }
  std::string keys() override { return ask("k"); }
  bool begin_iteration() { return ask("i") == "1"; }
  int end_iteration() { return std::stoi(ask("I")); }
  void close_files() override { ask("s"); }
  // Ends the child at once with SIGKILL, as a crash would.
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Sends a command without waiting for its answer; answer() reads it.
  void send(const std::string& command) {
    std::fprintf(out_, "%s\n", command.c_str());
    std::fflush(out_);
  }
  std::string answer() {
    char line[4096];
    if (!in_ || !std::fgets(line, sizeof line, in_)) return "<no answer>";
    line[std::strcspn(line, "\n")] = '\0';
    return line;
  }

 private:
  std::string ask(const std::string& command) {
    send(command);
    return answer();
  }

  [[noreturn]] static void serve(const std::string& path, int indexing, FILE* in, FILE* out) {
    {
      LocalActor actor(path, indexing);
      char line[4096];
      while (std::fgets(line, sizeof line, in)) {
        line[std::strcspn(line, "\n")] = '\0';
        const std::string text(line);
        const size_t blank = text.find(' ', 2);
        const std::string key = text.size() > 2 ? text.substr(2, blank - 2) : "";
        std::string reply;
        switch (text[0]) {
          case 'w':
            reply = actor.write(key, from_hex(text.substr(blank + 1))) ? "1" : "0";
            break;
          case 'd':
            reply = actor.remove(key) ? "1" : "0";
            break;
          case 'r':
            reply = actor.read(key);
            break;
          case 'n':
            reply = std::to_string(actor.count());
            break;
          case 'e':
            reply = actor.has(key) ? "1" : "0";
            break;
          case 'k':
            reply = actor.keys();
            break;
          case 'i':
            reply = actor.begin_iteration() ? "1" : "0";
            break;
          case 'I':
            reply = std::to_string(actor.end_iteration());
            break;
          case 's':
            actor.close_files();
            reply = "1";
            break;
          case 'R': {
            // Many operations on its own keys, checked by this process; "1" when all held.
            reply = run_alone(actor, key, std::stoi(text.substr(blank + 1))) ? "1" : "0";
            break;
          }
          default:
            actor.optimize();
            reply = "1";
        }
        std::fprintf(out, "%s\n", reply.c_str());
        std::fflush(out);
      }
    }
    _exit(0);
  }

  // count random writes, deletes and reads of the keys PREFIX00a..PREFIX00t, each checked against
  // a model of those keys.
  static bool run_alone(Actor& actor, const std::string& prefix, int count) {
    std::mt19937 rng(static_cast<unsigned>(prefix[0]));
    std::map<std::string, std::string> model;
    for (int i = 0; i < count; ++i) {
      const std::string key = prefix + "00" + std::string(1, static_cast<char>('a' + rng() % 20));
      const unsigned op = rng() % 10;
      if (op < 5) {
        const std::string data(1 + rng() % 40, static_cast<char>('a' + rng() % 26));
        if (!actor.write(key, data)) return false;
        model[key] = data;
      } else if (op < 7) {
        if (actor.remove(key) != (model.erase(key) == 1)) return false;
      } else {
        const auto it = model.find(key);
        if (actor.read(key) != (it == model.end() ? "<absent>" : it->second)) return false;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
};

std::unique_ptr<Actor> make_actor(bool child, const std::string& path, int indexing) {
  if (child) return std::make_unique<ChildActor>(path, indexing);
  return std::make_unique<LocalActor>(path, indexing);
}

// A and B open the file after it holds the given records; each row's steps then run, and every
// key must read back as expected through A, B and an object opened afterwards, with the file
// consistent.
struct Case {
  const char* name;
  void (*steps)(Actor& a, Actor& b);
  std::map<std::string, std::string> expected;
};

const std::string big(200, 'x');

const Case cases[] = {
    {"both rewrite a key A rewrote first",
     [](Actor& a, Actor& b) {
       EXPECT_TRUE(a.write("kkk1", "aa"));
       EXPECT_TRUE(b.write("kkk1", "bb"));
     },
     {{"kkk1", "bb"}, {"kkk2", "v2"}, {"kkk3", "v3"}}},
    {"a rewrite after another object compacted",
     [](Actor& a, Actor& b) {
       EXPECT_TRUE(a.remove("kkk0"));
       a.optimize();
       EXPECT_TRUE(b.write("kkk2", "w2"));
     },
     {{"kkk0", "<absent>"}, {"kkk1", "v1"}, {"kkk2", "w2"}, {"kkk3", "v3"}}},
    {"a delete after another object compacted",
     [](Actor& a, Actor& b) {
       EXPECT_TRUE(a.remove("kkk0"));
       a.optimize();
       EXPECT_TRUE(b.remove("kkk2"));
     },
     {{"kkk0", "<absent>"}, {"kkk1", "v1"}, {"kkk2", "<absent>"}, {"kkk3", "v3"}}},
    {"a key written after the other opened",
     [](Actor& a, Actor& b) {
       EXPECT_TRUE(a.write("kkk9", "from-a-long"));
       EXPECT_TRUE(b.write("kkk9", "b"));
       EXPECT_EQ(a.read("kkk9"), "b");
     },
     {{"kkk9", "b"}, {"kkk1", "v1"}}},
};

void check_case(const Case& c, bool child, int indexing) {
  TempFolder folder;
  const std::string path = folder.file("data");
  {
    LocalActor setup(path, indexing);
    ASSERT_TRUE(setup.write("kkk0", big));
    for (int i = 1; i <= 3; ++i)
      ASSERT_TRUE(setup.write("kkk" + std::to_string(i), "v" + std::to_string(i)));
  }
  {
    LocalActor a(path, indexing);
    const auto b = make_actor(child, path, indexing);
    c.steps(a, *b);
    for (const auto& [key, data] : c.expected) {
      EXPECT_EQ(a.read(key), data) << key << " through A";
      EXPECT_EQ(b->read(key), data) << key << " through B";
    }
    EXPECT_EQ(DbChecker::check(a.db()), "");
  }
  LocalActor later(path, indexing);
  for (const auto& [key, data] : c.expected) EXPECT_EQ(later.read(key), data) << key << " later";
  EXPECT_EQ(DbChecker::check(later.db()), "");
}

TEST(DbShared, TwoObjectsOnOneFile) {
  for (int indexing : {0, 1})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", indexing " + std::to_string(indexing));
      check_case(c, false, indexing);
    }
}

TEST(DbShared, TwoProcessesOnOneFile) {
  for (int indexing : {0, 1})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", indexing " + std::to_string(indexing));
      check_case(c, true, indexing);
    }
}

// 10,000 random operations on 30 shared keys, each sent to one of two processes in turn as it
// falls, checked against a model: what one wrote the other reads. Then both processes run
// operations of their own at the same time, and every value is read back by both.
TEST(DbShared, RandomOperationsOfTwoProcesses) {
  for (int indexing : {0, 1}) {
    SCOPED_TRACE("indexing " + std::to_string(indexing));
    TempFolder folder;
    const std::string path = folder.file("data");
    ChildActor first(path, indexing), second(path, indexing);
    ChildActor* actors[] = {&first, &second};
    std::mt19937 rng(static_cast<unsigned>(42 + indexing));
    std::map<std::string, std::string> model;
    for (int i = 0; i < 10000; ++i) {
      ChildActor& actor = *actors[rng() % 2];
      char key[8];
      std::snprintf(key, sizeof key, "s%03u", static_cast<unsigned>(rng() % 30));
      const unsigned op = rng() % 10;
      if (op < 5) {
        const std::string data(1 + rng() % 60, static_cast<char>('a' + rng() % 26));
        ASSERT_TRUE(actor.write(key, data)) << "operation " << i;
        model[key] = data;
      } else if (op < 7) {
        ASSERT_EQ(actor.remove(key), model.erase(key) == 1) << "operation " << i;
      } else {
        const auto it = model.find(key);
        ASSERT_EQ(actor.read(key), it == model.end() ? "<absent>" : it->second) << "operation " << i;
      }
    }
    first.send("R p 2500");
    second.send("R q 2500");
    EXPECT_EQ(first.answer(), "1");
    EXPECT_EQ(second.answer(), "1");
    for (ChildActor* actor : actors)
      for (const auto& [key, data] : model) ASSERT_EQ(actor->read(key), data) << key;
    LocalActor later(path, indexing);
    for (const auto& [key, data] : model) EXPECT_EQ(later.read(key), data) << key;
    EXPECT_EQ(DbChecker::check(later.db()), "");
  }
}

void copy_file(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The progress texts shown while it lives.
class ShownTexts {
 public:
  ShownTexts() {
    DBaccessBase::set_progress_hook(
        [this](const std::string& text, int) { texts.push_back(text); });
  }
  ~ShownTexts() { DBaccessBase::set_progress_hook(nullptr); }
  ShownTexts(const ShownTexts&) = delete;
  ShownTexts& operator=(const ShownTexts&) = delete;
  std::vector<std::string> texts;
};

// Each row's steps are made by a child process B while object A of this process follows, after
// each step or once after all of them: A's index then matches a rebuild from the data file, every
// key reads back through A as the steps left it, and A shows no progress text (it took in the
// changes without a scan) unless the row may make it rebuild. The file starts as kkk0 with 200
// bytes of data at 22 (214 bytes), then kkk1 at 236, kkk2 at 252 and kkk3 at 268 with 2 bytes.
struct FollowCase {
  const char* name;
  std::vector<void (*)(Actor& b, const std::string& path)> steps;
  std::map<std::string, std::string> changed;  // the keys the steps change
  bool may_rebuild;
  std::map<std::string, int> offsets = {};  // where some keys are then
};

// 18 bytes that, written as the data of kkk7 at 236, hold at 252 (where kkk2 was) the header of
// a block in use with key kkk5 and no data.
const std::string forged = std::string("ab") + std::string("\1\0\4\0\0\0\0\0\0\0", 10) + "kkk5cd";

// Rewrites the change ring's slot of the data file's present change count, a check word made
// for it: words at 0 the count, 8 the block put in use, 24 the change's draw, 28 the check.
void rewrite_present_slot(const std::string& path, int word_at, std::uint32_t value) {
  const std::string data = DbChecker::read_file(path);
  ASSERT_GE(data.size(), 22u);
  std::uint32_t counter = 0;
  std::memcpy(&counter, data.data() + 14, 4);
  std::string ring = DbChecker::read_file(path + ".changes");
  const size_t at = counter % 1024 * 32;
  ASSERT_GE(ring.size(), at + 32);
  std::memcpy(ring.data() + at + word_at, &value, 4);
  std::uint32_t check = 2166136261u;
  for (size_t i = 0; i < 28; ++i)
    check = (check ^ static_cast<unsigned char>(ring[at + i])) * 16777619u;
  std::memcpy(ring.data() + at + 28, &check, 4);
  std::ofstream(path + ".changes", std::ios::binary | std::ios::trunc) << ring;
}

const FollowCase follow_cases[] = {
    {"a new key appended",
     {[](Actor& b, const std::string&) { EXPECT_TRUE(b.write("kkk9", "new")); }},
     {{"kkk9", "new"}},
     false},
    {"a key deleted",
     {[](Actor& b, const std::string&) { EXPECT_TRUE(b.remove("kkk2")); }},
     {{"kkk2", "<absent>"}},
     false},
    {"keys rewritten with data of their length, shorter and longer",
     {[](Actor& b, const std::string&) { EXPECT_TRUE(b.write("kkk1", "w1")); },
      [](Actor& b, const std::string&) { EXPECT_TRUE(b.write("kkk0", std::string(100, 'y'))); },
      [](Actor& b, const std::string&) { EXPECT_TRUE(b.write("kkk3", std::string(300, 'z'))); }},
     {{"kkk1", "w1"}, {"kkk0", std::string(100, 'y')}, {"kkk3", std::string(300, 'z')}},
     false},
    {"a freed block taken by a new key",
     {[](Actor& b, const std::string&) { EXPECT_TRUE(b.remove("kkk2")); },
      [](Actor& b, const std::string&) { EXPECT_TRUE(b.write("kkk8", "v8")); }},
     {{"kkk2", "<absent>"}, {"kkk8", "v8"}},
     false,
     {{"kkk8", 252}}},
    {"two freed neighbours taken by a longer record whose data looks like a block header",
     {[](Actor& b, const std::string&) { EXPECT_TRUE(b.remove("kkk1")); },
      [](Actor& b, const std::string&) { EXPECT_TRUE(b.remove("kkk2")); },
      [](Actor& b, const std::string&) { EXPECT_TRUE(b.write("kkk7", forged)); }},
     {{"kkk1", "<absent>"}, {"kkk2", "<absent>"}, {"kkk7", forged}, {"kkk5", "<absent>"}},
     false,
     {{"kkk7", 236}}},
    {"a key rewritten, then the file compacted",
     {[](Actor& b, const std::string&) { EXPECT_TRUE(b.write("kkk1", "w1")); },
      [](Actor& b, const std::string&) { EXPECT_TRUE(b.remove("kkk0")); },
      [](Actor& b, const std::string&) { b.optimize(); },
      [](Actor& b, const std::string&) { EXPECT_TRUE(b.write("kkk2", "w2")); }},
     {{"kkk0", "<absent>"}, {"kkk1", "w1"}, {"kkk2", "w2"}},
     true},
    {"more changes than the ring keeps",
     {[](Actor& b, const std::string&) {
       for (int i = 0; i < 1100; ++i) ASSERT_TRUE(b.write("kkk4", std::string(1 + i % 30, 'q')));
     }},
     {{"kkk4", std::string(1 + 1099 % 30, 'q')}},
     true},
    {"the ring removed, as from a file set written before it existed",
     {[](Actor& b, const std::string&) { EXPECT_TRUE(b.remove("kkk1")); },
      [](Actor&, const std::string& path) { fs::remove(path + ".changes"); },
      [](Actor& b, const std::string&) { EXPECT_TRUE(b.write("kkk9", "new")); }},
     {{"kkk1", "<absent>"}, {"kkk9", "new"}},
     true},
    {"the ring overwritten with other bytes",
     {[](Actor& b, const std::string&) { EXPECT_TRUE(b.write("kkk9", "new")); },
      [](Actor&, const std::string& path) {
        std::FILE* ring = std::fopen((path + ".changes").c_str(), "r+b");
        ASSERT_NE(ring, nullptr);
        const std::string noise(32 * 1024, 'Z');
        std::fwrite(noise.data(), 1, noise.size(), ring);
        std::fclose(ring);
      }},
     {{"kkk9", "new"}},
     true},
    {"the slot of a change naming another block",
     {[](Actor& b, const std::string&) { EXPECT_TRUE(b.write("kkk9", "new")); },
      [](Actor&, const std::string& path) {
        // The slot of the data file's change count names kkk1's block instead of kkk9's.
        const std::string data = DbChecker::read_file(path);
        ASSERT_GE(data.size(), 22u);
        unsigned counter = 0;
        std::memcpy(&counter, data.data() + 14, 4);
        std::FILE* ring = std::fopen((path + ".changes").c_str(), "r+b");
        ASSERT_NE(ring, nullptr);
        const int kkk1 = 236;
        std::fseek(ring, static_cast<long>(counter % 1024 * 32 + 8), SEEK_SET);
        std::fwrite(&kkk1, 4, 1, ring);
        std::fclose(ring);
      }},
     {{"kkk9", "new"}},
     true},
    {"a slot of another history with a valid check word, naming no block put in use",
     {[](Actor& b, const std::string&) { EXPECT_TRUE(b.write("kkk9", "new")); },
      [](Actor&, const std::string& path) {
        const std::string data = DbChecker::read_file(path);
        ASSERT_GE(data.size(), 22u);
        std::uint32_t history = 0;
        std::memcpy(&history, data.data() + 18, 4);
        rewrite_present_slot(path, 8, 0xFFFFFFFFu);
        rewrite_present_slot(path, 24, history ^ 1);
      }},
     {{"kkk9", "new"}},
     true},
    {"the ring put back as it was before a change",
     {[](Actor&, const std::string& path) { copy_file(path + ".changes", path + ".saved"); },
      [](Actor& b, const std::string&) { EXPECT_TRUE(b.remove("kkk3")); },
      [](Actor& b, const std::string&) { EXPECT_TRUE(b.write("kkk9", "new")); },
      [](Actor&, const std::string& path) { copy_file(path + ".saved", path + ".changes"); }},
     {{"kkk3", "<absent>"}, {"kkk9", "new"}},
     true},
};

TEST(DbShared, FollowsAnotherProcessChanges) {
  for (int indexing : {0, 1})
    for (const bool each : {true, false})
      for (const FollowCase& c : follow_cases) {
        SCOPED_TRACE(std::string(c.name) +
                     (each ? ", followed after each step" : ", followed once") + ", indexing " +
                     std::to_string(indexing));
        TempFolder folder;
        const std::string path = folder.file("data");
        std::map<std::string, std::string> model = {
            {"kkk0", big}, {"kkk1", "v1"}, {"kkk2", "v2"}, {"kkk3", "v3"}};
        {
          LocalActor setup(path, indexing);
          for (const auto& [key, data] : model) ASSERT_TRUE(setup.write(key, data));
          ASSERT_EQ(DbChecker::offset_of(setup.db(), "kkk2"), 252);
        }
        for (const auto& [key, data] : c.changed) model[key] = data;
        LocalActor a(path, indexing);
        ChildActor b(path, indexing);
        const auto follow = [&] {
          a.db().how_many_records();
          EXPECT_EQ(DbChecker::check(a.db()), "");
        };
        {
          ShownTexts shown;
          follow();  // A up to date before B's first step
          for (const auto& step : c.steps) {
            step(b, path);
            if (each) follow();
          }
          follow();
          if (!c.may_rebuild) {
            EXPECT_EQ(shown.texts, std::vector<std::string>{});
          }
        }
        int records = 0;
        for (const auto& [key, data] : model) {
          EXPECT_EQ(a.read(key), data) << key;
          if (data != "<absent>") ++records;
        }
        EXPECT_EQ(a.db().how_many_records(), records);
        for (const auto& [key, offset] : c.offsets)
          EXPECT_EQ(DbChecker::offset_of(a.db(), key), offset) << key;
        LocalActor later(path, indexing);
        for (const auto& [key, data] : model) EXPECT_EQ(later.read(key), data) << key << " later";
      }
}

// A child process makes 3,000 random writes and deletes of 40 keys with data of 0 to 80 bytes, so
// that freed blocks merge and are split and taken again, while this process's object follows
// after every 1 to 8 of them: its index matches a rebuild each time, without a scan.
TEST(DbShared, FollowsRandomChanges) {
  for (int indexing : {0, 1}) {
    SCOPED_TRACE("indexing " + std::to_string(indexing));
    TempFolder folder;
    const std::string path = folder.file("data");
    LocalActor a(path, indexing);
    ChildActor b(path, indexing);
    std::mt19937 rng(static_cast<unsigned>(7 + indexing));
    std::map<std::string, std::string> model;
    ShownTexts shown;
    for (int i = 0; i < 3000;) {
      for (unsigned steps = 1 + rng() % 8; steps > 0; --steps, ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "r%03u", static_cast<unsigned>(rng() % 40));
        if (rng() % 3 == 0) {
          ASSERT_EQ(b.remove(key), model.erase(key) == 1) << "operation " << i;
        } else {
          const std::string data(rng() % 81, static_cast<char>('a' + rng() % 26));
          ASSERT_TRUE(b.write(key, data)) << "operation " << i;
          model[key] = data;
        }
      }
      ASSERT_EQ(a.db().how_many_records(), static_cast<int>(model.size())) << "operation " << i;
      ASSERT_EQ(DbChecker::check(a.db()), "") << "operation " << i;
    }
    EXPECT_EQ(shown.texts, std::vector<std::string>{});
    for (const auto& [key, data] : model) EXPECT_EQ(a.read(key), data) << key;
  }
}

// The keys kNNN from first up to (not including) last, each followed by a blank.
std::string key_range(int first, int last) {
  std::string keys;
  for (int i = first; i < last; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%03d", i);
    keys += std::string(key) + " ";
  }
  return keys;
}

// The keys of a list of keys each followed by a blank, in ascending order.
std::vector<std::string> sorted_keys(const std::string& list) {
  std::vector<std::string> keys;
  for (size_t at = 0, blank; (blank = list.find(' ', at)) != std::string::npos; at = blank + 1)
    keys.push_back(list.substr(at, blank - at));
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A child process reads the keys k000..k009 of one history of the data file; this process then
// makes another history of it in the same inode (emptied, made again, or put back as an older
// copy of itself) and writes k005..k024 there while the child's
// object sleeps. The child then answers as an object opened afresh: the count, each key's
// presence and data, and an iteration of the new history's keys; its write of a key the former
// history lacked replaces the record the new history has.
TEST(DbShared, AnotherHistoryOfTheFileIsNotFollowed) {
  struct Row {
    const char* name;
    std::vector<const char*> removed;  // side files removed with the data file's records
    bool put_back;  // the data file copied back (as cp does) from a copy of it made while empty
  };
  const Row rows[] = {
      {"the data file emptied in place", {}, false},
      {"the data file and its side files removed, the file made again in the same inode",
       {".sdx", ".qondx", ".changes", ".lock", ".dirty"},
       false},
      {"the data file put back in place as its older copy, with the same history", {}, true},
  };
  for (int indexing : {0, 1})
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", indexing " + std::to_string(indexing));
      TempFolder folder;
      const std::string path = folder.file("data");
      const std::string old_keys = key_range(0, 10), new_keys = key_range(5, 25);
      std::string empty_copy;
      {
        LocalActor first(path, indexing);
        empty_copy = DbChecker::read_file(path);
        for (const std::string& key : sorted_keys(old_keys)) ASSERT_TRUE(first.write(key, "old"));
      }
      ChildActor follower(path, indexing);
      ASSERT_EQ(follower.count(), 10);
      follower.close_files();
      for (const char* suffix : row.removed) fs::remove(path + suffix);
      if (row.put_back)
        std::ofstream(path, std::ios::binary | std::ios::trunc) << empty_copy;
      else
        fs::resize_file(path, 0);
      {
        LocalActor second(path, indexing);
        for (const std::string& key : sorted_keys(new_keys))
          ASSERT_TRUE(second.write(key, "new " + key));
      }
      EXPECT_EQ(follower.count(), 20);
      for (const std::string& key : sorted_keys(key_range(0, 25)))
        EXPECT_EQ(follower.has(key), key >= "k005") << key;
      EXPECT_EQ(follower.read("k007"), "new k007");
      EXPECT_EQ(sorted_keys(follower.keys()), sorted_keys(new_keys));
      EXPECT_TRUE(follower.write("k020", "from the follower"));
      LocalActor later(path, indexing);
      EXPECT_EQ(later.count(), 20);
      EXPECT_EQ(later.read("k020"), "from the follower");
      EXPECT_EQ(later.read("k003"), "<absent>");
      EXPECT_EQ(later.read("k024"), "new k024");
      EXPECT_EQ(DbChecker::check(later.db()), "");
    }
}

// The change count in the header block of the data file at path.
unsigned change_count(const std::string& path) {
  const std::string data = DbChecker::read_file(path);
  std::uint32_t counter = 0;
  if (data.size() >= 22) std::memcpy(&counter, data.data() + 14, 4);
  return counter;
}

// A child process reads k000..k009, the last two written after a copy of the data file was made;
// the copy is then put back in place (same inode, same history) and written by another object
// until the change count is back at the one the child saw. The child answers as an object opened
// afresh: the count, each key's presence and an iteration.
TEST(DbShared, OlderCopyPutBackAndChangedToTheCountSeenIsNotFollowed) {
  for (int indexing : {0, 1}) {
    SCOPED_TRACE("indexing " + std::to_string(indexing));
    TempFolder folder;
    const std::string path = folder.file("data");
    const std::vector<std::string> old_keys = sorted_keys(key_range(0, 10));
    std::string copy;
    {
      LocalActor first(path, indexing);
      for (const std::string& key : old_keys) {
        if (key == "k008") copy = DbChecker::read_file(path);
        ASSERT_TRUE(first.write(key, "old"));
      }
    }
    ChildActor follower(path, indexing);
    ASSERT_EQ(follower.count(), 10);
    const unsigned seen = change_count(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << copy;
    std::vector<std::string> new_keys;
    {
      LocalActor third(path, indexing);
      while (change_count(path) != seen) {
        ASSERT_LT(new_keys.size(), 10u);
        new_keys.push_back("n00" + std::to_string(new_keys.size()));
        ASSERT_TRUE(third.write(new_keys.back(), "new"));
      }
    }
    ASSERT_FALSE(new_keys.empty());
    LocalActor fresh(path, indexing);
    EXPECT_EQ(follower.count(), fresh.count());
    for (const auto& keys : {old_keys, new_keys})
      for (const std::string& key : keys) EXPECT_EQ(follower.has(key), fresh.has(key)) << key;
    EXPECT_EQ(sorted_keys(follower.keys()), sorted_keys(fresh.keys()));
    EXPECT_EQ(DbChecker::check(fresh.db()), "");
  }
}

// Iterations of several processes at once in the temporary folder they share. Neither the
// snapshot of another process iterating now nor one that a process killed while iterating left
// keeps this process's iteration from yielding every record; the killed process's snapshot is
// removed by the next iteration, and none is left once the iterations ended.
TEST(DbShared, IterationsOfSeveralProcesses) {
  TempFolder folder;
  ScopedEnv data_home("XDG_DATA_HOME", folder.file("home").c_str());
  struct TemporaryFolderReset {
    TemporaryFolderReset() { reset_tempdir(); }
    ~TemporaryFolderReset() {
      delete_tempfiles();
      reset_tempdir();
    }
  } temporary_folder_reset;
  const std::string path = folder.file("data");
  LocalActor a(path, 0);
  for (const std::string& key : sorted_keys(key_range(0, 5))) ASSERT_TRUE(a.write(key, "v"));
  {
    SCOPED_TRACE("another process iterating now");
    ChildActor b(path, 0);
    ASSERT_TRUE(b.begin_iteration());
    ASSERT_TRUE(a.begin_iteration());
    EXPECT_EQ(a.end_iteration(), 5);
    EXPECT_EQ(b.end_iteration(), 5);
  }
  {
    SCOPED_TRACE("a process killed while iterating");
    ChildActor c(path, 0);
    ASSERT_TRUE(c.begin_iteration());
    c.kill_now();
    ASSERT_TRUE(a.begin_iteration());
    EXPECT_EQ(a.end_iteration(), 5);
  }
  ASSERT_FALSE(get_tempdir().empty());
  EXPECT_TRUE(fs::is_empty(get_tempdir()));
}

// A file of the data file's set (".sdx", ".qondx" or "" for the data file itself) saved, more
// written, and the saved copy put back while the database sleeps, as a restored file or a lost
// write of the disk would leave it: nothing is overwritten, every record reads back as the data
// file holds it and new writes land beside them.
TEST(DbShared, FilesOutOfStepWithEachOther) {
  struct Row {
    const char* suffix;
    int indexing;
  };
  const Row rows[] = {{".sdx", 0}, {".sdx", 1}, {".qondx", 1}, {"", 0}, {"", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("restored ") + (*row.suffix ? row.suffix : "data file") +
                 ", indexing " + std::to_string(row.indexing));
    TempFolder folder;
    const std::string path = folder.file("data");
    const std::string saved = folder.file("saved");
    std::map<std::string, std::string> expected;
    {
      LocalActor a(path, row.indexing);
      // kkk1 is rewritten into the free room kkk0 leaves; the saved indexes place kkk0 and kkk1
      // where the restored data file has other blocks.
      ASSERT_TRUE(a.write("kkk0", std::string(40, 'a')));
      ASSERT_TRUE(a.write("kkk1", std::string(40, 'b')));
      ASSERT_TRUE(a.write("kkk2", std::string(1000, 'c')));
      ASSERT_TRUE(a.remove("kkk0"));
    }
    copy_file(path + row.suffix, saved);
    {
      LocalActor a(path, row.indexing);
      ASSERT_TRUE(a.write("kkk1", std::string(40, 'B')));
      ASSERT_TRUE(a.write("kkk3", std::string(40, 'd')));
    }
    if (*row.suffix) {
      expected = {{"kkk0", "<absent>"}, {"kkk1", std::string(40, 'B')},
                  {"kkk2", std::string(1000, 'c')}, {"kkk3", std::string(40, 'd')}};
    } else {
      expected = {{"kkk0", "<absent>"}, {"kkk1", std::string(40, 'b')},
                  {"kkk2", std::string(1000, 'c')}, {"kkk3", "<absent>"}};
    }
    ASSERT_FALSE(fs::exists(path + ".dirty"));
    copy_file(saved, path + row.suffix);
    {
      LocalActor a(path, row.indexing);
      ASSERT_TRUE(a.write("kkk4", std::string(40, 'e')));
      ASSERT_TRUE(a.write("kkk1", std::string(40, 'f')));
      expected["kkk4"] = std::string(40, 'e');
      expected["kkk1"] = std::string(40, 'f');
      for (const auto& [key, data] : expected) EXPECT_EQ(a.read(key), data) << key;
      EXPECT_EQ(DbChecker::check(a.db()), "");
    }
    LocalActor later(path, row.indexing);
    for (const auto& [key, data] : expected) EXPECT_EQ(later.read(key), data) << key;
    EXPECT_EQ(DbChecker::check(later.db()), "");
  }
}

// A data file written before it had a header block, or with the 18-byte header block of a file
// that had no history: then blocks, one of them a free block and one an older copy of a key left
// by a kill. It opens with every record, and is rewritten with the header block of a history.
TEST(DbShared, FileWithoutHeaderBlockOfAHistoryOpens) {
  TempFolder folder;
  const std::string path = folder.file("data");
  const auto block = [](int flag, int older, const std::string& key, const std::string& data) {
    std::string bytes{static_cast<char>(flag), static_cast<char>(older)};
    for (int length : {static_cast<int>(key.size()), static_cast<int>(data.size())})
      for (int i = 0; i < 4; ++i) bytes += static_cast<char>(length >> (8 * i));
    return bytes + key + data;
  };
  const struct {
    const char* name;
    std::string start;
  } rows[] = {
      {"no header block", ""},
      {"a header block without history", block(0, 0, "qoDB", std::string("\x39\0\0\0", 4))},
  };
  for (const auto& row : rows)
    for (int indexing : {0, 1}) {
      SCOPED_TRACE(std::string(row.name) + ", indexing " + std::to_string(indexing));
      {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::string bytes = row.start + block(1, 0, "kkk1", "old") +
                                  block(0, 0, "", std::string(6, '\0')) +
                                  block(1, 0, "kkk2", "two") + block(1, 1, "kkk1", "new");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        fs::remove(path + ".sdx");
        fs::remove(path + ".qondx");
      }
      LocalActor a(path, indexing);
      EXPECT_EQ(a.read("kkk1"), "new");
      EXPECT_EQ(a.read("kkk2"), "two");
      EXPECT_EQ(a.db().how_many_records(), 2);
      EXPECT_EQ(DbChecker::check(a.db()), "");
      EXPECT_EQ(fs::file_size(path), 22u + 2 * 17u);
    }
}

// A copy of a database's folder made by giving each of its files a second name there (as cp -al
// does), beside the live one. The live database, used by an object that was awake before the
// copy and by objects opened after it (in this process or another), counts, finds, iterates,
// writes and deletes as before, without a line on standard error. Before it goes on, it takes
// copies of its own of the data file and of the side files it writes; the copied folder keeps
// every file byte for byte and opens with the records it had. The lock and the dirty mark are
// never written and may stay shared. A side file of the live folder made the second name of
// another file after the copy is copied from, never written through.
TEST(DbShared, FolderCopiedByHardLinks) {
  struct Row {
    const char* name;
    int indexing;
    bool child;         // the object awake across the copy is in another process
    bool marks;         // a dirty mark and a damaged tail's file are in the folder when copied
    bool planted_link;  // the live ".sdx" made a second name of another file after the copy
  };
  const Row rows[] = {
      {"the awake object first, in this process", 0, false, false, false},
      {"a new object first, the awake one in another process", 0, true, false, false},
      {"key index in a file, with a dirty mark and a damaged tail's file", 1, true, true, false},
      {"key index in a file, the awake object first", 1, false, true, false},
      {"the live .sdx a second name of another file", 0, false, true, true},
  };
  const auto sorted_keys = [](const std::string& keys) {
    std::vector<std::string> words;
    for (size_t at = 0; at < keys.size();) {
      const size_t blank = keys.find(' ', at);
      words.push_back(keys.substr(at, blank - at));
      at = blank == std::string::npos ? keys.size() : blank + 1;
    }
    std::sort(words.begin(), words.end());
    std::string joined;
    for (const std::string& word : words) joined += word + " ";
    return joined;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder live, copy, elsewhere;
    const std::string path = live.file("data");
    const std::string victim = elsewhere.file("victim");
    {
      LocalActor setup(path, row.indexing);
      ASSERT_TRUE(setup.write("kkk0", big));
      for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(setup.write("kkk" + std::to_string(i), "v" + std::to_string(i)));
      ASSERT_TRUE(setup.remove("kkk2"));
    }
    if (row.marks) {
      std::ofstream(path + ".dirty");
      std::ofstream(path + ".damaged") << "an old damaged tail";
    }
    const auto awake = make_actor(row.child, path, row.indexing);
    ASSERT_TRUE(awake->write("kkk3", "v3"));
    std::map<std::string, std::string> copied;
    for (const auto& entry : fs::directory_iterator(live.path())) {
      const fs::path name = entry.path().filename();
      fs::create_hard_link(entry.path(), copy.path() / name);
      copied[name.string()] = DbChecker::read_file(entry.path().string());
    }
    if (row.planted_link) {
      std::ofstream(victim) << "someone else's";
      fs::remove(path + ".sdx");
      fs::create_hard_link(victim, path + ".sdx");
    }
    testing::internal::CaptureStderr();
    if (!row.child) {
      EXPECT_EQ(awake->count(), 3);
    }
    {
      LocalActor a(path, row.indexing);
      EXPECT_EQ(a.count(), 3);
      EXPECT_TRUE(a.has("kkk1"));
      EXPECT_FALSE(a.has("kkk2"));
      EXPECT_EQ(a.read("kkk0"), big);
      EXPECT_EQ(sorted_keys(a.keys()), "kkk0 kkk1 kkk3 ");
      EXPECT_TRUE(a.write("kkk4", "v4"));
      EXPECT_TRUE(a.write("kkk1", "w1"));
      EXPECT_TRUE(a.remove("kkk3"));
      EXPECT_EQ(awake->read("kkk1"), "w1");
      EXPECT_EQ(awake->read("kkk3"), "<absent>");
      EXPECT_TRUE(awake->write("kkk5", "v5"));
      EXPECT_TRUE(awake->remove("kkk0"));
      EXPECT_EQ(a.read("kkk5"), "v5");
      EXPECT_EQ(a.read("kkk0"), "<absent>");
      EXPECT_EQ(sorted_keys(awake->keys()), "kkk1 kkk4 kkk5 ");
      EXPECT_EQ(DbChecker::check(a.db()), "");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (const auto& [name, bytes] : copied) {
      EXPECT_TRUE(DbChecker::read_file(copy.file(name)) == bytes) << name << " of the copy changed";
    }
    if (row.planted_link) {
      EXPECT_EQ(DbChecker::read_file(victim), "someone else's");
    }
    for (const char* suffix : {"", ".sdx", ".qondx", ".changes", ".damaged"}) {
      if (fs::exists(path + suffix)) {
        EXPECT_EQ(fs::hard_link_count(path + suffix), 1u) << "data" << suffix;
      }
    }
    {
      LocalActor snapshot(copy.file("data"), row.indexing);
      EXPECT_EQ(snapshot.count(), 3);
      EXPECT_EQ(snapshot.read("kkk0"), big);
      EXPECT_EQ(snapshot.read("kkk1"), "v1");
      EXPECT_EQ(snapshot.read("kkk3"), "v3");
      EXPECT_EQ(snapshot.read("kkk4"), "<absent>");
      EXPECT_EQ(DbChecker::check(snapshot.db()), "");
    }
    LocalActor later(path, row.indexing);
    EXPECT_EQ(sorted_keys(later.keys()), "kkk1 kkk4 kkk5 ");
    EXPECT_EQ(later.read("kkk1"), "w1");
    EXPECT_EQ(DbChecker::check(later.db()), "");
  }
}

// The names in folder that are not a database's data file or side file, of a database named
// one of databases: temporaries left, or "<no folder>".
std::string files_not_of_databases(const fs::path& folder,
                                   const std::vector<std::string>& databases = {"data"}) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return "<no folder>";
  std::string others;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    bool known = false;
    for (const std::string& database : databases)
      for (const char* suffix : {"", ".lock", ".sdx", ".qondx", ".changes", ".dirty", ".damaged"})
        known = known || name == database + suffix;
    if (!known) others += name + " ";
  }
  return others;
}

// The bytes of each file in folder, by name.
std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = DbChecker::read_file(entry.path().string());
  return files;
}

// A copy of a database's folder made by hard links (as in FolderCopiedByHardLinks) whose live
// side's unsharing is cut short where a file passes a file size limit, with its first side files
// the live folder's own already: by a kill (a process that opens the live database, past the
// limit), or by a write that fails (the object awake on the live folder since before the copy,
// past the limit, the signal ignored), which says once which file it could not copy. The copy is
// opened next and changed, then the awake object is used again: it never finds the copy's keys
// nor changes the copy's files, and the checker passes on it. Both folders keep their records, end with files of their own, and have no
// temporary left once opened again.
TEST(DbShared, UnsharingCutShort) {
  struct Row {
    const char* name;
    int indexing;
    bool killed;
    rlim_t limit;  // a multiple of the copy's 64 KiB chunks: the first larger file is cut there
    int bulk;      // records more, to make the key index file larger than the limit
    const char* cut;  // the file whose copy fails, said (killed: "")
  };
  const Row rows[] = {
      {"killed copying the data file", 0, true, 128 << 10, 0, ""},
      {"killed copying the data file, key index in a file", 1, true, 128 << 10, 0, ""},
      {"killed copying the key index file, the free-space index done", 1, true, 64 << 10, 5000,
       ""},
      {"failing to copy the data file", 0, false, 128 << 10, 0, "data"},
      {"failing to copy the key index file, the free-space index done", 1, false, 64 << 10, 5000,
       "data.qondx"},
  };
  const std::string huge(300 << 10, 'h');  // larger than any limit, and any side file smaller
  const auto bulk_key = [](int i) {
    return "x" +
           std::string{static_cast<char>(i >> 16), static_cast<char>(i >> 8), static_cast<char>(i)};
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder live, copy;
    const std::string path = live.file("data");
    {
      LocalActor setup(path, row.indexing);
      ASSERT_TRUE(setup.write("kkk0", huge));
      for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(setup.write("kkk" + std::to_string(i), "v" + std::to_string(i)));
      for (int i = 0; i < row.bulk; ++i) ASSERT_TRUE(setup.write(bulk_key(i), "b"));
    }
    if (row.bulk > 0) {
      ASSERT_GT(fs::file_size(path + ".qondx"), row.limit);
    }
    LocalActor awake(path, row.indexing);
    ASSERT_TRUE(awake.write("kkk3", "v3"));
    // The dirty mark is left behind, as by a copy made once the files were synced: the copy then
    // takes its index files as they are.
    for (const auto& entry : fs::directory_iterator(live.path()))
      if (entry.path().filename() != "data.dirty")
        fs::create_hard_link(entry.path(), copy.path() / entry.path().filename());
    testing::internal::CaptureStderr();
    if (row.killed) {
      const pid_t child = fork();
      if (child == 0) {
        const rlimit no_core{0, 0}, limit{row.limit, row.limit};
        setrlimit(RLIMIT_CORE, &no_core);
        signal(SIGXFSZ, SIG_DFL);
        if (setrlimit(RLIMIT_FSIZE, &limit) == 0) DBaccessBase db(path, "test", 0, row.indexing);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    } else {
      rlimit was{}, limit{};
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
      limit = was;
      limit.rlim_cur = row.limit;
      const auto handler = signal(SIGXFSZ, SIG_IGN);
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
      const bool written = awake.write("kkk4", "v4");
      setrlimit(RLIMIT_FSIZE, &was);
      signal(SIGXFSZ, handler);
      EXPECT_FALSE(written);
    }
    {
      LocalActor b(copy.file("data"), row.indexing);
      EXPECT_EQ(b.count(), 4 + row.bulk);
      EXPECT_TRUE(b.write("bbb1", "only in the copy"));
      EXPECT_TRUE(b.remove("kkk1"));
      EXPECT_EQ(DbChecker::check(b.db()), "");
    }
    const auto copied = files_in(copy.path());
    EXPECT_FALSE(awake.has("bbb1"));
    EXPECT_EQ(awake.read("bbb1"), "<absent>");
    EXPECT_EQ(awake.read("kkk1"), "v1");
    EXPECT_EQ(awake.read("kkk4"), "<absent>");
    EXPECT_TRUE(awake.write("kkk5", "v5"));
    EXPECT_TRUE(awake.remove("kkk2"));
    EXPECT_EQ(awake.count(), 4 + row.bulk);
    EXPECT_EQ(DbChecker::check(awake.db()), "");
    awake.close_files();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              row.killed ? std::string()
                         : "database file " + live.file(row.cut) +
                               " cannot be given a file of its own: " + std::strerror(EFBIG) +
                               "\n");
    for (const auto& [name, bytes] : files_in(copy.path())) {
      EXPECT_TRUE(copied.count(name) && copied.at(name) == bytes) << name << " of the copy changed";
    }
    using Records = std::map<std::string, std::string>;
    const Records in_live = {
        {"kkk0", huge}, {"kkk1", "v1"}, {"kkk2", "<absent>"}, {"kkk5", "v5"}, {"bbb1", "<absent>"}};
    const Records in_copy = {{"kkk0", huge},
                             {"kkk1", "<absent>"},
                             {"kkk2", "v2"},
                             {"kkk5", "<absent>"},
                             {"bbb1", "only in the copy"}};
    const Records* expected[] = {&in_live, &in_copy};
    const TempFolder* folders[] = {&live, &copy};
    for (int side = 0; side < 2; ++side) {
      SCOPED_TRACE(side == 0 ? "the live folder" : "the copy");
      {
        LocalActor later(folders[side]->file("data"), row.indexing);
        for (const auto& [key, data] : *expected[side]) {
          EXPECT_EQ(later.read(key), data) << key;
          EXPECT_EQ(later.has(key), data != "<absent>") << key;
        }
        EXPECT_EQ(later.count(), 4 + row.bulk);
        EXPECT_EQ(DbChecker::check(later.db()), "");
      }
      EXPECT_EQ(files_not_of_databases(folders[side]->path()), "");
      for (const char* suffix : {"", ".sdx", ".qondx", ".changes"}) {
        const std::string file = folders[side]->file(std::string("data") + suffix);
        if (fs::exists(file)) {
          EXPECT_EQ(fs::hard_link_count(file), 1u) << "data" << suffix;
        }
      }
    }
  }
}

// What body answers when run in a child process, or what ended the child otherwise; the child
// writes to this process's standard error.
std::string answer_of_child(const std::function<std::string()>& body) {
  int answer[2];
  if (pipe(answer) != 0) return "<no pipe>";
  const pid_t child = fork();
  if (child == 0) {
    ::close(answer[0]);
    const std::string text = body();
    const bool written =
        ::write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(written ? 0 : 1);
  }
  ::close(answer[1]);
  std::string text;
  char bytes[512];
  for (ssize_t got; (got = ::read(answer[0], bytes, sizeof bytes)) != 0;) {
    if (got < 0 && errno != EINTR) break;
    if (got > 0) text.append(bytes, static_cast<size_t>(got));
  }
  ::close(answer[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return "<no child>";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    text += "<child ended with status " + std::to_string(status) + ">";
  return text;
}

// Uses the database at path, which holds count records, kkk1 among them with data v1, as its user
// would: counts, reads, writes two records of keys tag + "a" and tag + "b", deletes the first, and
// finds the same in a second object; the steps that failed, "" when none did.
std::string use_database(const std::string& path, int count, const std::string& tag) {
  std::string failed;
  LocalActor a(path, 0);
  if (a.count() != count) failed += "count " + std::to_string(a.count()) + "; ";
  if (a.read("kkk1") != "v1") failed += "read kkk1; ";
  if (!a.write(tag + "a", "new") || !a.write(tag + "b", "new")) failed += "write; ";
  if (!a.remove(tag + "a")) failed += "delete; ";
  LocalActor b(path, 0);
  if (b.read(tag + "b") != "new" || b.has(tag + "a")) failed += "second object; ";
  if (b.count() != count + 1) failed += "count after " + std::to_string(b.count()) + "; ";
  const std::string check = DbChecker::check(b.db());
  if (!check.empty()) failed += "check: " + check + "; ";
  return failed;
}

// Writes kkk1..kkk3 with data v1..v3 to a new database at path.
void fill_database(const std::string& path, int indexing = 0) {
  LocalActor setup(path, indexing);
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(setup.write("kkk" + std::to_string(i), "v" + std::to_string(i)));
}

// The names in folder, each followed by a blank.
std::string names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += name + " ";
  return joined;
}

// A data path that is a symbolic link to a data file with a second name (its folder copied by hard
// links): the database works through the link, opened also through the file itself; its side
// files and temporaries are made beside the file, never beside the link; the file gets a file of
// its own there without a word and the other name keeps its bytes. The file's folder is on the
// links' file system, or on another one (the tmpfs at /dev/shm) where there is one.
TEST(DbShared, DataPathThatIsASymbolicLink) {
  struct Row {
    const char* name;
    bool elsewhere;  // the data file on another file system than the links
    bool relative;   // the link names a second link, which names the file, each relative to its
                     // own folder
  };
  const Row rows[] = {
      {"a link to another folder's file", false, false},
      {"a relative link to a relative link to another folder's file", false, true},
      {"a link to a file on another file system", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder links;
    std::optional<ScopedEnv> tmpfs;
    if (row.elsewhere) tmpfs.emplace("TMPDIR", "/dev/shm");
    TempFolder folder, copy;
    tmpfs.reset();
    struct stat at_links {};
    struct stat at_folder {};
    if (row.elsewhere &&
        (stat(folder.path().c_str(), &at_folder) != 0 ||
         stat(links.path().c_str(), &at_links) != 0 || at_links.st_dev == at_folder.st_dev)) {
      std::printf("row skipped: no folder on another file system than %s at /dev/shm\n",
                  links.path().c_str());
      continue;
    }
    const std::string file = folder.file("data");
    fill_database(file);
    fs::create_hard_link(file, copy.file("data"));
    const std::string copied = DbChecker::read_file(file);
    const std::string path = links.file("link");
    if (row.relative) {
      fs::create_symlink("../" + links.path().filename().string() + "/more", path);
      fs::create_symlink(fs::relative(file, links.path()), links.file("more"));
    } else {
      fs::create_symlink(file, path);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(use_database(path, 3, "link"), "");
    EXPECT_EQ(use_database(file, 4, "file"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(names_in(links.path()), row.relative ? "link more " : "link ");
    EXPECT_EQ(files_not_of_databases(folder.path()), "");
    EXPECT_EQ(fs::hard_link_count(file), 1u);
    EXPECT_TRUE(DbChecker::read_file(copy.file("data")) == copied) << "the other name changed";
  }
}

// Makes every call of the system calls `calls` this process makes fail with `error`; false when
// the system cannot.
bool calls_fail_with(const std::vector<int>& calls, int error) {
  std::vector<sock_filter> filter{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (size_t i = 0; i < calls.size(); ++i) {
    const auto to_failure = static_cast<unsigned char>(calls.size() - i);
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(calls[i]),
                              to_failure, 0));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Makes every hard link this process makes fail with `error` (EXDEV: as one across file systems
// does); false when the system cannot.
bool links_fail_with(int error) { return calls_fail_with({SYS_linkat}, error); }

// Makes this process bound by the modes of files and folders, as any user is, also when it runs as
// the superuser; false when the system cannot.
bool drop_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  return syscall(SYS_capset, &header, data) == 0;
}

// The operations of an object that answered as if its database could be used, in two rounds of
// each (a database of kkk1..kkk3); "" when every one answered false or nothing.
std::string operations_not_refused(Actor& a) {
  std::string answered;
  for (int round = 0; round < 2; ++round) {
    if (a.count() != 0) answered += "count; ";
    if (a.read("kkk1") != "<absent>") answered += "read; ";
    if (a.has("kkk1")) answered += "exists; ";
    if (a.write("kkk4", "v4")) answered += "write; ";
    if (a.remove("kkk2")) answered += "delete; ";
    if (a.keys() != "<no iteration>") answered += "iteration; ";
  }
  return answered;
}

// A data file with a second name that cannot take the held name: its folder on another file
// system than the file (a file mounted there), or a folder copied whole by hard links (as cp -al
// does) on a file system that refuses this file one more link, or where it has as many as it may
// have. The object refuses every operation, says once why, and writes no byte of either folder's
// files nor leaves a name in them; the copy then opens, gets files of its own and keeps its data.
TEST(DbShared, DataFileThatCannotTakeTheHeldName) {
  struct Row {
    const char* name;
    int error;
    bool whole_folder;  // every file of the folder has a second name, not the data file alone
  };
  const Row rows[] = {
      {"a file mounted on its folder from another file system", EXDEV, false},
      {"a folder copied by hard links, no more links allowed", EPERM, true},
      {"a folder copied by hard links, the file at its most links", EMLINK, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder, copy;
    const std::string path = folder.file("data");
    fill_database(path);
    for (const auto& entry : fs::directory_iterator(folder.path()))
      if (row.whole_folder || entry.path() == path)
        fs::create_hard_link(entry.path(), copy.path() / entry.path().filename());
    const auto files = files_in(folder.path());
    const auto copied = files_in(copy.path());
    testing::internal::CaptureStderr();
    const std::string answered = answer_of_child([&] {
      if (!links_fail_with(row.error)) return std::string("<no system call filter>");
      LocalActor a(path, 0);
      return operations_not_refused(a);
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "database file " + path +
                  " refused: it has other names and cannot be given a file of its own: " +
                  std::strerror(row.error) + "\n");
    EXPECT_EQ(answered, "");
    EXPECT_TRUE(files_in(folder.path()) == files) << "the folder's files changed";
    EXPECT_TRUE(files_in(copy.path()) == copied) << "the copy's files changed";
    LocalActor other(copy.file("data"), 0);
    EXPECT_EQ(other.read("kkk3"), "v3");
    EXPECT_EQ(other.count(), 3);
    EXPECT_EQ(fs::hard_link_count(copy.file("data")), 1u);
  }
}

// A data file with a second name whose held name cannot be made for a while (no space left): the
// operations fail, the object says once why, and the other name's file stays as it was.
TEST(DbShared, DataFileThatCannotTakeTheHeldNameForAWhile) {
  TempFolder folder, copy;
  const std::string path = folder.file("data");
  fill_database(path);
  fs::create_hard_link(path, copy.file("data"));
  const std::string copied = DbChecker::read_file(path);
  testing::internal::CaptureStderr();
  const std::string failed = answer_of_child([&] {
    if (!links_fail_with(ENOSPC)) return std::string("<no system call filter>");
    LocalActor a(path, 0);
    const bool written = a.write("kkk4", "v4") || a.write("kkk5", "v5");
    return written ? std::string("written into the shared file") : std::string();
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "database file " + folder.file(".~data.held") +
                " cannot be made: " + std::strerror(ENOSPC) + "\n");
  EXPECT_EQ(failed, "");
  EXPECT_TRUE(DbChecker::read_file(copy.file("data")) == copied) << "the other name changed";
  LocalActor other(copy.file("data"), 0);
  EXPECT_EQ(other.count(), 3);
}

// A data path whose links cannot be followed: more of them than the system follows in one path,
// or a loop of two (the line names the path given, and says the system's text, which is true of
// both), or one that cannot be read (an I/O error, no memory; the line
// names the link). Every operation is refused, with one line for the object: it answers nothing
// and makes no name beside any link nor beside the file, so that no lock of its own stands beside
// that of the file's users. One link fewer than too many is followed.
TEST(DbShared, DataPathWhoseLinksCannotBeFollowed) {
  struct Row {
    const char* name;
    int links;   // the links in the chain to the data file
    int error;   // the error every read of a link meets, or 0
    int said;    // the error said
    bool loops;  // the first link names the last, not the data file
  };
  const Row rows[] = {
      {"a chain of 41 links", 41, 0, ELOOP, false},
      {"a loop of two links", 2, 0, ELOOP, true},
      {"a link that cannot be read for an I/O error", 1, EIO, EIO, false},
      {"a link that cannot be read for want of memory", 1, ENOMEM, ENOMEM, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder, links;
    const std::string file = folder.file("data");
    fill_database(file);
    std::string target = row.loops ? links.file("link0") : file;
    for (int i = row.links - 1; i >= 0; --i) {
      const std::string link = links.file("link" + std::to_string(i));
      fs::create_symlink(target, link);
      target = link;
    }
    const std::string path = target;
    const auto files = files_in(folder.path());
    const std::string link_names = names_in(links.path());
    testing::internal::CaptureStderr();
    const std::string answered = answer_of_child([&] {
      if (row.error && !calls_fail_with({SYS_readlink, SYS_readlinkat}, row.error))
        return std::string("<no system call filter>");
      LocalActor a(path, 0);
      return operations_not_refused(a);
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "database " + path + " refused: " + path + " cannot be followed: " +
                  std::strerror(row.said) + "\n");
    EXPECT_EQ(answered, "");
    EXPECT_EQ(names_in(links.path()), link_names);
    EXPECT_TRUE(files_in(folder.path()) == files) << "the data file's folder changed";
  }
  TempFolder folder, links;
  const std::string file = folder.file("data");
  fill_database(file);
  std::string path = file;
  for (int i = 39; i >= 0; --i) {
    const std::string link = links.file("link" + std::to_string(i));
    fs::create_symlink(path, link);
    path = link;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(use_database(path, 3, "link"), "") << "a chain of 40 links";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(links.path()), fs::directory_iterator()), 40);
  EXPECT_EQ(files_not_of_databases(folder.path()), "");
}

// A link on the data path that cannot be read for a while (its folder not searchable, to a
// process bound by the modes of folders; as an I/O error or want of memory passes): the
// constructor's and the next operations are refused with one line naming the link and the error,
// and make no name beside the link or the file. Once the folder can be searched, the next
// operation follows the link and works on the file, its files beside it.
TEST(DbShared, LinkThatCannotBeReadForAWhile) {
  TempFolder folder, links;
  const std::string file = folder.file("data");
  fill_database(file);
  const std::string path = links.file("link");
  fs::create_symlink(file, path);
  const auto files = files_in(folder.path());
  testing::internal::CaptureStderr();
  const std::string answered = answer_of_child([&] {
    if (!drop_capabilities()) return std::string("<capabilities kept>");
    if (chmod(links.path().c_str(), 0600) != 0) return std::string("<chmod failed>");
    LocalActor a(path, 0);
    std::string wrong = operations_not_refused(a);
    if (!(files_in(folder.path()) == files)) wrong += "files made while refused; ";
    if (chmod(links.path().c_str(), 0700) != 0) return std::string("<chmod failed>");
    if (a.read("kkk1") != "v1") wrong += "read after; ";
    if (!a.write("kkk5", "v5")) wrong += "write after; ";
    if (a.count() != 4) wrong += "count after; ";
    return wrong;
  });
  chmod(links.path().c_str(), 0700);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "database " + path + " refused: " + path + " cannot be followed: " +
                std::strerror(EACCES) + "\n");
  EXPECT_EQ(answered, "");
  EXPECT_EQ(names_in(links.path()), "link ");
  LocalActor b(file, 0);
  EXPECT_EQ(b.read("kkk5"), "v5");
  EXPECT_EQ(DbChecker::check(b.db()), "");
}

// A database in a folder this user may not write, named by a plain path or through a link from a
// folder it may write: the folder holds the data file alone (copied there), or the database as
// its user left it. An object says once which file it cannot open or make and why: with the
// data file alone nothing can be done; with the database it reads, and every change fails. No
// name is made beside the link.
TEST(DbShared, DatabaseInAFolderThatCannotBeWrittenSaysWhyOnce) {
  struct Row {
    const char* name;
    bool link;
    bool whole;  // the folder holds the database's files, not the data file alone
  };
  const Row rows[] = {
      {"a plain path, the data file alone", false, false},
      {"a plain path, the database", false, true},
      {"a link, the data file alone", true, false},
      {"a link, the database", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder, links, elsewhere;
    const std::string file = folder.file("data");
    if (row.whole) {
      fill_database(file);
    } else {
      fill_database(elsewhere.file("data"));
      copy_file(elsewhere.file("data"), file);
    }
    const std::string path = row.link ? links.file("link") : file;
    if (row.link) fs::create_symlink(file, path);
    const auto files = files_in(folder.path());
    ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
    testing::internal::CaptureStderr();
    const std::string answered = answer_of_child([&] {
      if (!drop_capabilities()) return std::string("<capabilities kept>");
      LocalActor a(path, 0);
      return operations_not_refused(a);
    });
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(chmod(folder.path().c_str(), 0700), 0);
    const std::string reads = "count; read; exists; iteration; count; read; exists; iteration; ";
    EXPECT_EQ(answered, row.whole ? reads : "");
    EXPECT_EQ(said, "database file " + file + (row.whole ? ".dirty cannot be made: "
                                                          : ".lock cannot be opened: ") +
                        std::strerror(EACCES) + "\n");
    EXPECT_EQ(names_in(links.path()), row.link ? "link " : "");
    EXPECT_TRUE(files_in(folder.path()) == files) << "the folder's files changed";
  }
}

constexpr uid_t kNobody = 65534;

// Runs body in a child process as the user nobody (with its own /proc files readable to it).
std::string as_nobody(const std::function<std::string()>& body) {
  return answer_of_child([&] {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
      return std::string("<cannot run as another user>");
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    return body();
  });
}

// Why this process cannot have files of another user used by the user nobody in folder (as the
// superuser only can; nobody must reach the folder's parent), or "".
std::string no_other_user(const fs::path& folder) {
  if (geteuid() != 0)
    return "only the superuser can leave a file of its own and run as another user";
  const std::string above = folder.parent_path().string();
  const std::string unreachable = as_nobody(
      [&] { return access(above.c_str(), X_OK) == 0 ? std::string() : std::strerror(errno); });
  if (unreachable.empty()) return "";
  return "the user nobody cannot reach the temporary folder " + above + ": " + unreachable;
}

// A change ring of another user (mode 0600, as a run as the superuser leaves it) beside a data
// file with a second name, used by a user who cannot read it: the database skips it, as any file
// of another user, gives the data file and its other side files files of their own and works,
// leaving the data file no other name and the ring as it was. It skips with a line where that user
// cannot reach the temporary folder (one of mode 0700).
TEST(DbShared, UnreadableSideFileOfAnotherUser) {
  TempFolder folder, copy;
  if (const std::string why = no_other_user(folder.path()); !why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    return;
  }
  const std::string path = folder.file("data");
  fill_database(path);
  const std::string ring = path + ".changes";
  ASSERT_TRUE(fs::exists(ring));
  ASSERT_EQ(chmod(ring.c_str(), 0600), 0);
  ASSERT_EQ(chown(folder.path().c_str(), kNobody, kNobody), 0);
  for (const auto& entry : fs::directory_iterator(folder.path()))
    if (entry.path() != ring) {
      ASSERT_EQ(chown(entry.path().c_str(), kNobody, kNobody), 0);
    }
  fs::create_hard_link(path, copy.file("data"));
  const std::string ring_bytes = DbChecker::read_file(ring);
  const std::string copied = DbChecker::read_file(path);
  testing::internal::CaptureStderr();
  const std::string failed = as_nobody([&] { return use_database(path, 3, "new"); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(failed, "");
  EXPECT_EQ(files_not_of_databases(folder.path()), "");
  EXPECT_EQ(fs::hard_link_count(path), 1u);
  EXPECT_TRUE(DbChecker::read_file(ring) == ring_bytes) << "the ring changed";
  EXPECT_TRUE(DbChecker::read_file(copy.file("data")) == copied) << "the other name changed";
}

// Sets or clears the immutable flag of a folder (no name can be made or removed in it); false when
// the file system or this process cannot.
bool set_immutable(const fs::path& folder, bool on) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

// What an object on path answered that it should not have, over three rounds: every write and
// delete refused, and reads that answer (the database's kkk1..kkk3) or not.
std::string answers_when_failing(const std::string& path, bool reads) {
  LocalActor a(path, 0);
  std::string wrong;
  for (int round = 0; round < 3; ++round) {
    if (a.write("kkk" + std::to_string(4 + round), "new")) wrong += "write; ";
    if (a.remove("kkk2")) wrong += "delete; ";
    if (a.read("kkk1") != (reads ? "v1" : "<absent>")) wrong += "read; ";
    if (a.count() != (reads ? 3 : 0)) wrong += "count; ";
  }
  return wrong;
}

// A database that cannot do its work for one cause: a folder made immutable, a data file whose
// writes fail (an I/O error, a full disk), an index or lock file that another
// user owns (unreadable to this user, or refused as another's), a lock file that is a symbolic
// link, a data path that is a FIFO or leads to a character device (a null device of its own).
// Every write and delete answers false, reads answer as far as they can, and the object says so
// in exactly one line, however many operations it refuses. Nothing is made beside a data file
// that is no regular file.
TEST(DbShared, EachFailureIsSaidOnce) {
  struct Row {
    const char* name;
    // Sets the cause up beside the filled database at file; answers the path to open, or "" to
    // skip the row (having said why).
    std::function<std::string(const TempFolder& folder, const std::string& file)> plant;
    // In the child, before the object is made: false when the cause cannot be made there.
    std::function<bool()> in_child;
    bool reads;
    // The one line, given the data file.
    std::function<std::string(const std::string& file)> line;
    bool as_nobody = false;
  };
  const auto same = [](const TempFolder&, const std::string& file) { return file; };
  const auto cannot = [](const char* suffix, const char* what, int error) {
    return [=](const std::string& file) {
      return "database file " + file + suffix + " cannot be " + what + ": " +
             std::strerror(error);
    };
  };
  const auto refused = [](const std::string& suffix, const char* why) {
    return [=](const std::string& file) {
      return "database file " + file + suffix + " refused: it " + why;
    };
  };
  const auto give_away = [](const char* suffix, mode_t mode) {
    return [=](const TempFolder& folder, const std::string& file) {
      if (const std::string why = no_other_user(folder.path()); !why.empty()) {
        std::printf("row skipped: %s\n", why.c_str());
        return std::string();
      }
      const std::string side = file + suffix;
      EXPECT_EQ(chmod(side.c_str(), mode), 0);
      EXPECT_EQ(chown(side.c_str(), kNobody, kNobody), 0);
      return file;
    };
  };
  const auto everything_but = [](const char* suffix) {
    return [=](const TempFolder& folder, const std::string& file) {
      if (const std::string why = no_other_user(folder.path()); !why.empty()) {
        std::printf("row skipped: %s\n", why.c_str());
        return std::string();
      }
      EXPECT_EQ(chown(folder.path().c_str(), kNobody, kNobody), 0);
      for (const auto& entry : fs::directory_iterator(folder.path()))
        if (entry.path() != file + suffix) {
          EXPECT_EQ(chown(entry.path().c_str(), kNobody, kNobody), 0);
        }
      EXPECT_EQ(chmod((file + suffix).c_str(), 0600), 0);
      return file;
    };
  };
  const Row rows[] = {
      {"a folder made immutable",
       [](const TempFolder& folder, const std::string& file) {
         if (set_immutable(folder.path(), true)) return file;
         std::printf("row skipped: no immutable folders at %s\n", folder.path().c_str());
         return std::string();
       },
       nullptr, true, cannot(".dirty", "made", EPERM)},
      {"writes of the data file failing for an I/O error", same,
       [] { return calls_fail_with({SYS_pwrite64}, EIO); }, true, cannot("", "written", EIO)},
      {"writes of the data file failing on a full disk", same,
       [] { return calls_fail_with({SYS_pwrite64}, ENOSPC); }, true,
       cannot("", "written", ENOSPC)},
      {"a free-space index of another user that this user cannot read", everything_but(".sdx"),
       nullptr, false, cannot(".sdx", "opened", EACCES), true},
      {"a free-space index of another user", give_away(".sdx", 0644), nullptr, false,
       refused(".sdx", "belongs to another user")},
      {"a lock file of another user", give_away(".lock", 0644), nullptr, false,
       refused(".lock", "belongs to another user")},
      {"a lock file that is a symbolic link",
       [](const TempFolder& folder, const std::string& file) {
         fs::remove(file + ".lock");
         fs::create_symlink(folder.file("elsewhere"), file + ".lock");
         return file;
       },
       nullptr, false, refused(".lock", "is a symbolic link")},
      {"a data path that is a FIFO",
       [](const TempFolder& folder, const std::string&) {
         const std::string fifo = folder.file("fifo");
         EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         return fifo;
       },
       nullptr, false,
       [](const std::string& file) {
         return "database file " + fs::path(file).replace_filename("fifo").string() +
                " refused: it is not a regular file";
       }},
      {"a data path that is a link to a character device",
       [](const TempFolder& folder, const std::string&) {
         // A null device of the folder's own, so that nothing is ever made beside /dev/null.
         const std::string device = folder.file("null");
         if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
           std::printf("row skipped: no device can be made at %s: %s\n", device.c_str(),
                       std::strerror(errno));
           return std::string();
         }
         const std::string link = folder.file("device");
         fs::create_symlink(device, link);
         return link;
       },
       nullptr, false,
       [](const std::string& file) {
         return "database file " + fs::path(file).replace_filename("null").string() +
                " refused: it is not a regular file";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    const std::string file = folder.file("data");
    fill_database(file);
    const std::string path = row.plant(folder, file);
    if (path.empty()) continue;
    const std::string names = names_in(folder.path());
    testing::internal::CaptureStderr();
    const auto body = [&] {
      if (row.in_child && !row.in_child()) return std::string("<cause not made>");
      return answers_when_failing(path, row.reads);
    };
    const std::string wrong = row.as_nobody ? as_nobody(body) : answer_of_child(body);
    const std::string said = testing::internal::GetCapturedStderr();
    set_immutable(folder.path(), false);
    EXPECT_EQ(said, row.line(file) + "\n");
    EXPECT_EQ(wrong, "");
    if (path != file) {
      EXPECT_EQ(names_in(folder.path()), names) << "names made beside the refused data file";
    }
    // The database as this user left it, for a last look.
    if (geteuid() == 0) {
      ASSERT_EQ(chown(folder.path().c_str(), 0, 0), 0);
      for (const auto& entry : fs::directory_iterator(folder.path())) {
        ASSERT_EQ(lchown(entry.path().c_str(), 0, 0), 0);
      }
    }
    if (fs::is_symlink(file + ".lock")) fs::remove(file + ".lock");
    LocalActor a(file, 0);
    EXPECT_EQ(a.read("kkk2"), "v2");
    EXPECT_EQ(a.count(), 3);
  }
}

// A database on a file system that fills up (a small one mounted for the test in a mount namespace
// of a child process): once a write finds no space, it and every later write answer false, with
// one line for all of them, and what was stored stays readable.
TEST(DbShared, WritesOnAFullFileSystem) {
  TempFolder folder;
  const std::string file = folder.file("data");
  testing::internal::CaptureStderr();
  const std::string wrong = answer_of_child([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", folder.path().c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
      return std::string("<no file system of its own: ") + std::strerror(errno) + ">";
    fill_database(file);
    LocalActor a(file, 0);
    int stored = 0;
    while (stored < 1000 && a.write("fill" + std::to_string(stored), std::string(4000, 'f')))
      ++stored;
    std::string wrong;
    if (stored == 1000) wrong += "the file system never filled; ";
    for (int i = 0; i < 100; ++i)
      if (a.write("more" + std::to_string(i), std::string(4000, 'm'))) wrong += "write; ";
    if (a.read("kkk1") != "v1") wrong += "read; ";
    if (a.read("fill0") != std::string(4000, 'f')) wrong += "read of a filling record; ";
    if (a.count() != 3 + stored) wrong += "count; ";
    return wrong;
  });
  const std::string said = testing::internal::GetCapturedStderr();
  if (wrong.rfind("<no file system", 0) == 0) {
    std::printf("skipped: %s\n", wrong.c_str());
    return;
  }
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(said, "database file " + file + " cannot be written: " + std::strerror(ENOSPC) + "\n");
}

// Standard error closed when the database opens: its data file never takes that descriptor, so
// that a line said (of a write that fails for an I/O error) is lost and no record is.
TEST(DbShared, LineSaidWithStandardErrorClosed) {
  TempFolder folder;
  const std::string file = folder.file("data");
  fill_database(file);
  const std::string wrong = answer_of_child([&] {
    ::close(STDERR_FILENO);
    if (!calls_fail_with({SYS_pwrite64}, EIO)) return std::string("<no system call filter>");
    LocalActor a(file, 0);
    return a.write("kkk4", "new") ? std::string("written") : std::string();
  });
  EXPECT_EQ(wrong, "");
  LocalActor b(file, 0);
  EXPECT_EQ(b.read("kkk1"), "v1");
  EXPECT_EQ(b.count(), 3);
  EXPECT_EQ(DbChecker::check(b.db()), "");
}

// The regular files under folder, at any depth, each followed by a blank.
std::string regular_files_under(const fs::path& folder) {
  std::string names;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error))
    if (entry.is_regular_file()) names += entry.path().string() + " ";
  return names;
}

// The descriptors from 0 to last that are open, each followed by a blank.
std::string open_descriptors_up_to(int last) {
  std::string open;
  for (int fd = 0; fd <= last; ++fd)
    if (fcntl(fd, F_GETFD) != -1) open += std::to_string(fd) + " ";
  return open;
}

// Descriptors 0-2 closed when the database opens its files: no index, lock, change ring, dirty
// mark or snapshot takes one of them, so that a line said (of a write that fails for an I/O error)
// is lost and none of them takes its text.
TEST(DbShared, FilesOpenedWithTheStandardStreamsClosed) {
  TempFolder folder, home;
  ScopedEnv data_home("XDG_DATA_HOME", home.path().c_str());
  const std::string file = folder.file("data");
  fill_database(file, 1);
  const std::string wrong = answer_of_child([&] {
    reset_tempdir();
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::close(fd);
    LocalActor a(file, 1);
    std::string wrong;
    if (!a.write("kkk4", "v4")) wrong += "write; ";
    if (!a.begin_iteration()) wrong += "iteration; ";
    const std::string taken = open_descriptors_up_to(STDERR_FILENO);
    if (!taken.empty()) wrong += "descriptors taken: " + taken + "; ";
    if (!calls_fail_with({SYS_pwrite64}, EIO)) return std::string("<no system call filter>");
    if (a.write("kkk5", "v5")) wrong += "written; ";
    if (a.end_iteration() != 4) wrong += "snapshot; ";
    return wrong;
  });
  EXPECT_EQ(wrong, "");
  for (const auto& [name, bytes] : files_in(folder.path()))
    EXPECT_EQ(bytes.find(std::strerror(EIO)), std::string::npos) << name << " holds the line";
  EXPECT_EQ(files_not_of_databases(folder.path()), "");
  EXPECT_EQ(regular_files_under(home.path()), "");
  LocalActor b(file, 1);
  EXPECT_EQ(b.read("kkk4"), "v4");
  EXPECT_EQ(b.count(), 4);
  EXPECT_EQ(DbChecker::check(b.db()), "");
}

// Makes every call of the system call `call` with `argument` as its second argument fail with
// `error`; false when the system cannot.
bool calls_with_argument_fail_with(int call, unsigned argument, int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),  // its low half
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, argument, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Descriptors 0 and 1 closed and no descriptor to be had above 2: the file that opens at 0 is
// closed again and not used, with the line of a file that cannot be opened; no descriptor is left
// at 0 or 1, no temporary is left, and what was stored stays.
TEST(DbShared, NoDescriptorAboveTheStandardStreams) {
  struct Row {
    const char* name;
    // What the object does before 0 and 1 are closed, true when done; null: it is made after.
    std::function<bool(LocalActor&)> prepare;
    std::function<bool(LocalActor&)> use;  // true when it worked
    std::string said_end;                  // how the line said ends
  };
  const auto counts = [](LocalActor& a) { return a.count() == 3; };
  const auto leaves_space = [](LocalActor& a) {  // to be given back by an optimizing copy
    return a.write("big", std::string(1000, 'b')) && a.remove("big");
  };
  const std::string no_descriptor = std::string(": ") + std::strerror(EMFILE) + "\n";
  const Row rows[] = {
      {"the data file", nullptr, [](LocalActor& a) { return a.read("kkk1") == "v1"; },
       "/data cannot be opened" + no_descriptor},
      {"the dirty mark", counts, [](LocalActor& a) { return a.write("kkk4", "v4"); },
       "/data.dirty cannot be made" + no_descriptor},
      {"a snapshot", counts, [](LocalActor& a) { return a.keys() != "<no iteration>"; },
       "-XXXXXX cannot be made" + no_descriptor},
      {"the optimizing copy", leaves_space,
       [](LocalActor& a) {
         a.optimize();
         return false;
       },
       "/.~data.tmp cannot be made" + no_descriptor},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder, home;
    ScopedEnv data_home("XDG_DATA_HOME", home.path().c_str());
    const std::string file = folder.file("data");
    fill_database(file);
    testing::internal::CaptureStderr();
    const std::string wrong = answer_of_child([&] {
      reset_tempdir();
      std::optional<LocalActor> a;
      if (row.prepare) {
        a.emplace(file, 0);
        if (!row.prepare(*a)) return std::string("not prepared; ");
      }
      ::close(STDIN_FILENO);
      ::close(STDOUT_FILENO);
      if (!calls_with_argument_fail_with(SYS_fcntl, F_DUPFD_CLOEXEC, EMFILE))
        return std::string("<no system call filter>");
      if (!a) a.emplace(file, 0);
      std::string wrong = row.use(*a) ? "worked; " : "";
      const std::string left = open_descriptors_up_to(STDOUT_FILENO);
      if (!left.empty()) wrong += "descriptors left: " + left + "; ";
      return wrong;
    });
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(wrong, "");
    EXPECT_TRUE(said.starts_with("database file ") && said.ends_with(row.said_end)) << said;
    EXPECT_EQ(files_not_of_databases(folder.path()), "");
    EXPECT_EQ(regular_files_under(home.path()), "");
    LocalActor b(file, 0);
    EXPECT_EQ(b.read("kkk1"), "v1");
    EXPECT_EQ(b.count(), 3);
    EXPECT_EQ(DbChecker::check(b.db()), "");
  }
}

// Failures one after another: each distinct one is said once, the first not hiding the next.
TEST(DbShared, ADifferentLaterFailureIsSaidToo) {
  TempFolder folder;
  const std::string file = folder.file("data");
  fill_database(file);
  fs::remove(file + ".lock");
  fs::create_symlink(folder.file("elsewhere"), file + ".lock");
  testing::internal::CaptureStderr();
  LocalActor a(file, 0);
  std::string wrong;
  for (int round = 0; round < 3; ++round) {
    if (a.write("kkk4", "new")) wrong += "write while the lock is refused; ";
    if (a.read("kkk1") != "<absent>") wrong += "read while the lock is refused; ";
  }
  fs::remove(file + ".lock");
  ASSERT_EQ(mkfifo((file + ".dirty").c_str(), 0600), 0);
  for (int round = 0; round < 3; ++round) {
    if (a.write("kkk4", "new")) wrong += "write; ";
    if (a.read("kkk1") != "v1") wrong += "read; ";
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "database file " + file + ".lock refused: it is a symbolic link\n" + "database file " +
                file + ".dirty refused: it is not a regular file\n");
  EXPECT_EQ(wrong, "");
}

// A held name left by an unsharing killed at its last step, once it had replaced the data file:
// it names the data file of the folder's copy. The next object to use the live database, one
// awake since before the copy or one that closed its files, removes it, so that the copy's data
// file keeps one name and opens without being copied again.
TEST(DbShared, HeldNameLeftByAKillAtTheLastStep) {
  struct Row {
    const char* name;
    int indexing;
    bool child;   // the object is in another process
    bool asleep;  // it closed its files before the copy
  };
  const Row rows[] = {
      {"an object awake in this process", 0, false, false},
      {"an object awake in another process, key index in a file", 1, true, false},
      {"an object asleep in another process", 0, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder live, copy;
    const std::string path = live.file("data");
    fill_database(path, row.indexing);
    const auto object = make_actor(row.child, path, row.indexing);
    ASSERT_EQ(object->count(), 3);
    if (row.asleep) object->close_files();
    for (const auto& entry : fs::directory_iterator(live.path()))
      fs::create_hard_link(entry.path(), copy.path() / entry.path().filename());
    testing::internal::CaptureStderr();
    EXPECT_EQ(LocalActor(path, row.indexing).count(), 3);  // unshares the live folder
    fs::create_hard_link(copy.file("data"), live.file(".~data.held"));
    const auto copy_inode = [&] {
      struct stat st {};
      return stat(copy.file("data").c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto inode = copy_inode();
    EXPECT_EQ(object->count(), 3);
    EXPECT_EQ(files_not_of_databases(live.path()), "");
    EXPECT_EQ(fs::hard_link_count(copy.file("data")), 1u);
    EXPECT_EQ(LocalActor(copy.file("data"), row.indexing).count(), 3);
    EXPECT_EQ(copy_inode(), inode) << "the copy's data file copied again";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// Databases named as another database's files were once named on their way into place (NAME +
// "_opttmp_", NAME + ".qondx_tmp_", NAME and a side file's name + "_unshared_") or as an older
// format's key index file (NAME + ".ndx") beside that database NAME, whose data file has a second
// name elsewhere and whose index files are to be rebuilt (a dirty mark): NAME's opening, which
// unshares its files and rebuilds its indexes, its use and its compaction leave every other
// database as it was.
TEST(DbShared, DatabasesBesideOneUnsharedRebuiltAndCompacted) {
  const char* const neighbours[] = {
      "data_opttmp_",         "data.qondx_tmp_",        "data_unshared_", "data.sdx_unshared_",
      "data.qondx_unshared_", "data.changes_unshared_", "data.ndx"};
  for (int indexing : {0, 1}) {
    SCOPED_TRACE("indexing " + std::to_string(indexing));
    TempFolder folder, elsewhere;
    const std::string path = folder.file("data");
    for (const char* name : neighbours) {
      LocalActor neighbour(folder.file(name), indexing);
      ASSERT_TRUE(neighbour.write("nnn1", name));
    }
    {
      LocalActor setup(path, indexing);
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(setup.write("kkk" + std::to_string(i), big));
    }
    fs::create_hard_link(path, elsewhere.file("data"));
    std::ofstream(path + ".dirty");
    {
      LocalActor db(path, indexing);
      EXPECT_EQ(db.count(), 10);
      for (int i = 1; i < 10; ++i) EXPECT_TRUE(db.remove("kkk" + std::to_string(i)));
      EXPECT_EQ(DbChecker::check(db.db()), "");
    }
    EXPECT_LT(fs::file_size(path), 2 * big.size()) << "not compacted";
    std::vector<std::string> databases(std::begin(neighbours), std::end(neighbours));
    databases.push_back("data");
    EXPECT_EQ(files_not_of_databases(folder.path(), databases), "");
    for (const char* name : neighbours) {
      SCOPED_TRACE(name);
      LocalActor neighbour(folder.file(name), indexing);
      EXPECT_EQ(neighbour.count(), 1);
      EXPECT_EQ(neighbour.read("nnn1"), name);
      EXPECT_EQ(DbChecker::check(neighbour.db()), "");
    }
  }
}

}  // namespace
