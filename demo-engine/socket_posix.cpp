// POSIX sockets behind net.h.
#include "net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace demo::net {

namespace {
int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}
}  // namespace

// Ignoring SIGPIPE holds for the whole process: a write to a connection the peer has closed then
// fails with an error instead of ending the program.
Session::Session() { std::signal(SIGPIPE, SIG_IGN); }
Session::~Session() = default;

// Returns 0 once the peer has ended its side. A receive timeout that expires gives -1 like any
// other error, so the result alone does not tell them apart.
std::ptrdiff_t Socket::receive(char* data, std::size_t size) noexcept {
    for (;;) {
        ssize_t n = ::recv(fd_of(handle_), data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : n;
    }
}

// send may take only part of the data, so what it took is cut from the front and the rest is tried
// again: of 10 bytes with 4 taken, 6 remain. Empty data succeeds without a call; false can come
// after some bytes have already gone out.
bool Socket::send_all(std::string_view data) noexcept {
    while (!data.empty()) {
        ssize_t n = ::send(fd_of(handle_), data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Socket::set_receive_timeout(std::chrono::milliseconds timeout) noexcept {
    timeval tv{};
    // Whole seconds and the remainder go in separate fields: 1500 ms becomes 1 s and 500000 µs.
    // Zero in both means waiting without limit.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd_of(handle_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void Socket::shutdown_send() noexcept { ::shutdown(fd_of(handle_), SHUT_WR); }

void Socket::close() noexcept {
    if (valid()) ::close(fd_of(handle_));
    // Forgetting the handle makes a second close do nothing; the system may have given the same
    // number to another descriptor by then.
    handle_ = invalid_handle;
}

Listener Listener::open_loopback(std::uint16_t port) {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) fail("socket");
    // A fixed port must be reusable right after a previous run's connections
    // linger in TIME_WAIT.
    int on = 1;
    ::setsockopt(fd_of(socket.handle()), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_of(socket.handle()), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("bind 127.0.0.1");
    if (::listen(fd_of(socket.handle()), SOMAXCONN) != 0) fail("listen");

    // With port 0 the kernel picks a free port at bind. Reading the address back puts the real
    // number into the Listener.
    socklen_t length = sizeof address;
    if (::getsockname(fd_of(socket.handle()), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail("getsockname");
    return Listener(std::move(socket), ntohs(address.sin_port));
}

Socket Listener::accept() noexcept {
    for (;;) {
        int fd = ::accept4(fd_of(socket_.handle()), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR) continue;
        // Any failure but an interruption comes back as a Socket holding -1, which serve_forever
        // detects with valid().
        return Socket(fd);
    }
}

}  // namespace demo::net
