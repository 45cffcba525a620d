#include "request_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace demo {

namespace {
// Write errors are ignored on purpose: once the shell stops reading our
// output, logging is moot, and the engine should go on serving.
void put_line(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
}  // namespace

RequestLog::RequestLog(const std::string& file_path) {
    if (file_path.empty()) return;
    file_ = std::fopen(file_path.c_str(), "ab");
    if (!file_) throw std::runtime_error("cannot open log file " + file_path + ": " + std::strerror(errno));
}

RequestLog::~RequestLog() {
    if (file_) std::fclose(file_);
}

void RequestLog::announce(std::string_view ready_line) {
    std::lock_guard lock(mutex_);
    put_line(stdout, ready_line);
}

void RequestLog::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    put_line(stdout, line);
    if (file_) put_line(file_, line);
}

void RequestLog::flush_and_exit(int code) {
    mutex_.lock();
    std::fflush(stdout);
    if (file_) std::fflush(file_);
    // _Exit, not exit: connection threads may still be running, and static
    // destructors must not run underneath them.
    std::_Exit(code);
}

}  // namespace demo
