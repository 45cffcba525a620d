/*
 * Makes one request to a loopback port and gathers at most `want` bytes of the answer. The socket
 * is non-blocking: connect, send and recv are tried first, and wait_until() is called only when
 * the kernel is not ready, with one deadline shared by all the waits. A failure before the
 * connection stands returns a default Exchange; a later one returns whatever has been gathered so
 * far.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "common/loopback_probe.h"
#include "common/owned_handle.h"

namespace quelmar {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on the socket until the deadline; false when time ran
// out or the wait failed.
bool wait_until(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Computed afresh each round, so a wait cut short by a signal does not start the full time
    // again. The cast truncates: 0.9 ms left counts as 0 and ends the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd wait{fd, events, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left));
    // poll also reports errors and hang-ups here, so true means only that the next call will not
    // block; the caller learns the outcome from that call.
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace

Exchange loopback_exchange(Loopback address, std::uint16_t port, std::string_view request, std::size_t want,
                              std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  sockaddr_storage target{};
  socklen_t length = 0;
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
  const OwnedHandle socket(::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return {};
  const int fd = static_cast<int>(socket.get());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), length) != 0) {
    if (errno != EINPROGRESS || !wait_until(fd, POLLOUT, deadline)) return {};
    int error = 0;
    socklen_t size = sizeof error;
    // A refused connection makes the socket writable too, so only SO_ERROR tells whether the
    // connect succeeded.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return {};
  }
  Exchange result;
  result.connected = true;
  while (!request.empty()) {
    // Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE, which by default
    // ends the process.
    const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      request.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_until(fd, POLLOUT, deadline)) return result;
    } else {
      return result;
    }
  }
  std::string& answer = result.answer;
  char buffer[256];
  while (answer.size() < want) {
    // The cap keeps the answer from outgrowing `want`: for 300 bytes, a full first read takes 256
    // and the next asks for 44.
    const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, want - answer.size()), 0);
    if (got > 0) {
      answer.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      result.closed = true;
      break;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      break;
    } else if (!wait_until(fd, POLLIN, deadline)) {
      break;
    }
  }
  return result;
}

}  // namespace quelmar
