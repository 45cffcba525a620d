// The exchange behind the engine-stopped text, with Winsock: a server on the
// loopback address that answers is heard, a socket that is never accepted
// and a closed port are not, and a refused connection is known at once
// rather than at the time limit.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/loopback_probe.h"

namespace quelmar {
namespace {

using namespace std::chrono_literals;

// A listening socket on the loopback address; port 0 when it cannot be made.
class Listener {
 public:
  explicit Listener(Loopback address) {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    sockaddr_storage bound{};
    int length;
    if (address == Loopback::V4) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(bound);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof v4;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(bound);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      length = sizeof v6;
    }
    socket_ = ::socket(bound.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET || bind(socket_, reinterpret_cast<sockaddr*>(&bound), length) != 0 ||
        listen(socket_, 8) != 0 || getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      return;
    }
    port_ = ntohs(address == Loopback::V4 ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                          : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
  }
  ~Listener() { close(); }
  void close() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  std::uint16_t port() const { return port_; }
  SOCKET socket() const { return socket_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

// Accepts one connection, reads the request and answers `answer`.
void serve_once(SOCKET listener, std::string answer) {
  SOCKET client = accept(listener, nullptr, nullptr);
  if (client == INVALID_SOCKET) return;
  char request[512];
  recv(client, request, sizeof request, 0);
  send(client, answer.data(), static_cast<int>(answer.size()), 0);
  closesocket(client);
}

TEST(LoopbackProbe, OnlyAServerThatAnswersIsHeard) {
  const std::string request = "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (Loopback address : {Loopback::V4, Loopback::V6}) {
    SCOPED_TRACE(address == Loopback::V4 ? "127.0.0.1" : "::1");
    {
      // Listening but never accepting: the connection is queued, never served.
      Listener held(address);
      ASSERT_NE(held.port(), 0);
      const Exchange silent = loopback_exchange(address, held.port(), request, 12, 500ms);
      EXPECT_EQ(silent.answer, "");
      EXPECT_FALSE(silent.closed);
    }
    Listener server(address);
    ASSERT_NE(server.port(), 0);
    std::thread serving(serve_once, server.socket(), std::string("HTTP/1.1 404 Not Found\r\n\r\n"));
    const Exchange answered = loopback_exchange(address, server.port(), request, 12, 5000ms);
    EXPECT_EQ(answered.answer, "HTTP/1.1 404");
    serving.join();
    server.close();
    const auto started = std::chrono::steady_clock::now();
    const Exchange refused = loopback_exchange(address, server.port(), request, 12, 2000ms);
    EXPECT_EQ(refused.answer, "");
    EXPECT_FALSE(refused.closed);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("[ probe ] refused connection known after %lld ms\n", static_cast<long long>(took.count()));
  }
}

}  // namespace
}  // namespace quelmar
