// The engine's log: one line per event on standard output, and optionally
// appended to a file as well. Lines are written whole and flushed at once,
// since whoever reads our output reads it line by line as it comes.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace demo {

class RequestLog {
public:
    // `file_path` empty: standard output only. Throws std::runtime_error if
    // the file cannot be opened for appending.
    explicit RequestLog(const std::string& file_path);
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // The ready line goes to standard output only: it is the announcement.
    void announce(std::string_view ready_line);
    // `line` must be valid UTF-8 without a line feed.
    void write(std::string_view line);
    // Flushes, then ends the process with `code` while holding the lock, so no
    // other thread can be midway through a line.
    [[noreturn]] void flush_and_exit(int code);

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

}  // namespace demo
