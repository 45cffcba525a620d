#include <winsock2.h>
#include <ws2tcpip.h>

#include "common/loopback_probe.h"

namespace quelmar {

namespace {

// Winsock stays started for the process's life once a probe has needed it.
bool winsock_started() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

struct SocketOwner {
  SOCKET socket = INVALID_SOCKET;
  ~SocketOwner() {
    if (socket != INVALID_SOCKET) closesocket(socket);
  }
};

}  // namespace

bool loopback_accepts(Loopback address, std::uint16_t port, std::chrono::milliseconds limit) {
  if (!winsock_started()) return false;
  sockaddr_storage target{};
  int length = 0;
  if (address == Loopback::V4) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(target);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(target);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = in6addr_loopback;
    length = sizeof v6;
  }
  SocketOwner owner{WSASocketW(target.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)};
  if (owner.socket == INVALID_SOCKET) return false;
  u_long non_blocking = 1;
  if (ioctlsocket(owner.socket, FIONBIO, &non_blocking) != 0) return false;
  if (connect(owner.socket, reinterpret_cast<const sockaddr*>(&target), length) == 0) return true;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
  // A refused connection shows in the exception set, an accepted one in the
  // write set.
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(owner.socket, &writable);
  FD_SET(owner.socket, &failed);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  timeval wait{static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000)};
  if (select(0, nullptr, &writable, &failed, &wait) <= 0) return false;
  if (FD_ISSET(owner.socket, &failed)) return false;
  int error = 0;
  int size = sizeof error;
  return FD_ISSET(owner.socket, &writable) &&
         getsockopt(owner.socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 && error == 0;
}

}  // namespace quelmar
