// Figures of the HTTP responder: a server thread and a client in one process on 127.0.0.1.
//
//   http.get       10,000 sequential GET requests answered with a 1 KiB body, µs per request
//   http.get.rate  the same requests in batches of 1,000, requests/s
//   http.post      200 POSTs of 1 MiB, MB/s
//
// Each loop stops after its count or after 60 s, whichever comes first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "figure.h"
#include "platform/toolkit/socket.h"
#include "telmar/httpserverbase.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers every request with 200 and a 1 KiB body.
class Responder : public HTTPServerBase {
 public:
  using HTTPServerBase::HTTPServerBase;
  bool accept_connection() override { return true; }
  void handle_request() override {
    static const std::string body(1024, 'b');
    response_200Ok();
    ContentType_texthtml();
    outf("Content-Length: %zu\r\n\r\n", body.size());
    out(body);
  }
};

// A listener on 127.0.0.1 served by a thread until destroyed.
class Server {
 public:
  Server() {
    if (listener_.open()) thread_ = std::thread([this] { serve(); });
  }
  ~Server() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return listener_.port(); }

 private:
  void serve() {
    while (!stop_) {
      if (!listener_.accept(Clock::now() + std::chrono::milliseconds(20))) continue;
      Responder r(&listener_);
      r.execute();
    }
  }

  WSCvssocket listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends request to the server and reads the answer until it closes; false on any failure.
bool exchange(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  for (std::size_t done = 0; ok && done < request.size();) {
    const ssize_t n = send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  std::size_t got = 0;
  char buf[16384];
  for (ssize_t n; ok && (n = recv(fd, buf, sizeof buf, 0)) != 0;) {
    ok = n > 0;
    if (ok) got += static_cast<std::size_t>(n);
  }
  close(fd);
  return ok && got > 1024;
}

constexpr auto kTimeBudget = std::chrono::seconds(60);
const std::string kGet = "GET /index.html?a=1&b=2 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";

}  // namespace

Figure http_get() {
  Figure fig{{}, "us"};
  Server server;
  const auto stop = Clock::now() + kTimeBudget;
  for (int i = 0; i < 10000 && Clock::now() < stop; ++i) {
    const auto start = Clock::now();
    if (!exchange(server.port(), kGet)) return {};
    fig.samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return fig;
}

Figure http_get_rate() {
  Figure fig{{}, "requests/s"};
  Server server;
  const auto stop = Clock::now() + kTimeBudget;
  for (int batch = 0; batch < 10 && Clock::now() < stop; ++batch) {
    const auto start = Clock::now();
    for (int i = 0; i < 1000; ++i)
      if (!exchange(server.port(), kGet)) return {};
    fig.samples.push_back(1000 / std::chrono::duration<double>(Clock::now() - start).count());
  }
  return fig;
}

Figure http_post() {
  Figure fig{{}, "MB/s"};
  Server server;
  const std::string body = "data=" + std::string((1 << 20) - 5, 'v');
  const std::string request =
      "POST /upload HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const auto stop = Clock::now() + kTimeBudget;
  for (int i = 0; i < 200 && Clock::now() < stop; ++i) {
    const auto start = Clock::now();
    if (!exchange(server.port(), request)) return {};
    fig.samples.push_back(request.size() / 1e6 /
                          std::chrono::duration<double>(Clock::now() - start).count());
  }
  return fig;
}
