/*
 * The Winsock form of the loopback exchange: connect, send the request, then read until `want`
 * bytes, the peer's close, an error or the deadline. Each call on the non-blocking socket is tried
 * first, and WSAEWOULDBLOCK leads to wait_until(), which uses select. Winsock must be started
 * before the socket is made, and SocketOwner closes that socket on every return path.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "common/loopback_probe.h"

namespace quelmar {

namespace {

using Clock = std::chrono::steady_clock;

// Winsock stays started for the process's life once a probe has needed it.
bool winsock_started() {
  // A function-local static is initialised once even when threads race here; a failed start is
  // remembered as well and not tried again.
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

// The callers treat Failed and TimedOut alike: either one ends the exchange.
enum class Ready { Yes, Failed, TimedOut };

// Waits until the socket can be written (`write`) or read, until the
// deadline. A refused connection shows in the exception set.
Ready wait_until(SOCKET socket, bool write, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left <= 0) return Ready::TimedOut;
  fd_set wanted;
  fd_set failed;
  FD_ZERO(&wanted);
  FD_ZERO(&failed);
  FD_SET(socket, &wanted);
  FD_SET(socket, &failed);
  // timeval wants whole seconds and the remainder apart: 1500000 microseconds become 1 and 500000.
  timeval wait{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
  // Winsock ignores the first argument, which POSIX uses for the highest descriptor plus one.
  const int ready = select(0, write ? nullptr : &wanted, write ? &wanted : nullptr, &failed, &wait);
  if (ready == 0) return Ready::TimedOut;
  // The count covers both sets, so a positive result may come from the exception set alone; that
  // has to be ruled out before answering Yes.
  if (ready < 0 || FD_ISSET(socket, &failed)) return Ready::Failed;
  return Ready::Yes;
}

}  // namespace

Exchange loopback_exchange(Loopback address, std::uint16_t port, std::string_view request, std::size_t want,
                              std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  if (!winsock_started()) return {};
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
  // The no-inherit flag keeps a child process started meanwhile from holding the socket open after
  // it is closed here.
  SocketOwner owner{WSASocketW(target.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)};
  if (owner.socket == INVALID_SOCKET) return {};
  u_long non_blocking = 1;
  if (ioctlsocket(owner.socket, FIONBIO, &non_blocking) != 0) return {};
  if (connect(owner.socket, reinterpret_cast<const sockaddr*>(&target), length) != 0) {
    // Winsock reports a connect in progress as WSAEWOULDBLOCK, where POSIX uses EINPROGRESS.
    if (WSAGetLastError() != WSAEWOULDBLOCK || wait_until(owner.socket, true, deadline) != Ready::Yes) return {};
    int error = 0;
    int size = sizeof error;
    if (getsockopt(owner.socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 || error != 0) {
      return {};
    }
  }
  Exchange result;
  result.connected = true;
  while (!request.empty()) {
    const int sent = send(owner.socket, request.data(), static_cast<int>(request.size()), 0);
    if (sent > 0) {
      request.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      if (wait_until(owner.socket, true, deadline) != Ready::Yes) return result;
    } else {
      return result;
    }
  }
  std::string& answer = result.answer;
  char buffer[256];
  while (answer.size() < want) {
    // Asking for no more than is still missing keeps the answer within `want`: with 300 wanted and
    // 256 held, this asks for 44.
    const int got = recv(owner.socket, buffer, static_cast<int>(std::min(sizeof buffer, want - answer.size())), 0);
    if (got > 0) {
      answer.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      // Set only when the peer ends its side before `want` bytes have come; a full answer leaves
      // the loop without looking for the close.
      result.closed = true;
      break;
    } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
      break;
    } else if (wait_until(owner.socket, false, deadline) != Ready::Yes) {
      break;
    }
  }
  return result;
}

}  // namespace quelmar
