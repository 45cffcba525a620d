#pragma once
// An owned operating-system handle: a file descriptor on POSIX, a HANDLE on
// Windows, both held in an intptr_t (a null HANDLE is stored as kInvalid).
// close_os_handle() is per platform (owned_handle_posix.cpp, _win.cpp);
// owned_handle_win.h converts to and from HANDLE.
#include <cstdint>
#include <utility>

namespace quelmar {

void close_os_handle(std::intptr_t handle);

class OwnedHandle {
 public:
  static constexpr std::intptr_t kInvalid = -1;

  OwnedHandle() = default;
  explicit OwnedHandle(std::intptr_t handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  std::intptr_t get() const { return handle_; }
  bool valid() const { return handle_ != kInvalid; }
  std::intptr_t release() { return std::exchange(handle_, kInvalid); }
  void reset(std::intptr_t handle = kInvalid) {
    if (handle_ != kInvalid) close_os_handle(handle_);
    handle_ = handle;
  }

 private:
  std::intptr_t handle_ = kInvalid;
};

}  // namespace quelmar
