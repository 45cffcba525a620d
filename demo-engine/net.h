// Sockets for the demo engine. The platform differences live in
// socket_posix.cpp and socket_win.cpp; everything else uses only this header.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace demo::net {

// Keeps the platform's socket layer usable while alive: WSAStartup on
// Windows; on POSIX it ignores SIGPIPE, so that a client hanging up, or the
// shell closing our standard output, turns into a failed write instead of
// killing the engine.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// Owns one connected socket and closes it when destroyed.
class Socket {
public:
    Socket() = default;
    explicit Socket(std::intptr_t handle) noexcept : handle_(handle) {}
    ~Socket() { close(); }
    Socket(Socket&& other) noexcept : handle_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.release();
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool valid() const noexcept { return handle_ != invalid_handle; }
    std::intptr_t handle() const noexcept { return handle_; }

    // Reads up to `size` bytes. Returns the count, 0 at end of stream, or -1
    // on an error or when the receive timeout passed.
    std::ptrdiff_t receive(char* data, std::size_t size) noexcept;
    // Writes all of `data`; false if the peer is gone or the write failed.
    bool send_all(std::string_view data) noexcept;
    // Bounds every later receive, so a silent client cannot hold a thread.
    void set_receive_timeout(std::chrono::milliseconds timeout) noexcept;
    // Signals end of our response to the peer while we may still read.
    void shutdown_send() noexcept;
    void close() noexcept;

    // -1 as a signed value is both POSIX's -1 and Windows' INVALID_SOCKET.
    static constexpr std::intptr_t invalid_handle = -1;

private:
    std::intptr_t release() noexcept {
        std::intptr_t h = handle_;
        handle_ = invalid_handle;
        return h;
    }
    std::intptr_t handle_ = invalid_handle;
};

// A listening socket on 127.0.0.1.
class Listener {
public:
    // Binds 127.0.0.1:`port` (0: the kernel picks a free port) and listens.
    // Throws std::runtime_error carrying the system's reason on failure.
    static Listener open_loopback(std::uint16_t port);

    // The port actually bound.
    std::uint16_t port() const noexcept { return port_; }
    // Waits for the next connection; an invalid Socket if accepting failed.
    Socket accept() noexcept;

private:
    Listener(Socket socket, std::uint16_t port) : socket_(std::move(socket)), port_(port) {}
    Socket socket_;
    std::uint16_t port_ = 0;
};

}  // namespace demo::net
