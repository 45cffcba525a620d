// The C view of COM first (com_object.h), before any header brings the C++ one.
#include "com_object.h"
#include "strictness.h"

#include <atomic>
#include <string>
#include <utility>

#include "recorder.h"

namespace webview2_double {

namespace {

std::atomic<DWORD> ui_thread{0};
bool delivering = false;       // one of the double's deliveries is on the stack
bool loop_told = false;        // one fault per outer delivery
std::size_t held_back = 0;
void (*release_held_back)(std::size_t) = nullptr;

void note_message_loop() {
  if (!loop_told) fault("a handler ran a message loop (a modal window?) while the double was delivering to it");
  loop_told = true;
}

// Every message taken from this thread's queue while a delivery is on the
// stack was taken by a loop inside a handler; the first one may well be a
// posted message that ends the loop before any timer of the double's comes.
LRESULT CALLBACK on_get_message(int code, WPARAM removal, LPARAM message) {
  if (code == HC_ACTION && removal == PM_REMOVE && delivering) note_message_loop();
  return CallNextHookEx(nullptr, code, removal, message);
}

HRESULT STDMETHODCALLTYPE answer_wrong_thread() { return RPC_E_WRONG_THREAD; }
HRESULT STDMETHODCALLTYPE answer_closed() { return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }

}  // namespace

// Where every checked call lands first (from the entries below): the method
// to go on to, or one answering the refusal.
extern "C" __attribute__((used)) void* webview2_double_strict_target(Object* self, unsigned slot) {
  const auto& info = *(reinterpret_cast<const detail::StrictInfo*>(self->vtbl) - 1);
  const std::string call = std::string(info.name) + " slot " + std::to_string(slot);
  if (GetCurrentThreadId() != ui_thread.load()) {
    fault("wrong thread: " + call);
    return reinterpret_cast<void*>(&answer_wrong_thread);
  }
  if (info.closed && info.closed(self)) {
    fault("closed: " + call);
    return reinterpret_cast<void*>(&answer_closed);
  }
  return info.original[slot];
}

extern "C" char webview2_double_strict_entries[];

// Each entry is 16 bytes: the slot number into r10, then the common part,
// which keeps the argument registers (and xmm1-3, which carry a double
// argument) across the check and jumps on with the caller's stack as it
// was, so one piece of code fits every signature. (A naked function, so
// that the code lands in the text section.)
extern "C" __attribute__((naked, used)) void webview2_double_strict_code() {
  asm(R"(
  .p2align 4
  .globl webview2_double_strict_entries
webview2_double_strict_entries:
  .set webview2_double_slot, 0
  .rept 512
  .p2align 4
  mov $webview2_double_slot, %r10d
  jmp .Lwebview2_double_strict_common
  .set webview2_double_slot, webview2_double_slot + 1
  .endr
.Lwebview2_double_strict_common:
  push %rcx
  push %rdx
  push %r8
  push %r9
  push %r10
  sub $80, %rsp
  movdqu %xmm1, 32(%rsp)
  movdqu %xmm2, 48(%rsp)
  movdqu %xmm3, 64(%rsp)
  mov %r10d, %edx
  call webview2_double_strict_target
  movdqu 32(%rsp), %xmm1
  movdqu 48(%rsp), %xmm2
  movdqu 64(%rsp), %xmm3
  add $80, %rsp
  pop %r10
  pop %r9
  pop %r8
  pop %rdx
  pop %rcx
  jmp *%rax
)");
}

void* detail::entry_for_slot(std::size_t slot) { return webview2_double_strict_entries + 16 * slot; }

void fault(std::string_view what) { record("fault: " + std::string(what)); }

HRESULT claim_ui_thread() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  HRESULT result = CoGetApartmentType(&type, &qualifier);
  if (SUCCEEDED(result) && type != APTTYPE_STA && type != APTTYPE_MAINSTA) result = RPC_E_CHANGED_MODE;
  if (FAILED(result)) {
    fault("no single-threaded apartment: CreateCoreWebView2EnvironmentWithOptions");
    return result;
  }
  DWORD none = 0;
  if (ui_thread.compare_exchange_strong(none, GetCurrentThreadId())) {
    SetWindowsHookExW(WH_GETMESSAGE, on_get_message, nullptr, GetCurrentThreadId());
  } else if (none != GetCurrentThreadId()) {
    fault("wrong thread: CreateCoreWebView2EnvironmentWithOptions");
    return RPC_E_WRONG_THREAD;
  }
  return S_OK;
}

Delivery::Delivery() : nested_(delivering) {
  if (nested_) {
    note_message_loop();
    return;
  }
  delivering = true;
}

Delivery::~Delivery() {
  if (nested_) return;
  delivering = false;
  loop_told = false;
  if (held_back > 0 && release_held_back) release_held_back(std::exchange(held_back, 0));
}

void Delivery::hold_back() { ++held_back; }

void set_release_held_back(void (*release)(std::size_t count)) { release_held_back = release; }

}  // namespace webview2_double
