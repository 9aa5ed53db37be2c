// The device program's end of the link: one listening socket, one thread that reads every
// connection, at most one connection per side.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "title_file.h"
#include "wire.h"

namespace platform::link {

using sys::TimePoint;

namespace {

// What a connection's frames posted and the consumer has not freed yet.
struct Backlog {
  std::atomic<std::size_t> messages{0}, bytes{0};

  bool full() const { return messages.load() >= max_queued || bytes.load() >= max_queued_bytes; }
};

// The payload of every event a connection posts: it counts the event in the connection's backlog
// until the consumer frees it, wherever that happens.
struct Counted : sys::Payload {
  Counted(std::vector<unsigned char> b, std::shared_ptr<Backlog> of)
      : Payload(std::move(b)), backlog(std::move(of)), size(bytes.size()) {
    backlog->messages += 1;
    backlog->bytes += size;
  }
  ~Counted() override {
    backlog->messages -= 1;
    backlog->bytes -= size;
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  const std::shared_ptr<Backlog> backlog;
  const std::size_t size;
};

// One accepted connection. Writes never wait: what the socket does not take at once waits in
// `out` for the server's thread to flush it, so that a peer that does not read holds up no one.
struct Conn {
  Conn(int f, int wake) : fd(f), wake_fd(wake) {}
  ~Conn() { ::close(fd); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  const int fd;
  const int wake_fd;          // the server's, told when `out` stops being empty
  std::atomic<int> side{-1};  // -1 until a CONNECT is accepted on it
  wire::FrameParser parser;
  TimePoint last_frame = sys::now();  // the server's thread only
  const std::shared_ptr<Backlog> backlog = std::make_shared<Backlog>();
  bool held = false;  // the server's thread only: not read at this turn, its backlog is full

  std::mutex write_m;  // the three below
  std::vector<unsigned char> out;
  TimePoint drained;  // the last time `out` was empty or shrank
  bool failed = false;

  // Queues bytes behind what waits and sends what the socket takes. Output past `max_output`
  // fails the connection: the socket is shut, so the server's thread reads the end and drops it.
  bool write(std::span<const unsigned char> bytes) {
    std::lock_guard lk(write_m);
    if (failed) return false;
    const bool was_empty = out.empty();
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (was_empty) {
      drained = sys::now();
      if (!flush_locked()) return false;
    }
    if (out.size() > max_output) return fail_locked("output beyond its bound");
    if (was_empty && !out.empty()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
    }
    return true;
  }
  bool write(std::uint32_t code, std::uint32_t wparam, std::uint32_t lparam,
             std::span<const unsigned char> payload = {}) {
    return write(wire::encode(code, wparam, lparam, payload));
  }

  bool pending() {
    std::lock_guard lk(write_m);
    return !out.empty();
  }

  // Sends what the socket takes now; false when the connection failed.
  bool flush() {
    std::lock_guard lk(write_m);
    return !failed && flush_locked();
  }

  // When the waiting output has made no progress for `write_limit`: the connection fails.
  bool stalled(TimePoint now, TimePoint* deadline) {
    std::lock_guard lk(write_m);
    if (out.empty()) return false;
    const TimePoint limit = drained + write_limit;
    if (now < limit) {
      *deadline = std::min(*deadline, limit);
      return false;
    }
    fail_locked("output did not drain");
    return true;
  }

 private:
  bool flush_locked() {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t w = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return fail_locked(std::strerror(errno));
    }
    if (done > 0) {
      out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(done));
      drained = sys::now();
    }
    return true;
  }

  bool fail_locked(const char* why) {
    wire::log("connection closed: %s", why);
    failed = true;
    out.clear();
    out.shrink_to_fit();
    shutdown(fd, SHUT_RDWR);
    return false;
  }
};

using ConnPtr = std::shared_ptr<Conn>;

sockaddr_un address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Whether a socket file has a listener behind it; false only when the connect is refused, which
// with sockets put in place after `listen` means a device program that ended.
bool alive(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;
  const sockaddr_un addr = address_of(path);
  const bool refused =
      connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return !refused;
}

// A descriptor (O_PATH) of the socket file under `path` when nothing listens behind it, so that
// the file judged stays that file while the caller removes it; -1 for anything else. `running`
// tells whether it is a socket of the user's that something listens on.
int open_dead_socket(const std::string& path, bool& running) {
  const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat st, now;
  running = false;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid() &&
      path.size() < sizeof(sockaddr_un::sun_path) && !(running = alive(path)) &&
      lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// The process id in a temporary name ".vdev-<handle>-<pid><suffix>", and its handle; 0 for other
// names. With `numbered`, "-<n>" may stand before the suffix.
pid_t temporary_owner(const char* name, const char* suffix, std::uint64_t& handle,
                      bool numbered = false) {
  static constexpr char prefix[] = ".vdev-";
  if (std::strncmp(name, prefix, sizeof prefix - 1) != 0) return 0;
  const char* end = name + std::strlen(name);
  const std::size_t n = std::strlen(suffix);
  if (static_cast<std::size_t>(end - name) < n || std::strcmp(end - n, suffix) != 0) return 0;
  end -= n;
  const char* p = name + sizeof prefix - 1;
  pid_t pid = 0;
  const auto [after_number, e1] = std::from_chars(p, end, handle);
  if (e1 != std::errc() || after_number == p || after_number == end || *after_number != '-') return 0;
  // Digits only, without a leading zero: never a sign, never 0 (kill would take either for a
  // process group).
  if (after_number[1] < '1' || after_number[1] > '9') return 0;
  auto [after_pid, e2] = std::from_chars(after_number + 1, end, pid);
  if (numbered && e2 == std::errc() && after_pid != end && *after_pid == '-') {
    unsigned count;
    const auto [after_count, e3] = std::from_chars(after_pid + 1, end, count);
    if (e3 != std::errc()) return 0;
    after_pid = after_count;
  }
  return e2 == std::errc() && after_pid == end ? pid : 0;
}

// Whether no process has the id `pid` any more. A process that runs keeps its id, so a
// temporary whose process ended is never taken for a live one; an id used again only keeps a
// dead temporary until that process ends too.
bool process_ended(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Removes the file under `path`, a socket or title of device `handle` judged dead as the file
// `judged` holds open, and nothing else: it is moved to a free name of this process's own first,
// ".vdev-<handle>-<pid>.dead" or, when that is taken (by this process, or by an earlier one with
// its id), the same with "-<n>" before ".dead", and only when what was moved is that very file is
// it removed. What took its name meanwhile (a program that restarted with its handle put its
// socket or its title in place) is put back. When it cannot be (a newer file holds the name
// again), or when this process ends between the steps, it stays under the name of its own, which
// start-ups judge as a temporary of this process: once this process ended, they remove it when it
// is dead and put it back when its program runs.
void remove_judged(const std::string& folder, const std::string& path, std::uint64_t handle,
                   int judged) {
  const std::string own =
      folder + "/.vdev-" + std::to_string(handle) + "-" + std::to_string(getpid());
  std::string aside = own + ".dead";
  struct stat was, moved;
  wire::log("removing %s: its device program ended", path.c_str());
  int error = fstat(judged, &was) != 0 ? errno : 0;
  for (unsigned n = 1;
       !error && renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0;
       ++n) {
    if (errno != EEXIST)
      error = errno;
    else
      aside = own + "-" + std::to_string(n) + ".dead";
  }
  if (error) {
    if (error != ENOENT) wire::log("%s not removed: %s", path.c_str(), std::strerror(error));
    return;
  }
  if (lstat(aside.c_str(), &moved) == 0 && moved.st_dev == was.st_dev && moved.st_ino == was.st_ino)
    unlink(aside.c_str());
  else if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
    wire::log("%s kept: a device program put it in place meanwhile", path.c_str());
  else
    wire::log("%s left as %s: %s", path.c_str(), aside.c_str(), std::strerror(errno));
}

// The program that holds a flock on the open file `fd`, from /proc/locks, whose lines read
// "N: FLOCK ADVISORY WRITE PID MAJOR:MINOR:INODE 0 EOF" (a waiter's with "->" before FLOCK):
// "process PID (NAME)", without the name where /proc/PID/comm cannot be read; empty when none is
// found. The name is the holder's own choice, so only printable bytes are kept.
std::string lock_holder(int fd) {
  struct stat st;
  std::FILE* locks = fstat(fd, &st) == 0 ? std::fopen("/proc/locks", "re") : nullptr;
  if (!locks) return "";
  long pid = 0;
  char line[256];
  while (pid <= 0 && std::fgets(line, sizeof line, locks)) {
    char kind[16];
    long holder;
    unsigned maj, min;
    unsigned long ino;
    const int fields =
        std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &holder, &maj, &min, &ino);
    // This process's own locks are no other program's: a descriptor of it that a child
    // inherited keeps a lock listed under this process's id.
    if (fields == 5 && std::strcmp(kind, "FLOCK") == 0 && maj == major(st.st_dev) &&
        min == minor(st.st_dev) && ino == st.st_ino && holder != getpid())
      pid = holder;
  }
  std::fclose(locks);
  if (pid <= 0) return "";
  std::string said = "process " + std::to_string(pid);
  if (std::FILE* comm = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re")) {
    char name[64];
    if (std::fgets(name, sizeof name, comm)) {
      std::string shown;
      for (const char* c = name; *c && *c != '\n'; ++c)
        shown += std::isprint(static_cast<unsigned char>(*c)) ? *c : '?';
      if (!shown.empty()) said += " (" + shown + ")";
    }
    std::fclose(comm);
  }
  return said;
}

// The link folder's lock: a flock on the folder itself. Start-ups clean the folder under a
// shared lock and put their sockets in place under an exclusive one: no socket is put in place
// between a clean-up's judging a file dead and its being done with that file's name, so a
// clean-up never holds aside a name that a start may take meanwhile. Nobody waits for another
// program while holding it, and it goes with the descriptor, when a process ends too.
//
// Whoever takes it exclusively adds one to the count of turns that the folder's `wire::turn_file`
// holds: shared turns pass beside a holder that keeps the folder shared, so they tell a waiter
// nothing. A program stopped while it holds the lock (at the terminal, in a debugger) holds it for
// as long as it stays stopped, so a start waits as long as the count goes on, and once it has not
// moved for `lock_wait`, is refused, naming the holder: going on without the lock is what would
// let a clean-up move a live socket. Where no other program is seen holding it then (this one was
// stopped itself, its waiting thread has just taken it, or the holder cannot be seen), the start
// waits `lock_wait` more first, and says so. The count only tells waiters that turns pass: where
// the file cannot be opened, a start waits `lock_wait` in all.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : folder_(folder),
        fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
        error_(fd_ < 0 ? errno : 0),
        count_fd_(fd_ < 0 ? -1 : open_count(fd_)) {}
  ~FolderLock() {
    if (count_fd_ >= 0) ::close(count_fd_);
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Whether the folder may not be read (write and search only): no start-up of this user can
  // list it then, so nobody cleans it and nothing needs the lock.
  bool unreadable() const { return error_ == EACCES; }

  // Does `work` under the lock taken as `operation` (LOCK_SH or LOCK_EX), and lets go of it:
  // false, with `why` set, when taking it fails or it stays held (see the class); else what
  // `work` answers. A wait runs `work` on the thread that waited (see wait_turn).
  bool run(int operation, std::string& why, const std::function<bool()>& work) {
    if (error_) {
      why = std::string("link folder not locked: ") + std::strerror(error_);
      return false;
    }
    if (!take_now(fd_, operation)) return wait_turn(operation, why, work);
    if (operation == LOCK_EX) count_turn(count_fd_);
    const bool answer = work();
    flock(fd_, LOCK_UN);
    return answer;
  }

 private:
  // One wait for the lock: the thread that makes it and the start that waits for it agree
  // under `m` on who closes the open it locks, and whether `work` runs.
  struct Turn {
    std::mutex m;
    std::condition_variable cv;
    bool working = false, done = false, abandoned = false;
    bool answer = false;
    int error = 0;
  };

  // The count's file, on a descriptor above standard error's: a program that closed those may
  // still write to them. -1 when it cannot be opened.
  static int open_count(int folder_fd) {
    const int fd =
        openat(folder_fd, wire::turn_file, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
  }

  // Takes the flock of `fd` as `operation` if that needs no wait.
  static bool take_now(int fd, int operation) {
    int error;
    while ((error = flock(fd, operation | LOCK_NB) != 0 ? errno : 0) == EINTR) {
    }
    return error == 0;
  }

  // The count of exclusive turns taken, and one more, by the holder of the exclusive lock.
  static std::uint64_t turns(int count_fd) {
    std::uint64_t n = 0;
    return count_fd >= 0 && pread(count_fd, &n, sizeof n, 0) == sizeof n ? n : 0;
  }
  static void count_turn(int count_fd) {
    const std::uint64_t n = turns(count_fd) + 1;
    if (count_fd < 0 || pwrite(count_fd, &n, sizeof n, 0) != sizeof n) return;
  }

  // A blocking flock is what gives a waiter its turn: the kernel wakes it at the release. It
  // runs on a thread of its own, on an open of its own (the lock belongs to the open file
  // description), so that the start can give up. That thread does `work` as soon as it holds the
  // lock and lets go of it then: the start's own wake-up comes after the release, and never
  // holds up the starts that wait behind it. Once `work` began, the start waits for its end.
  bool wait_turn(int operation, std::string& why, const std::function<bool()>& work) {
    const int fresh = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fresh < 0) {
      why = std::string("link folder not locked: ") + std::strerror(errno);
      return false;
    }
    std::uint64_t seen = turns(count_fd_);
    auto state = std::make_shared<Turn>();
    try {
      std::thread([state, fresh, count = count_fd_, operation, &work] {
        // Every signal goes to the process's other threads, so nothing cuts the wait short.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        int error = 0;
        while (flock(fresh, operation) != 0)
          if ((error = errno) != EINTR) break;
        std::unique_lock lk(state->m);
        if (!state->abandoned && !error) {
          state->working = true;
          lk.unlock();
          if (operation == LOCK_EX) count_turn(count);  // the start waits, so `count` is open
          const bool answer = work();
          lk.lock();
          state->answer = answer;
        }
        ::close(fresh);
        state->done = true;
        state->error = error;
        state->cv.notify_one();
      }).detach();
    } catch (const std::system_error& e) {
      ::close(fresh);
      why = std::string("link folder not locked: ") + e.what();
      return false;
    }
    std::unique_lock lk(state->m);
    bool waited_more = false;
    while (!state->cv.wait_until(lk, sys::now() + lock_wait,
                                 [&] { return state->done || state->working; })) {
      const std::uint64_t now = turns(count_fd_);
      if (now != seen) {
        seen = now;
        waited_more = false;
        continue;
      }
      const std::string holder = lock_holder(fd_);
      if (holder.empty() && !waited_more) {
        waited_more = true;
        continue;
      }
      state->abandoned = true;
      const auto waited = waited_more ? 2 * lock_wait : lock_wait;
      why = "link folder " + folder_ + " held by " + (holder.empty() ? "another program" : holder) +
            " for " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) + " s";
      return false;
    }
    state->cv.wait(lk, [&] { return state->done; });
    if (state->error) {
      why = std::string("link folder not locked: ") + std::strerror(state->error);
      return false;
    }
    return state->answer;
  }

  const std::string folder_;
  const int fd_;
  const int error_;
  const int count_fd_;
};

// What a clean-up does with one file of a link folder. It removes the sockets and titles that
// programs which ended left behind, and what they left under temporary names: the socket
// (".vdev-<handle>-<pid>.tmp") and the title (".vdev-<handle>-<pid>.title") of a program that
// ended before it put them in place, and what a start-up moved aside and did not finish with
// (".vdev-<handle>-<pid>[-<n>].dead"). A temporary is dead when its process ended and the file is
// dead as well (nothing listens on the socket, nobody holds the title's lock): its process id
// covers the moments before the program listens or locks, the file covers a program whose
// process id this one cannot see. What a start-up that ended moved aside and a program still
// holds goes back under its name, unless that is taken.
struct Judgment {
  std::string path;
  std::uint64_t handle = 0;
  int dead = -1;     // the file judged dead (an open of it), which goes
  std::string back;  // else the name to put it back under, or nothing to do
};

Judgment judge(const std::string& folder, const char* name) {
  Judgment j;
  enum class Kind { none, socket, title, either } kind = Kind::none;
  pid_t pid = 0;
  if (wire::parse_file_name(name, ".sock", j.handle))
    kind = Kind::socket;
  else if (wire::parse_file_name(name, ".title", j.handle))
    kind = Kind::title;
  else if ((pid = temporary_owner(name, ".tmp", j.handle)))
    kind = Kind::socket;
  else if ((pid = temporary_owner(name, ".title", j.handle)))
    kind = Kind::title;
  else if ((pid = temporary_owner(name, ".dead", j.handle, true)))
    kind = Kind::either;
  if (kind == Kind::none || (pid && !process_ended(pid))) return j;
  j.path = folder + "/" + name;
  const bool aside = kind == Kind::either;
  struct stat st;
  if (aside)
    kind = lstat(j.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) ? Kind::socket : Kind::title;
  bool running;
  j.dead = kind == Kind::socket ? open_dead_socket(j.path, running)
                                : title_file::open_ended(j.path, running);
  if (j.dead < 0 && aside && running)
    j.back = kind == Kind::socket ? wire::socket_path(folder, j.handle)
                                  : title_file::path(folder, j.handle);
  return j;
}

// The names in `folder` that a clean-up has something to do with, as they are judged now.
std::vector<std::string> files_to_settle(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* e = readdir(dir)) {
    const Judgment j = judge(folder, e->d_name);
    if (j.dead >= 0 || !j.back.empty()) names.push_back(e->d_name);
    if (j.dead >= 0) ::close(j.dead);
  }
  closedir(dir);
  return names;
}

// Judges each of `names` again and does what it calls for, under the folder's lock: the
// judgment and the deed must see the same file.
void settle_files(const std::string& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const Judgment j = judge(folder, name.c_str());
    if (j.dead >= 0) {
      remove_judged(folder, j.path, j.handle, j.dead);
      ::close(j.dead);
    } else if (!j.back.empty()) {
      if (renameat2(AT_FDCWD, j.path.c_str(), AT_FDCWD, j.back.c_str(), RENAME_NOREPLACE) == 0)
        wire::log("%s put back: its device program runs", j.back.c_str());
      else if (errno != ENOENT)
        wire::log("%s left as %s: %s", j.back.c_str(), j.path.c_str(), std::strerror(errno));
    }
  }
}

}  // namespace

struct Server::Impl {
  Options opt;
  title_file::Published title;
  std::string path;  // the socket file, ours while its inode is `ino`
  ino_t ino = 0;
  int listen_fd = -1;
  int wake_fd = -1;
  std::thread thread;

  std::mutex m;  // everything below
  std::condition_variable replies_cv;
  struct Side {
    ConnPtr conn;
    std::uint32_t id = 0;
    Answer answer = Answer::accept;
    std::weak_ptr<Conn> held;
  } sides[2];
  std::uint32_t next_id = 1;
  std::uint64_t replies = 0;  // REPLY frames read on side 0
  bool reading = true;
  bool stopping = false;
  std::vector<ConnPtr> conns;  // changed only by the server's thread
  bool was_paused = false;     // the server's thread only: nothing was read at its last turn

  ~Impl() {
    // The name goes while the socket still listens: a socket that listens is never judged dead,
    // so between the look and the removal no clean-up moves it and no start puts its own there.
    struct stat st;
    if (!path.empty() && lstat(path.c_str(), &st) == 0 && st.st_ino == ino) unlink(path.c_str());
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake_fd, &one, sizeof one);
  }

  // Posts an event that the frames of `from` caused, counted in its backlog.
  void post(const ConnPtr& from, Event event, int side, std::uint32_t lparam,
            std::vector<unsigned char> bytes = {}) {
    if (!opt.events) return;
    sys::Message msg;
    msg.code = event;
    msg.wparam = static_cast<std::uintptr_t>(side);
    msg.lparam = static_cast<std::intptr_t>(lparam);
    msg.payload = std::make_unique<Counted>(std::move(bytes), from->backlog);
    opt.events->post(std::move(msg));
  }

  // Makes `c` side `s` with a new id and tells the peer. Called with `m` held.
  void bind(const ConnPtr& c, int s) {
    Side& side = sides[s];
    const std::uint32_t id = next_id++;
    if (next_id == 0) next_id = 1;
    side.conn = c;
    side.id = id;
    c->side.store(s);
    if (c->write(kReply, id, 1)) post(c, kConnected, s, id);
  }

  void refuse(const ConnPtr& c, int s) {
    c->write(kReply, 0, 0);
    post(c, kRefused, s, 0);
  }

  // Forgets `c`: a side it held is disconnected.
  void drop(const ConnPtr& c) {
    std::lock_guard lk(m);
    const int s = c->side.load();
    if (s >= 0 && sides[s].conn == c) {
      sides[s].conn.reset();
      sides[s].id = 0;
      post(c, kDisconnected, s, 0);
      replies_cv.notify_all();
    }
    conns.erase(std::remove(conns.begin(), conns.end(), c), conns.end());
  }

  // Handles one frame of `c`; false when `c` is to be closed.
  bool handle(const ConnPtr& c, const Frame& f) {
    const int s = c->side.load();
    if (opt.frame_seen) opt.frame_seen(s, f);
    std::unique_lock lk(m);
    switch (f.code) {
      case kConnect: {
        if (f.lparam > 1) return true;  // no such side
        const int want = static_cast<int>(f.lparam);
        if (s >= 0 || sides[want].conn) {
          refuse(c, want);
          return true;
        }
        switch (sides[want].answer) {
          case Answer::accept:
            bind(c, want);
            break;
          case Answer::refuse:
            refuse(c, want);
            break;
          case Answer::hold:
            sides[want].held = c;
            break;
        }
        return true;
      }
      case kData: {
        // Acknowledged before it is reported; a wrong id or a side other than the input side
        // is answered 0 and dropped. A peer that no longer takes the acknowledgement (it closed
        // right after its last sends) still has its message taken.
        const bool ok = s == 1 && f.wparam == sides[1].id;
        lk.unlock();
        c->write(kReply, 0, ok ? 1 : 0);
        if (ok) post(c, kShortIn, 1, f.lparam);
        return true;
      }
      case kCopyData:
        if (s == 1 && f.wparam == sides[1].id) post(c, kSysexIn, 1, 0, f.payload);
        return true;
      case kDisconnect:
        return !(s >= 0 && f.wparam == sides[s].id && f.lparam == static_cast<std::uint32_t>(s));
      case kReply:
        if (s == 0) {
          ++replies;
          replies_cv.notify_all();
        }
        return true;
      default:
        return true;
    }
  }

  // Takes every connection waiting. At the bound the connection that holds no side and has been
  // quiet longest is closed to make room, so that a new peer (a listing, a script connecting) is
  // always served; a side is never closed for that. Runs after the turn's reads, so a closed
  // connection is read no more.
  void accept_all() {
    static_assert(max_connections > 2, "room for more than the two sides");
    for (;;) {
      const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      auto c = std::make_shared<Conn>(fd, wake_fd);
      std::lock_guard lk(m);
      if (!wire::peer_ok(fd)) continue;
      if (conns.size() >= max_connections) {
        auto quietest = conns.end();
        for (auto it = conns.begin(); it != conns.end(); ++it)
          if ((*it)->side.load() < 0 &&
              (quietest == conns.end() || (*it)->last_frame < (*quietest)->last_frame))
            quietest = it;
        wire::log("connection closed for a new one: it was the quietest of %zu without a side",
                  conns.size() - (sides[0].conn != nullptr) - (sides[1].conn != nullptr));
        conns.erase(quietest);
      }
      conns.push_back(std::move(c));
    }
  }

  void serve(const ConnPtr& c) {
    const wire::ReadResult r = wire::read_some(c->fd, c->parser);
    Frame f;
    wire::FrameParser::Status st;
    while ((st = c->parser.next(f)) == wire::FrameParser::Status::frame) {
      c->last_frame = sys::now();
      if (!handle(c, f)) return drop(c);
    }
    if (r == wire::ReadResult::ended || st == wire::FrameParser::Status::broken) drop(c);
  }

  // Closes the connections whose output has not drained for `write_limit`, and those that hold
  // no side and have sent no whole frame for `idle_limit`; `deadline` becomes the time the next
  // one may be due. Marks the connections whose backlog is full as held. The time while nothing
  // is read from a connection does not count as idle.
  void expire(bool read_all, TimePoint* deadline) {
    const TimePoint now = sys::now();
    const bool restart_idle = !read_all || was_paused;
    was_paused = !read_all;
    *deadline = TimePoint::max();
    std::vector<ConnPtr> closed;
    {
      std::lock_guard lk(m);
      for (const ConnPtr& c : conns) {
        if (c->stalled(now, deadline)) {
          closed.push_back(c);
          continue;
        }
        const bool held = c->backlog->full();
        if (restart_idle || held || c->held) c->last_frame = now;
        c->held = held;
        if (c->side.load() >= 0) continue;
        if (now - c->last_frame < idle_limit) {
          *deadline = std::min(*deadline, c->last_frame + idle_limit);
          continue;
        }
        wire::log("connection closed: no side and nothing sent for %lld ms",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             now - c->last_frame).count()));
        closed.push_back(c);
      }
    }
    for (const ConnPtr& c : closed) drop(c);
  }

  void run() {
    std::vector<pollfd> fds;
    std::vector<ConnPtr> polled;
    TimePoint deadline;
    for (;;) {
      bool read_all;
      {
        std::lock_guard lk(m);
        if (stopping) return;
        read_all = reading;
      }
      expire(read_all, &deadline);
      {
        std::lock_guard lk(m);
        fds.assign({{wake_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}});
        polled.clear();
        for (const ConnPtr& c : conns) {
          // A connection with a full backlog is not read; it is looked at again shortly.
          if (c->held) deadline = std::min(deadline, sys::now() + backlog_recheck);
          const bool read = read_all && !c->held;
          const short events =
              static_cast<short>((read ? POLLIN : 0) | (c->pending() ? POLLOUT : 0));
          if (events == 0) continue;
          fds.push_back({c->fd, events, 0});
          polled.push_back(c);
        }
      }
      if (poll(fds.data(), fds.size(), deadline == TimePoint::max() ? -1 : wire::poll_ms(deadline)) < 0)
        continue;
      if (fds[0].revents) {
        std::uint64_t n;
        [[maybe_unused]] const ssize_t r = read(wake_fd, &n, sizeof n);
      }
      for (std::size_t i = 0; i < polled.size(); ++i) {
        const short ev = fds[i + 2].revents;
        if (ev & POLLOUT) polled[i]->flush();
        if (ev & ~POLLOUT) {
          // A held connection is read to its end once its backlog has room.
          if (read_all && !polled[i]->held)
            serve(polled[i]);
          else if (!read_all && (ev & (POLLERR | POLLHUP)))
            drop(polled[i]);
        }
      }
      if (fds[1].revents) accept_all();
    }
  }

  bool send_words(std::span<const std::uint32_t> words, bool wait,
                  const std::function<void()>& posted = {}) {
    std::unique_lock lk(m);
    const ConnPtr c = sides[0].conn;
    if (!c) return false;
    const std::uint32_t id = sides[0].id;
    const std::uint64_t before = replies;
    lk.unlock();
    for (std::uint32_t w : words)
      if (!c->write(kData, id, w)) return false;
    if (posted) posted();
    if (!wait) return true;
    lk.lock();
    return replies_cv.wait_until(lk, sys::now() + reply_wait,
                                 [&] { return replies != before || sides[0].conn != c; }) &&
           replies != before;
  }
};

std::unique_ptr<Server> Server::start(Options options, std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<Server> {
    wire::log("device %llu not started: %s", static_cast<unsigned long long>(options.handle),
              why.c_str());
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (!wire::folder_usable(options.folder, true)) return fail("link folder refused");
  auto impl = std::make_unique<Impl>();
  const std::string path = wire::socket_path(options.folder, options.handle);
  const std::string temp = options.folder + "/.vdev-" + std::to_string(options.handle) + "-" +
                           std::to_string(getpid()) + ".tmp";
  if (temp.size() >= sizeof(sockaddr_un::sun_path) || path.size() >= sizeof(sockaddr_un::sun_path))
    return fail("socket path too long");
  // A clean-up judges the folder without the lock, which most starts then never need; what it
  // finds to do is done under the shared lock, held only for those files, so that clean-ups
  // beside many running programs do not keep the folder shared. The socket and the title go in
  // place under the exclusive one. A folder that no start-up can read goes without.
  FolderLock lock(options.folder);
  const bool locked = !lock.unreadable();
  auto under = [&](int operation, std::string& why, const std::function<bool()>& work) {
    return locked ? lock.run(operation, why, work) : work();
  };
  std::string why;
  const std::vector<std::string> to_settle = files_to_settle(options.folder);
  if (!to_settle.empty() && !under(LOCK_SH, why, [&] {
        settle_files(options.folder, to_settle);
        return true;
      }))
    return fail(why);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return fail("handle in use");
  impl->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->listen_fd < 0 || impl->wake_fd < 0) return fail(std::strerror(errno));
  unlink(temp.c_str());
  const sockaddr_un addr = address_of(temp);
  if (bind(impl->listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(impl->listen_fd, 16) != 0) {
    why = std::strerror(errno);
    unlink(temp.c_str());
    return fail(why);
  }
  if (options.title.size() > max_title) options.title.resize(max_title);
  bool linked = false;
  const bool placed = under(LOCK_EX, why, [&] {
    // Linked into place, never over a file: of two programs that start with one handle at
    // once, the second to get there fails.
    if (::link(temp.c_str(), path.c_str()) != 0) {
      why = errno == EEXIST ? "handle in use" : std::strerror(errno);
      return false;
    }
    linked = true;
    // The inode is read under the temporary name, which no clean-up moves while this process
    // runs.
    const int unknown = lstat(temp.c_str(), &st) != 0 ? errno : 0;
    unlink(temp.c_str());
    if (unknown) {
      why = std::strerror(unknown);
      return false;
    }
    impl->path = path;
    impl->ino = st.st_ino;
    // Published once the socket is in place, so that a listing never names a program it cannot
    // reach yet.
    std::string published_not;
    if (impl->title.publish(options.folder, options.handle, options.title, &published_not))
      return true;
    why = "title not published: " + published_not;
    return false;
  });
  if (!placed) {
    if (!linked) unlink(temp.c_str());
    return fail(why);
  }
  impl->opt = std::move(options);
  Impl* raw = impl.get();
  raw->thread = sys::start_thread([raw] { raw->run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  {
    // Listings stop naming the program before its socket goes.
    std::lock_guard lk(impl_->m);
    impl_->title.withdraw();
  }
  {
    std::lock_guard lk(impl_->m);
    impl_->stopping = true;
  }
  impl_->wake();
  impl_->thread.join();
}

void Server::set_title(std::string title) {
  if (title.size() > max_title) title.resize(max_title);
  std::lock_guard lk(impl_->m);
  std::string why;
  if (!impl_->title.publish(impl_->opt.folder, impl_->opt.handle, title, &why))
    wire::log("title of device %llu not replaced: %s",
              static_cast<unsigned long long>(impl_->opt.handle), why.c_str());
}

bool Server::connected(int side) const {
  std::lock_guard lk(impl_->m);
  return (side == 0 || side == 1) && impl_->sides[side].conn != nullptr;
}

std::uint32_t Server::id(int side) const {
  std::lock_guard lk(impl_->m);
  return side == 0 || side == 1 ? impl_->sides[side].id : 0;
}

bool Server::send_short(std::uint32_t packed, bool wait, const std::function<void()>& posted) {
  return impl_->send_words({&packed, 1}, wait, posted);
}

bool Server::send_sysex(std::span<const unsigned char> bytes, bool wait) {
  const auto end = std::find(bytes.begin(), bytes.end(), 0xF7);
  if (bytes.empty() || bytes[0] != 0xF0 || end == bytes.end()) {
    wire::log("system exclusive not sent: it must run from F0 to F7");
    return false;
  }
  const std::size_t n = static_cast<std::size_t>(end - bytes.begin()) + 1;
  std::vector<std::uint32_t> words;
  for (std::size_t i = 0; i < n; i += 4) words.push_back(pack(bytes.subspan(i, std::min<std::size_t>(4, n - i))));
  return impl_->send_words(words, wait);
}

void Server::set_answer(int side, Answer answer) {
  std::lock_guard lk(impl_->m);
  if (side == 0 || side == 1) impl_->sides[side].answer = answer;
}

bool Server::answer_held(int side, bool accept) {
  if (side != 0 && side != 1) return false;
  std::lock_guard lk(impl_->m);
  Impl::Side& s = impl_->sides[side];
  const ConnPtr c = s.held.lock();
  s.held.reset();
  if (!c || c->side.load() >= 0 || std::find(impl_->conns.begin(), impl_->conns.end(), c) == impl_->conns.end())
    return false;
  if (accept && !s.conn)
    impl_->bind(c, side);
  else
    impl_->refuse(c, side);
  return true;
}

void Server::set_reading(bool on) {
  {
    std::lock_guard lk(impl_->m);
    impl_->reading = on;
  }
  impl_->wake();
}

bool Server::send_raw(int side, std::span<const unsigned char> bytes) {
  ConnPtr c;
  {
    std::lock_guard lk(impl_->m);
    if (side == 0 || side == 1) c = impl_->sides[side].conn;
  }
  return c && c->write(bytes);
}

}  // namespace platform::link
