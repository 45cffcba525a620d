#pragma once
// What the runtime refuses and the double refuses alike, each refusal
// recorded as a line starting "fault: " (a test asserts there is none):
// - its objects are single-threaded: a call from a thread other than the one
//   that made the environment answers RPC_E_WRONG_THREAD;
// - the environment needs a single-threaded apartment on the calling thread
//   (CO_E_NOTINITIALIZED without COM, RPC_E_CHANGED_MODE in a
//   multi-threaded one);
// - after ICoreWebView2Controller::Close, or once the browser process has
//   ended, every call on the controller and its core web view answers
//   HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
// - a handler the double calls must not run a message loop (a message box,
//   a modal dialog): the runtime delivers nothing while a handler is on the
//   stack, and such a handler would stay there indefinitely. The double
//   tells it by a message being taken from the thread's queue (a
//   WH_GETMESSAGE hook), or its own message window being dispatched to,
//   while one of its deliveries is still running; it then holds its
//   completions and events back until the delivery has returned.
// - a download's starting arguments are read once the handler has returned
//   and its deferrals are complete: set after that, they change nothing
//   (downloads.cpp).
#include <windows.h>

#include <cstddef>
#include <string_view>

namespace webview2_double {

struct Object;  // com_object.h

void fault(std::string_view what);

// Called first in CreateCoreWebView2EnvironmentWithOptions: the caller's
// thread becomes the objects' thread; S_OK, or what the runtime answers
// when the thread has no single-threaded apartment.
HRESULT claim_ui_thread();

// Whether an object is closed, for the calls refused after Close.
using ClosedTest = bool (*)(Object* self);

namespace detail {
struct StrictInfo {
  void* const* original;
  std::size_t slots;
  ClosedTest closed;
  const char* name;
};
template <class Vtbl>
struct StrictBlock {
  StrictInfo info;  // right before the vtable the objects point to
  Vtbl vtbl;
};
inline constexpr std::size_t kEntries = 512;  // strictness.cpp's checked entries
void* entry_for_slot(std::size_t slot);
}  // namespace detail

// A copy of `original` (a vtable of static storage) whose every method but
// IUnknown's checks the call first and answers as the runtime would when it
// is refused; the one copy for each vtable type.
template <class Vtbl>
const Vtbl& strict(const Vtbl& original, const char* name, ClosedTest closed = nullptr) {
  static const auto* block = [&] {
    static_assert(sizeof(Vtbl) % sizeof(void*) == 0 && sizeof(Vtbl) / sizeof(void*) <= detail::kEntries);
    auto* made = new detail::StrictBlock<Vtbl>;
    static_assert(offsetof(detail::StrictBlock<Vtbl>, vtbl) == sizeof(detail::StrictInfo));
    auto* source = reinterpret_cast<void* const*>(&original);
    auto* slots = reinterpret_cast<void**>(&made->vtbl);
    const std::size_t count = sizeof(Vtbl) / sizeof(void*);
    made->info = {source, count, closed, name};
    for (std::size_t slot = 0; slot < count; ++slot) {
      slots[slot] = slot < 3 ? source[slot] : detail::entry_for_slot(slot);
    }
    return made;
  }();
  return block->vtbl;
}

// Around each of the double's own deliveries (a task or timer of its
// message window). A delivery asked for while another is running means a
// handler ran a message loop: `nested()` is then true, the fault is
// recorded, and `hold_back` counts a message to post again once the
// outer delivery has returned.
class Delivery {
 public:
  Delivery();
  ~Delivery();
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  bool nested() const { return nested_; }
  void hold_back();

 private:
  bool nested_;
};
// Posts the messages held back; set by the double's message window.
void set_release_held_back(void (*release)(std::size_t count));

}  // namespace webview2_double
