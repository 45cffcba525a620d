// Winsock behind net.h.
#include "net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>

namespace demo::net {

namespace {
SOCKET sock_of(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": Winsock error " + std::to_string(WSAGetLastError()));
}
}  // namespace

Session::Session() {
    WSADATA data;
    // WSAStartup returns its error directly, and WSAGetLastError cannot be relied on when it
    // fails, so this does not go through fail(). A Session has to exist before any socket call
    // here and outlast the sockets.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
}
Session::~Session() { WSACleanup(); }

std::ptrdiff_t Socket::receive(char* data, std::size_t size) noexcept {
    // recv takes its length as an int, so a larger buffer is filled by at most 1 GiB per call; the
    // caller sees an ordinary short read.
    int chunk = size > 1 << 30 ? 1 << 30 : static_cast<int>(size);
    int n = ::recv(sock_of(handle_), data, chunk, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

bool Socket::send_all(std::string_view data) noexcept {
    while (!data.empty()) {
        // The cap keeps the length within an int. The loop sends the remainder: 1.5 GiB needs at
        // least two rounds, the first offering 1 GiB.
        int chunk = data.size() > 1 << 30 ? 1 << 30 : static_cast<int>(data.size());
        int n = ::send(sock_of(handle_), data.data(), chunk, 0);
        if (n == SOCKET_ERROR || n == 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Socket::set_receive_timeout(std::chrono::milliseconds timeout) noexcept {
    // Winsock expects this timeout as a plain count of milliseconds, not a timeval: 1500 stays
    // 1500, and 0 means no limit.
    DWORD ms = static_cast<DWORD>(timeout.count());
    ::setsockopt(sock_of(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

void Socket::shutdown_send() noexcept { ::shutdown(sock_of(handle_), SD_SEND); }

void Socket::close() noexcept {
    if (valid()) ::closesocket(sock_of(handle_));
    // After this a repeated close is a no-op, so a socket value that Windows has since reused is
    // not closed by mistake.
    handle_ = invalid_handle;
}

Listener Listener::open_loopback(std::uint16_t port) {
    // INVALID_SOCKET has all bits set, so the cast turns a failed call into -1, the same value a
    // failed POSIX call gives.
    Socket socket(static_cast<std::intptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
    if (!socket.valid()) fail("socket");
    // Windows lets another process bind the same port unless we ask for it
    // exclusively (its SO_REUSEADDR would mean the opposite).
    BOOL on = TRUE;
    ::setsockopt(sock_of(socket.handle()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(sock_of(socket.handle()), reinterpret_cast<sockaddr*>(&address), sizeof address) == SOCKET_ERROR)
        fail("bind 127.0.0.1");
    if (::listen(sock_of(socket.handle()), SOMAXCONN) == SOCKET_ERROR) fail("listen");

    // The address is read back after bind because port 0 lets Windows choose; the Listener then
    // carries the port actually in use.
    int length = sizeof address;
    if (::getsockname(sock_of(socket.handle()), reinterpret_cast<sockaddr*>(&address), &length) == SOCKET_ERROR)
        fail("getsockname");
    return Listener(std::move(socket), ntohs(address.sin_port));
}

Socket Listener::accept() noexcept {
    // A failed accept is not retried or thrown: it becomes an invalid Socket for the caller to
    // check.
    return Socket(static_cast<std::intptr_t>(::accept(sock_of(socket_.handle()), nullptr, nullptr)));
}

}  // namespace demo::net
