/*
 * Passes file choosing and alerts to the installed desktop services, and opens files or links
 * through the xdg-open program. ScriptedDesktop is a provider that takes its answers from a queue
 * and records what it was asked. Once a child of shell_open has started, a detached thread waits
 * for it and sends the outcome back through post, so the caller is not held up. A shared count
 * covers each child from the call until its report is gone.
 */
#include "platform/toolkit/services.h"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/toolkit/loop.h"
#include "platform/toolkit/object.h"

extern char** environ;

namespace platform::toolkit {
namespace {

// Not owned: nothing here deletes it, so whoever installs it must keep it alive until another
// pointer or null takes its place.
DesktopServices* provider = nullptr;
// Atomic because the calling thread raises it while the loop, which runs or drops the report, may
// lower it at the same time.
std::atomic<std::size_t> shell_pending{0};

// Counts one `shell_open` child until its report has run or been dropped.
struct PendingChild {
  PendingChild() { ++shell_pending; }
  ~PendingChild() { --shell_pending; }
  PendingChild(const PendingChild&) = delete;
  PendingChild& operator=(const PendingChild&) = delete;
};

// Posts `on_failure(reason)` to the GUI thread; an empty reason reports nothing.
void report(std::shared_ptr<PendingChild> child, std::string reason,
            std::function<void(const std::string&)> on_failure, WSChandle<WSCbase> target,
            bool targeted) {
  post([child = std::move(child), reason = std::move(reason), on_failure = std::move(on_failure),
        target, targeted] {
    // A handle is empty both when no target was given and when the target has since been deleted.
    // The targeted flag tells the two apart: only the second case silences the report.
    if (reason.empty() || !on_failure || (targeted && !target)) return;
    on_failure(reason);
  });
}

}  // namespace

void set_desktop_services(DesktopServices* p) { provider = p; }
DesktopServices* desktop_services() { return provider; }

std::optional<std::string> choose_file(const FileRequest& request) {
  if (!provider) return std::nullopt;
  return provider->choose_file(request);
}

void alert(const std::string& title, const std::string& text) {
  if (provider) {
    provider->alert(title, text);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

std::optional<std::string> ScriptedDesktop::choose_file(const FileRequest& request) {
  requests.push_back(request);
  // An exhausted queue gives the same result as having no provider, but the request has been
  // recorded by then.
  if (answers.empty()) return std::nullopt;
  std::optional<std::string> answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

void ScriptedDesktop::alert(const std::string& title, const std::string& text) {
  alerts.emplace_back(title, text);
}

void shell_open(const std::string& target, std::function<void(const std::string&)> on_failure,
                WSCbase* target_object) {
  auto child = std::make_shared<PendingChild>();
  WSChandle<WSCbase> handle(target_object);
  bool targeted = target_object != nullptr;
  std::string program = "xdg-open";
  // The target is an argument of its own and no shell parses it, so spaces and quotes reach the
  // program unchanged.
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid;
  // posix_spawnp returns the error number instead of setting errno, which is why the message is
  // built from the return value.
  int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ);
  if (error != 0) {
    report(std::move(child), "cannot start xdg-open: " + std::string(std::strerror(error)),
           std::move(on_failure), handle, targeted);
    return;
  }
  std::thread([pid, child = std::move(child), on_failure = std::move(on_failure), handle,
               targeted]() mutable {
    int status = 0;
    pid_t r;
    // A signal can interrupt the wait before the child has ended, so EINTR goes round again. The
    // wait also collects the child, which would otherwise stay a zombie.
    do r = waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    // Stays empty when the child exits with 0. The report is posted even then, since it carries
    // the token that lowers the count.
    std::string reason;
    if (r < 0)
      reason = "cannot wait for xdg-open: " + std::string(std::strerror(errno));
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
      reason = "xdg-open exited with status " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      reason = "xdg-open ended by signal " + std::to_string(WTERMSIG(status));
    report(std::move(child), std::move(reason), std::move(on_failure), handle, targeted);
  }).detach();
}

std::size_t shell_open_pending() { return shell_pending; }

}  // namespace platform::toolkit
