// Test support for the HTTP responder: a recording responder, a server thread serving it on
// 127.0.0.1, a raw client, and a scripted listening socket that reports any peer address and
// carries the answer over a socket pair (no network traffic).
#ifndef TELMAR_SUPPORT_TESTS_HTTP_SUPPORT_H
#define TELMAR_SUPPORT_TESTS_HTTP_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/toolkit/socket.h"
#include "telmar/httpserverbase.h"

// What one handled request was.
struct Request {
  std::string method, path;
  std::map<std::string, std::string> headers, params;
  bool out_failed = false;  // some write of the answer failed
};

// A responder that records each request it handles and answers 200 with "ok"; asked for
// "/flood", it writes 64 KiB blocks until a write fails (at most 256 of them).
class Recorder : public HTTPServerBase {
 public:
  Recorder(WSCvssocket* listener, platform::sys::Duration read_limit,
           std::vector<Request>* log = nullptr,
           platform::sys::Duration request_deadline = default_request_deadline)
      : HTTPServerBase(listener), log_(log) {
    set_read_limit(read_limit);
    set_request_deadline(request_deadline);
  }

  bool accept_connection() override { return true; }
  void handle_request() override {
    Request r{method, path, headers, cgiparams};
    if (path == "/flood") {
      const std::string block(64 * 1024, 'x');
      for (int i = 0; i < 256 && !r.out_failed; ++i) r.out_failed = !out(block);
    } else {
      r.out_failed = !(response_200Ok() && ContentType_texthtml() && out("\r\n") && out("ok"));
    }
    if (log_) log_->push_back(r);
  }

 private:
  std::vector<Request>* log_;
};

// A listener on 127.0.0.1 with a thread that serves each connection with one Recorder, one after
// the other, until the server is destroyed.
class LoopbackServer {
 public:
  explicit LoopbackServer(
      platform::sys::Duration read_limit = std::chrono::milliseconds(200),
      platform::sys::Duration request_deadline = HTTPServerBase::default_request_deadline)
      : read_limit_(read_limit), request_deadline_(request_deadline) {
    if (!listener_.open("127.0.0.1", 0)) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return listener_.port(); }
  // The requests handled so far.
  std::vector<Request> requests() {
    std::lock_guard lock(m_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      if (!listener_.accept(platform::sys::now() + std::chrono::milliseconds(20))) continue;
      std::vector<Request> handled;
      Recorder r(&listener_, read_limit_, &handled, request_deadline_);
      r.execute();
      std::lock_guard lock(m_);
      requests_.insert(requests_.end(), handled.begin(), handled.end());
    }
  }

  WSCvssocket listener_;
  platform::sys::Duration read_limit_, request_deadline_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<Request> requests_;
  std::thread thread_;
};

// What a client got: the bytes until the server closed, and whether it closed within the wait.
struct Reply {
  std::string bytes;
  bool closed = false;
};

// A raw TCP client of 127.0.0.1.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Writes all bytes; false when the server has gone (never SIGPIPE).
  bool send_bytes(const std::string& bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return fd_ >= 0;
  }
  // Ends the client's side: the server reads the end after the bytes sent.
  void finish() { shutdown(fd_, SHUT_WR); }
  // Closes the connection at once.
  void drop() {
    close(fd_);
    fd_ = -1;
  }
  // Reads until the server closes (a reset counts as a close), at most 5 s.
  Reply reply() {
    Reply r;
    const auto deadline = platform::sys::now() + std::chrono::seconds(5);
    char buf[4096];
    while (fd_ >= 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - platform::sys::now());
      if (left.count() <= 0) return r;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        r.closed = true;
        return r;
      }
      r.bytes.append(buf, static_cast<std::size_t>(n));
    }
    return r;
  }

 private:
  int fd_ = -1;
};

// Sends a whole request, ends the client's side and reads the reply.
inline Reply exchange(int port, const std::string& request) {
  Client c(port);
  c.send_bytes(request);
  c.finish();
  return c.reply();
}

// A listening socket that accepts nothing from the network: getDestAddr reports the address it
// was given, and the connection handed over is one end of a socket pair whose other end the test
// reads.
class ScriptedSocket : public WSCvssocket {
 public:
  explicit ScriptedSocket(std::string address) : address_(std::move(address)) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
      server_end_ = ends[0];
      peer_ = ends[1];
    }
  }
  ~ScriptedSocket() override {
    if (server_end_ >= 0) ::close(server_end_);
    if (peer_ >= 0) ::close(peer_);
  }

  std::string getDestAddr() override { return address_; }
  WSDsocket* grab_connected_socket() override {
    if (server_end_ < 0) return nullptr;
    auto* s = new WSDsocket(server_end_);
    server_end_ = -1;
    return s;
  }
  // Everything written to the connection, once the responder that owns it has been deleted.
  std::string written() {
    std::string bytes;
    char buf[4096];
    ssize_t n;
    while ((n = recv(peer_, buf, sizeof buf, MSG_DONTWAIT)) > 0)
      bytes.append(buf, static_cast<std::size_t>(n));
    return bytes;
  }

 private:
  std::string address_;
  int server_end_ = -1;
  int peer_ = -1;
};

#endif  // TELMAR_SUPPORT_TESTS_HTTP_SUPPORT_H
