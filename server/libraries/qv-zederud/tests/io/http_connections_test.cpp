// Our requests' connections: reused from request to request and across
// threads, never shared by two transfers at once, and not reused after a body
// that was left unread. Against a small keep-alive HTTP server of the test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ruzezivadev2/io/signed_http.h"

using namespace qv_zederud::ruzezivadev2::io;

namespace {

// Answers every request with `body` and keeps the connection open; counts the
// connections it accepted.
class KeepAliveServer {
 public:
  explicit KeepAliveServer(std::string body) : body_(std::move(body)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no listening socket");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }

  ~KeepAliveServer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    for (auto& thread : handlers_) thread.join();
    for (int fd : connections_) ::close(fd);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/object"; }
  int accepted() const { return static_cast<int>(accepted_.load()); }

 private:
  void accept_all() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      ++accepted_;
      connections_.push_back(fd);
      handlers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads requests (headers, then a Content-Length body) and answers each.
  void serve(int fd) const {
    std::string pending;
    char chunk[65536];
    for (;;) {
      const std::size_t end = pending.find("\r\n\r\n");
      if (end == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        pending.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      std::size_t body = 0;
      if (const std::size_t at = pending.find("Content-Length: "); at != std::string::npos && at < end)
        body = std::stoul(pending.substr(at + 16));
      while (pending.size() < end + 4 + body) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        pending.append(chunk, static_cast<std::size_t>(n));
      }
      pending.erase(0, end + 4 + body);
      const std::string answer =
          "HTTP/1.1 200 OK\r\nETag: \"e1\"\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body_;
      for (std::size_t sent = 0; sent < answer.size();) {
        const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    }
  }

  std::string body_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::vector<int> connections_;  // touched by the acceptor thread only, until it has ended
  std::vector<std::thread> handlers_;
  std::thread acceptor_;
};

std::string read_to_end(HttpBodyReader& reader) {
  std::string out;
  char chunk[4096];
  for (;;) {
    auto n = reader.read(chunk, sizeof chunk);
    if (!n.ok()) return "failed: " + n.error().text;
    if (*n == 0) return out;
    out.append(chunk, *n);
  }
}

}  // namespace

TEST(HttpConnections, ThreadsReuseAtMostOneConnectionEach) {
  KeepAliveServer server("hello");
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto put = send(HttpRequest{"PUT", server.url(), {}}, std::string(1000 + i, 'x'));
        if (!put.ok() || put->body != "hello" || put->etag != "\"e1\"") ++failures;
        auto get = HttpBodyReader::start(HttpRequest{"GET", server.url(), {}});
        if (read_to_end(*get) != "hello") ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // one connection per transfer running at once, however many requests
  EXPECT_GE(server.accepted(), 1);
  EXPECT_LE(server.accepted(), kThreads);
}

TEST(HttpConnections, AnAnswerLeftUnreadIsNotMistakenForTheNext) {
  KeepAliveServer server(std::string(8 * 1024 * 1024, 'b'));
  for (int i = 0; i < 3; ++i) {
    auto get = HttpBodyReader::start(HttpRequest{"GET", server.url(), {}});
    char start[1024];
    auto n = get->read(start, sizeof start);
    ASSERT_TRUE(n.ok()) << n.error().text;
    EXPECT_EQ(std::string(start, *n), std::string(*n, 'b'));
  }  // each reader dropped with most of its body unread
  auto whole = HttpBodyReader::start(HttpRequest{"GET", server.url(), {}});
  EXPECT_EQ(read_to_end(*whole), std::string(8 * 1024 * 1024, 'b'));
  EXPECT_EQ(server.accepted(), 4);
}
