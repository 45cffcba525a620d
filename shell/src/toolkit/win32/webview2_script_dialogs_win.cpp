// A page's alert, confirm, prompt and leave-page question as the
// application's own dialogs: titled "Quelmar", modal to the main window,
// never naming the page's address (the runtime's own dialogs would). The
// runtime's handler only takes the event's deferral; the dialog runs once
// the handler has returned (a dialog's message loop must not run inside
// it), from the window procedure, one dialog at a time. The leave question's
// safe answer, staying, is its default and focused button (Return and
// Escape both stay); it opens with what it asks, for a screen reader too,
// and its answer is also the answer to a close of the window that asked.
#include <cwchar>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/utf16_win.h"
#include "toolkit/win32/com_handler_win.h"
#include "toolkit/win32/dialog_template_win.h"
#include "toolkit/win32/webview2_events_win.h"
#include "toolkit/win32/webview2_state_win.h"

namespace quelmar::toolkit {

using Microsoft::WRL::ComPtr;

namespace {


constexpr wchar_t kLeavePage[] = L"Leave this page?\n\nChanges you made may not be saved.";
constexpr WORD kEditId = 100;

// A string property of the event's, empty when it cannot be read.
template <class Getter>
std::wstring string_of(ICoreWebView2ScriptDialogOpeningEventArgs& args, Getter get) {
  LPWSTR text = nullptr;
  std::wstring value = SUCCEEDED((args.*get)(&text)) && text ? text : L"";
  CoTaskMemFree(text);
  return value;
}

// --- the prompt: a message box with a line to type in ------------------------

struct Prompt {
  std::wstring text;  // what was typed
};

INT_PTR CALLBACK prompt_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lparam);
    SendDlgItemMessageW(dialog, kEditId, EM_SETSEL, 0, -1);
    SetFocus(GetDlgItem(dialog, kEditId));
    return FALSE;  // the focus is set
  }
  if (message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
    auto* prompt = reinterpret_cast<Prompt*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (LOWORD(wparam) == IDOK && prompt) {
      const int length = GetWindowTextLengthW(GetDlgItem(dialog, kEditId));
      std::wstring typed(static_cast<std::size_t>(length) + 1, L'\0');
      GetDlgItemTextW(dialog, kEditId, typed.data(), length + 1);
      typed.resize(static_cast<std::size_t>(length));
      prompt->text = typed;
    }
    EndDialog(dialog, LOWORD(wparam));
    return TRUE;
  }
  return FALSE;
}

// OK with the text typed, or nothing when cancelled.
std::optional<std::wstring> ask(HWND parent, const std::wstring& message, const std::wstring& default_text) {
  // The texts are the controls' own from their creation on.
  DialogTemplate layout(260, 96, 4);
  layout.item(SS_LEFT | SS_NOPREFIX, 7, 7, 246, 40, kTextId, 0x0082, message.c_str());
  layout.item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 52, 246, 14, kEditId, 0x0081, default_text.c_str());
  layout.item(BS_DEFPUSHBUTTON | WS_TABSTOP, 149, 75, 50, 14, IDOK, 0x0080, L"OK");
  layout.item(BS_PUSHBUTTON | WS_TABSTOP, 203, 75, 50, 14, IDCANCEL, 0x0080, L"Cancel");
  Prompt prompt;
  const INT_PTR answer = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), layout.get(), parent, prompt_procedure,
                                                 reinterpret_cast<LPARAM>(&prompt));
  if (answer != IDOK) return std::nullopt;
  return prompt.text;
}

// --- the leave question: "Stay on page", the default, or "Leave" --------------

// Whether the user chose to leave.
bool ask_to_leave(HWND parent) {
  DialogTemplate layout(220, 72, 3);
  layout.item(SS_LEFT | SS_NOPREFIX, 7, 7, 206, 36, kTextId, 0x0082, kLeavePage);
  layout.item(BS_DEFPUSHBUTTON | WS_TABSTOP, 92, 51, 64, 14, IDCANCEL, 0x0080, L"Stay on page");
  layout.item(BS_PUSHBUTTON | WS_TABSTOP, 160, 51, 53, 14, IDOK, 0x0080, L"Leave");
  return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), layout.get(), parent, cancel_by_default, 0) == IDOK;
}

// --- one dialog, answered through its event's deferral -------------------------

void show(WebViewState& state, const ScriptDialog& dialog) {
  const HWND parent = state.parent;
  std::function<void(pages::CloseEvent)> told_answer;  // told once the page has its answer
  pages::CloseEvent answer = pages::CloseEvent::Stayed;
  ICoreWebView2ScriptDialogOpeningEventArgs& args = *dialog.args.Get();
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
  const std::wstring message = string_of(args, &ICoreWebView2ScriptDialogOpeningEventArgs::get_Message);
  if (SUCCEEDED(args.get_Kind(&kind))) {
    switch (kind) {
      case COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT:
        MessageBoxW(parent, message.c_str(), kTitle, MB_OK | MB_ICONINFORMATION);
        break;
      case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM:
        if (MessageBoxW(parent, message.c_str(), kTitle, MB_OKCANCEL | MB_ICONQUESTION) == IDOK) args.Accept();
        break;
      case COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD: {
        // The page gives no text of its own here.
        const auto told = state.hooks.on_close_answer;  // copied: the window may go meanwhile
        if (told) told(pages::CloseEvent::QuestionShown);
        if (ask_to_leave(parent)) {
          args.Accept();  // a close's own question goes on once the page has agreed (kLeaveAddress)
          answer = pages::CloseEvent::LeaveChosen;
        } else {
          state.life.stayed();  // the shell's page it would have left for is not coming
        }
        told_answer = told;
        break;
      }
      case COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT: {
        const std::wstring default_text =
            string_of(args, &ICoreWebView2ScriptDialogOpeningEventArgs::get_DefaultText);
        if (auto typed = ask(parent, message, default_text); typed && SUCCEEDED(args.put_ResultText(typed->c_str()))) {
          args.Accept();
        }
        break;
      }
    }
  }
  // Unknown kinds are answered as cancelled; the page's script goes on.
  dialog.deferral->Complete();
  // Only now may the window load what waited for the answer: a navigation
  // asked for before would take the answer, and be kept from starting.
  if (told_answer) told_answer(answer);
}

HRESULT on_script_dialog(WebViewState& state, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
  ComPtr<ICoreWebView2Deferral> deferral;
  if (HRESULT result = args->GetDeferral(&deferral); FAILED(result) || !deferral) {
    return FAILED(result) ? result : E_POINTER;  // answered now as cancelled: nothing is shown
  }
  state.script_dialogs.push_back({args, deferral});
  // Fails only with the window gone, which takes the page with it.
  PostMessageW(state.parent, kWebViewScriptDialogMessage, 0, 0);
  return S_OK;
}

}  // namespace

Result<void> add_script_dialog_rules(WebViewState& state, const WeakWebViewState& weak) {
  return add_script_dialog_rules(*state.view.Get(), weak);
}

Result<void> add_script_dialog_rules(ICoreWebView2& view, const WeakWebViewState& weak) {
  ComPtr<ICoreWebView2Settings> settings;
  if (auto done = checked(view.get_Settings(&settings), "get_Settings"); !done) return done;
  if (!settings) return fail("get_Settings gave no settings");
  if (auto done = checked(settings->put_AreDefaultScriptDialogsEnabled(FALSE), "put_AreDefaultScriptDialogsEnabled");
      !done) {
    return done;
  }
  auto opening = make_com_handler<ScriptDialogOpening>(
      [weak](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
        auto state = weak.lock();
        return state ? on_script_dialog(*state, args) : S_OK;
      });
  EventRegistrationToken token{};
  return checked(view.add_ScriptDialogOpening(opening.Get(), &token), "add_ScriptDialogOpening");
}

void show_script_dialogs(WebViewState& state) {
  // A dialog already open runs its own loop, where this message comes too.
  if (state.script_dialog_shown) return;
  state.script_dialog_shown = true;
  while (!state.script_dialogs.empty()) {
    const ScriptDialog dialog = std::move(state.script_dialogs.front());
    state.script_dialogs.pop_front();
    show(state, dialog);
  }
  state.script_dialog_shown = false;
}

}  // namespace quelmar::toolkit
