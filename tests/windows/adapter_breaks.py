"""Breaks the Windows adapter one line at a time, rebuilds quelmar.exe and runs
the Wine test meant to catch each break; prints CAUGHT or NOT CAUGHT per break
and restores every file. Run from a checkout whose build/windows is built:
    python3 tests/windows/adapter_breaks.py [part of a break's name ...]
It shows that the Wine tests guard what they claim; it is not run by ctest."""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
W = "shell/src/toolkit/win32/"
WV = "tests/windows/test_webview_wine.py"
PG = "tests/windows/test_pages_wine.py"
LF = "tests/windows/test_web_view_life_wine.py"
CRASHES = "WebViewLifeUnderWine.test_a_renderer_that_keeps_ending_is_reloaded_three_times_until_a_menu_command"
HANG = "WebViewLifeUnderWine.test_a_hung_page_is_ended_by_a_menu_command_only"
DIALOGS = "WebViewLifeUnderWine.test_page_dialogs_are_the_app_s_own"
POPUPS = "PagesUnderWine.test_pop_ups_that_start_blank"
DOWNLOADS = "PagesUnderWine.test_downloads_of_foreign_frames_cut_short_interrupted_or_running_at_exit_leave_nothing"
CLOSE = "WebViewLifeUnderWine.test_closing_asks_a_page_that_asks_and_only_such_a_page"
POPUP_RULES = "PagesUnderWine.test_pop_ups_one_a_click_fetched_from_the_engine_with_the_main_view_s_rules"
NOTE_KEYS = "WebViewLifeUnderWine.test_the_note_is_reached_by_tab_and_its_close_gives_the_page_the_keyboard"
TEXTS_WAIT = "WebViewUnderWine.test_failure_texts_reach_the_loaded_loader_page_in_every_order"
DOWNLOADS_HELD = "PagesUnderWine.test_downloads_outlast_other_programs_and_the_runtime_s_own_ways"
CLOSE_AND_END = "WebViewLifeUnderWine.test_the_engine_stopping_while_a_close_asks_waits_for_the_user_s_answer"
CLOSE_DURING_LOAD = "WebViewLifeUnderWine.test_a_close_while_the_shell_s_page_loads_neither_asks_again_nor_waits"
CLOSE_JOINS = "WebViewLifeUnderWine.test_a_close_while_a_navigation_s_leave_question_is_up_joins_that_question"
KEYS = "PagesUnderWine.test_keys_menus_prompts_and_fullscreen"
PERMISSIONS = "PagesUnderWine.test_permissions_by_who_asks_and_the_app_s_question"
NOTIFICATIONS = "PagesUnderWine.test_the_engine_s_notifications_are_the_app_s"
FLOOD = "PagesUnderWine.test_a_flood_of_notifications_reaches_the_desktop_a_handful_of_times"
P = W+"webview2_permissions_win.cpp"
N = W+"webview2_notifications_win.cpp"
MUTATIONS = [
 ("loading check", W+"webview2_win.cpp", "if (!state.view || state.loading) {", "if (!state.view) {", WV, "WebViewUnderWine.test_failure_texts_reach_the_loaded_loader_page_in_every_order"),
 ("failure script waits for the loader navigation's id", W+"webview2_win.cpp", "if (!state.awaited_navigation || FAILED(args->get_NavigationId(&id)) || id != *state.awaited_navigation) return;", "", WV, "WebViewUnderWine.test_failure_texts_reach_the_loaded_loader_page_in_every_order"),
 ("only a successful completion ends the wait", W+"webview2_win.cpp", "if (FAILED(args->get_IsSuccess(&success)) || !success) return;", "", WV, "WebViewUnderWine.test_no_text_goes_into_the_error_page_of_a_failed_loader_page"),
 ("a lost text is run again", W+"webview2_win.cpp", "if (state->navigations_asked == asked) state->pending_scripts.push_back(script);", "", WV, "WebViewUnderWine.test_a_failure_text_lost_with_its_document"),
 ("new windows refused", W+"popups_win.cpp", "    state.popups.gone(step.popup);\n  }\n  return args->put_Handled(TRUE);", "    state.popups.gone(step.popup);\n  }\n  return S_OK;", WV, "WebViewUnderWine.test_a_run_with_the_engine"),
 ("permissions denied", W+"webview2_permissions_win.cpp", "allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY", "allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DEFAULT", WV, "WebViewUnderWine.test_a_run_with_the_engine"),
 ("dev tools off", W+"webview2_win.cpp", "settings->put_AreDevToolsEnabled(FALSE)", "settings->put_AreDevToolsEnabled(TRUE)", WV, "WebViewUnderWine.test_a_run_with_the_engine"),
 ("message box after the handler returns", W+"webview2_win.cpp", "  PostMessageW(state.parent, kWebViewFailedMessage, 0, 0);", "  SendMessageW(state.parent, kWebViewFailedMessage, 0, 0);", WV, "WebViewUnderWine.test_every_web_view_failure_is_told_then_the_program_stops"),
 ("controller retried", W+"webview2_win.cpp", "constexpr int kControllerRetries = 3;", "constexpr int kControllerRetries = 0;", WV, "WebViewUnderWine.test_a_controller_that_fails_at_first_is_asked_for_again"),
 ("no retry on ERROR_INVALID_STATE", W+"webview2_win.cpp", "if (result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && state.controller_retries", "if (state.controller_retries", WV, "WebViewUnderWine.test_every_web_view_failure_is_told_then_the_program_stops"),
 ("browser process ended: the closed view dropped", W+"webview2_win.cpp", "    state.view.Reset();\n    state.controller.Reset();\n    fail_late", "    fail_late", WV, "WebViewUnderWine.test_every_web_view_failure_is_told_then_the_program_stops"),
 ("a failed renderer reloaded", W+"webview2_win.cpp", "      state.view->Reload();  //", "      //", WV, "WebViewUnderWine.test_process_failures_other_than_the_browser_s"),
 ("other process kinds do not stop the program", W+"webview2_win.cpp", "  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {", "  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {", WV, "WebViewUnderWine.test_process_failures_other_than_the_browser_s"),
 ("user data folder", W+"webview2_win.cpp", "L\"\\\\WebView2\";", "L\"\\\\EBWebView\";", WV, "WebViewUnderWine.test_a_run_with_the_engine"),
 ("single-threaded apartment", W+"webview2_win.cpp", "CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)", "CoInitializeEx(nullptr, COINIT_MULTITHREADED)", WV, "WebViewUnderWine.test_a_run_with_the_engine"),
 ("white background after the first engine page", W+"webview2_pages_win.cpp", "with_colour->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 255, 255, 255})", "with_colour->get_DefaultBackgroundColor(nullptr)", WV, "WebViewUnderWine.test_a_run_with_the_engine"),
 ("focus on activation", W+"window_win.cpp", "          web_view_focus(*entry->view);", "          ;", WV, "WebViewUnderWine.test_a_run_with_the_engine"),
 ("a page that cannot reach its server is told", W+"webview2_win.cpp", "if (const std::string source = current_source(state); !source.empty()) state.hooks.on_unreachable(source);", "", WV, "WebViewUnderWine.test_an_engine_whose_server_outlived_it_is_told_when_a_page_cannot_connect"),
 ("a launcher's server told gone when the engine's job empties", "shell/src/engine/engine_process_win.cpp", "return accounting.ActiveProcesses > 0;", "return true;", WV, "WebViewUnderWine.test_a_launcher_s_server_is_told_gone_when_its_job_empties"),
 ("oversized hand-over refused", W+"single_instance_win.cpp", "  if (!handover_within_limits(data->dwData, payload)) return kAnswerRefused;", "", "tests/windows/test_shell_wine.py", "ShellUnderWine.test_second_start_and_hand_over_messages"),
 ("a renderer's end goes to the page's life", W+"webview2_win.cpp", "    carry_out(state, state.life.process_ended(pages::PageLife::Clock::now()));", "    state.view->Reload();", LF, CRASHES),
 ("reload budget starts again at the shell's navigation", W+"webview2_win.cpp", "const pages::PageActions actions = state.life.shell_navigation();", "const pages::PageActions actions{pages::PageActions::Load::Shell};", LF, CRASHES),
 ("a hung renderer ended by the shell's navigation", W+"webview2_win.cpp", "      if (end_renderers(state)) {", "      if (false) {", LF, HANG),
 ("an unresponsive renderer only noted", W+"webview2_win.cpp", "    carry_out(state, state.life.unresponsive(pages::PageLife::Clock::now()));", "    end_renderers(state);", LF, HANG),
 ("the loader's colour under a reloaded page", W+"webview2_win.cpp", "put_DefaultBackgroundColor(colour))) state.background_is_white = false;", "get_DefaultBackgroundColor(nullptr))) state.background_is_white = false;", LF, CRASHES),
 ("the crash note shown", W+"webview2_win.cpp", "    state.hooks.on_note(\n", "    if (false) state.hooks.on_note(\n", LF, CRASHES),
 ("the note at the bottom centre", W+"notes_win.cpp", "const int x = (client.right - width) / 2, y = std::max<int>(0, client.bottom - margin - height);", "const int x = 0, y = 0;", LF, CRASHES),
 ("the note above the view", W+"notes_win.cpp", "SetWindowPos(note, HWND_TOP,", "SetWindowPos(note, HWND_BOTTOM,", LF, CRASHES),
 ("the note told to screen readers", W+"notes_win.cpp", "  announce(parent, text);\n", "", LF, CRASHES),
 ("a loader page's failure text told to screen readers", "shell/src/failure/failure_display.cpp", "  window->announce(std::string(text));\n", "", WV, "WebViewUnderWine.test_process_failures_other_than_the_browser_s"),
 ("the renderer the shell ended is no crash to reload", W+"webview2_win.cpp", "    if (auto url = std::exchange(state.after_renderer_ended, std::nullopt)) {", "    if (auto url = std::exchange(state.after_renderer_ended, std::nullopt); false) {", LF, HANG),
 ("a page that loaded is told to the page's life", W+"webview2_win.cpp", "  carry_out(state, state.life.loaded());  // a page brought back is told\n", "", LF, CRASHES),
 ("only renderers are ended", W+"webview2_processes_win.cpp", "kind != COREWEBVIEW2_PROCESS_KIND_RENDERER ||", "", LF, HANG),
 ("default script dialogs off", W+"webview2_script_dialogs_win.cpp", "put_AreDefaultScriptDialogsEnabled(FALSE)", "put_AreDefaultScriptDialogsEnabled(TRUE)", LF, DIALOGS),
 ("script dialog after the handler returns", W+"webview2_script_dialogs_win.cpp", "  PostMessageW(state.parent, kWebViewScriptDialogMessage, 0, 0);", "  SendMessageW(state.parent, kWebViewScriptDialogMessage, 0, 0);", LF, DIALOGS),
 ("the prompt's typed text", W+"webview2_script_dialogs_win.cpp", "args.put_ResultText(typed->c_str())", "args.put_ResultText(L\"\")", LF, DIALOGS),
 ("dialogs modal to the main window", W+"webview2_script_dialogs_win.cpp", "MessageBoxW(parent, message.c_str(), kTitle, MB_OK | MB_ICONINFORMATION)", "MessageBoxW(nullptr, message.c_str(), kTitle, MB_OK | MB_ICONINFORMATION)", LF, DIALOGS),
 ("a close asks the page first", W+"window_win.cpp", "        web_view_ask_to_leave(*entry->view);", "        close_event(window, pages::CloseEvent::Left);", LF, CLOSE),
 ("the page's agreement closes the window", W+"webview2_pages_win.cpp", "if (std::exchange(state.asked_to_leave, false)) PostMessageW(state.parent, kWebViewLeaveMessage, 0, 0);", "", LF, CLOSE),
 ("staying keeps the window", W+"webview2_script_dialogs_win.cpp", "  if (told_answer) told_answer(answer);", "  if (told_answer) told_answer(pages::CloseEvent::Left);", LF, CLOSE),
 ("the question up holds the bound", W+"webview2_script_dialogs_win.cpp", "        if (told) told(pages::CloseEvent::QuestionShown);", "", LF, CLOSE),
 ("leaving a question the close joined closes", W+"webview2_script_dialogs_win.cpp", "          answer = pages::CloseEvent::LeaveChosen;", "", LF, CLOSE_JOINS),
 ("a question up outside a close holds it too", W+"webview2_script_dialogs_win.cpp", "        if (told) told(pages::CloseEvent::QuestionShown);", "", LF, CLOSE_JOINS),
 ("a page that does not answer does not hold the close", W+"window_win.cpp", "      SetTimer(window, kCloseTimer, static_cast<UINT>(pages::kPageAnswerBound.count()), nullptr);", "", LF, CLOSE),
 ("the leave question stays by default", W+"dialog_template_win.h", "    SendMessageW(dialog, DM_SETDEFID, IDCANCEL, 0);\n    SetFocus(GetDlgItem(dialog, IDCANCEL));", "    SendMessageW(dialog, DM_SETDEFID, IDOK, 0);\n    SetFocus(GetDlgItem(dialog, IDOK));", LF, DIALOGS),
 ("spelling suggestions kept in the context menu", W+"webview2_input_win.cpp", ", L\"spellCheck\"}", "}", PG, "PagesUnderWine.test_keys_menus_prompts_and_fullscreen"),
 ("blank pop-ups get a hidden view", W+"popups_win.cpp", "    if (open_hidden_popup(state, weak, step.popup, args)) {", "    if (false) {", PG, POPUPS),
 ("blank pop-ups only on a click", W+"popups_win.cpp", "gesture_of(user_initiated(args))", "gesture_of(true)", PG, POPUPS),
 ("the pop-up hidden", W+"popups_win.cpp", "SUCCEEDED(controller->put_IsVisible(FALSE))", "SUCCEEDED(controller->put_IsVisible(TRUE))", PG, POPUPS),
 ("the pop-up's address launched", W+"popups_win.cpp", "  if (step.launch) open_in_default_handler(*step.launch);", "", PG, POPUPS),
 ("an engine page fetched, then to the browser", W+"popups_win.cpp", "    return state.popups.response(id, false, address, now_ms());", "    return pages::PopupStep{};", PG, POPUPS),
 ("a pop-up's download outlives its ten seconds", W+"popups_win.cpp", "    if (SUCCEEDED(operation->add_StateChanged(ended.Get(), &token))) return answered;", "", PG, POPUPS),
 ("the pop-up closed after ten seconds", W+"popups_win.cpp", "  for (pages::PopupId ended : expired.ended) {", "  for (pages::PopupId ended : std::vector<pages::PopupId>{}) {", PG, POPUPS),
 ("the pop-up's permissions, authentication, certificates and schemes", W+"popups_win.cpp", "  if (auto done = add_view_guards(view, popup->opener, false); !done) return done;", "", PG, POPUP_RULES),
 ("the pop-up's dialogs the app's", W+"popups_win.cpp", "  if (auto done = add_script_dialog_rules(view, popup->opener); !done) return done;", "", PG, POPUP_RULES),
 ("no scheme launched from the pop-up", W+"webview2_pages_win.cpp", "        auto state = launches ? weak.lock() : nullptr;", "        auto state = weak.lock();", PG, POPUP_RULES),
 ("the pop-up's redirects told as such", W+"popups_win.cpp", "  args->get_IsRedirected(&redirected);", "", PG, POPUP_RULES),
 ("a cancelled navigation is no failed fetch", W+"popups_win.cpp", "status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)) {", "false)) {", PG, POPUP_RULES),
 ("the system's double-click time", W+"webview2_pages_win.cpp", "  timing.double_click_ms = GetDoubleClickTime();", "  timing.double_click_ms = 0;", PG, POPUP_RULES),
 ("one pop-up per click", W+"popups_win.cpp", "GetLastInputInfo(&input) ? static_cast<std::uint64_t>(input.dwTime) + 1 : 0", "GetLastInputInfo(&input) ? GetTickCount64() + 1 : 0", PG, POPUP_RULES),
 ("DPI declaration", W+"platform_win.cpp", "  declare_dpi_awareness();", "  ;", WV, "WebViewAtDisplayScale.test_client_area_scales_with_the_display"),
 ("downloads unattributable once a foreign frame is in", W+"webview2_pages_win.cpp", "if (pages::frame_is_foreign(uri, trusted)) state.foreign_frame = true;", "", PG, DOWNLOADS),
 ("the final name taken without replacing", W+"downloads_win.cpp", "if (MoveFileExW(part.c_str(), path.c_str(), 0))", "if (MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))", PG, DOWNLOADS),
 ("the announced length reaches the life", W+"downloads_win.cpp", "life.responded(id, announced < 0 ? std::nullopt : std::optional<std::uint64_t>(announced));", "life.responded(id, std::nullopt);", PG, DOWNLOADS),
 ("an interrupted download cancelled", W+"downloads_win.cpp", "            download->operation->Cancel();", "            ;", PG, DOWNLOADS),
 ("a dropped download's partial file removed", W+"downloads_win.cpp", "          if (!download->part.empty()) DeleteFileW(download->part.c_str());", "", PG, DOWNLOADS),
 ("the runtime's download list hidden", W+"downloads_win.cpp", "FAILED(args->put_Handled(TRUE))", "FAILED(args->put_Handled(FALSE))", PG, "PagesUnderWine.test_downloads"),
 ("downloads told", W+"downloads_win.cpp", "  OutputDebugStringW(trace.c_str());", "", PG, DOWNLOADS),
 ("downloads cancelled at exit", W+"webview2_win.cpp", "  if (view) abandon_downloads(*view->state);", "", PG, DOWNLOADS),
 ("one launch per input", W+"popups_win.cpp", "GetLastInputInfo(&input) ? static_cast<std::uint64_t>(input.dwTime) + 1 : 0", "GetLastInputInfo(&input) ? GetTickCount64() + 1 : 0", PG, "PagesUnderWine.test_links_windows_and_schemes"),
 ("view follows the window's size", W+"window_win.cpp", "        if (!minimized) fit_view(*entry);", "", WV, "WebViewUnderWine.test_the_view_fills_the_window_and_has_the_keys"),
 ("view hidden while minimised", W+"window_win.cpp", "        web_view_show(*entry->view, !minimized);", "", WV, "WebViewUnderWine.test_the_view_fills_the_window_and_has_the_keys"),
 ("the built-in pages for every kind of request", W+"webview2_win.cpp", "COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL", "COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT", WV, "WebViewUnderWine.test_the_shell_s_own_pages_answer_every_kind_of_request"),
 ("a key acts on its press, not its release", W+"webview2_input_win.cpp", "  if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) {", "  if (false) {", PG, "PagesUnderWine.test_keys_menus_prompts_and_fullscreen"),
 ("a held key acts on each repeat", W+"webview2_input_win.cpp", "  const pages::KeyPress press{key_of(key),", "  if (COREWEBVIEW2_PHYSICAL_KEY_STATUS status{}; SUCCEEDED(args->get_PhysicalKeyStatus(&status)) && status.WasKeyDown) return S_OK;\n  const pages::KeyPress press{key_of(key),", PG, "PagesUnderWine.test_keys_menus_prompts_and_fullscreen"),
 ("the page gets the shell's keys first", W+"webview2_input_win.cpp", "  if (acts(pages::decide_key(press, false, false))) state.pressed_keys.note(press, pages::PressedKeys::Clock::now());", "  if (acts(pages::decide_key(press, false, false))) {\n    state.pressed_keys.note(press, pages::PressedKeys::Clock::now());\n    return args->put_Handled(TRUE);\n  }", PG, "PagesUnderWine.test_keys_menus_prompts_and_fullscreen"),
 ("a key the page prevented does nothing", W+"webview2_input_win.cpp", "pages::decide_key(report->press, report->prevented,", "pages::decide_key(report->press, false,", PG, "PagesUnderWine.test_keys_menus_prompts_and_fullscreen"),
 ("only reports of pressed keys are answered", W+"webview2_input_win.cpp", "if (!report || !state.pressed_keys.take(report->press, pages::PressedKeys::Clock::now())) return S_OK;", "if (!report) return S_OK;\n  state.pressed_keys.take(report->press, pages::PressedKeys::Clock::now());", PG, "PagesUnderWine.test_keys_menus_prompts_and_fullscreen"),
 ("a reload key left alone reloads", W+"webview2_input_win.cpp", "      return state.view->Reload();", "      break;", PG, "PagesUnderWine.test_keys_menus_prompts_and_fullscreen"),
 ("the keypad's + zooms", W+"webview2_input_win.cpp", "    case VK_OEM_PLUS: case VK_ADD: return pages::Key::Plus;", "    case VK_OEM_PLUS: return pages::Key::Plus;", PG, "PagesUnderWine.test_keys_menus_prompts_and_fullscreen"),
 ("web messages on for the key reports", W+"webview2_win.cpp", "settings->put_IsWebMessageEnabled(TRUE)", "settings->put_IsWebMessageEnabled(FALSE)", PG, "PagesUnderWine.test_keys_menus_prompts_and_fullscreen"),
 ("the key reporter in every document", W+"webview2_input_win.cpp", "view.AddScriptToExecuteOnDocumentCreated(kKeyReporter, added.Get())", "S_OK", PG, "PagesUnderWine.test_keys_menus_prompts_and_fullscreen"),
 ("no reload key on the loader page", W+"webview2_input_win.cpp", "report->prevented, current_source(state).starts_with(kBuiltinOrigin))", "report->prevented, false)", PG, "PagesUnderWine.test_the_loader_page_keeps_its_failure_text"),
 ("a user's zoom made the view's", W+"webview2_input_win.cpp", "zoom != state.zoom) set_zoom(state, zoom);", "zoom != state.zoom) state.zoom = zoom;", PG, "PagesUnderWine.test_keys_menus_prompts_and_fullscreen"),
 ("a view that came after its window went is let go", W+"webview2_win.cpp", "make_com_handler<ControllerCreated>([weak](", "make_com_handler<ControllerCreated>([weak, kept = weak.lock()](", WV, "WebViewUnderWine.test_a_window_closed_before_its_view_came"),
 ("the view closed at exit", W+"webview2_win.cpp", "  if (view && view->state->controller) view->state->controller->Close();\n", "", WV, "WebViewUnderWine.test_a_run_with_the_engine"),
 ("settings before the first page", W+"webview2_win.cpp", '  if (auto done = set_up_view(*state, weak); !done) {\n    fail_late(*state, kViewFailed, done.error().text);\n    return S_OK;\n  }\n  fit(*state);\n  // The window was activated before its view existed: the focus goes in now.\n  if (GetActiveWindow() == state->parent) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);\n  show_first_page(*state);\n', '  fit(*state);\n  if (GetActiveWindow() == state->parent) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);\n  start_navigation(*state, std::exchange(state->pending_url, {}));\n  if (auto done = set_up_view(*state, weak); !done) {\n    fail_late(*state, kViewFailed, done.error().text);\n    return S_OK;\n  }\n', WV, "WebViewUnderWine.test_a_run_with_the_engine"),
 ("the built-in pages answered as found", W+"webview2_win.cpp", "CreateWebResourceResponse(content.Get(), 200, L\"OK\"", "CreateWebResourceResponse(content.Get(), 404, L\"Not Found\"", WV, "WebViewUnderWine.test_the_shell_s_own_pages_answer_every_kind_of_request"),
 ("focus in the page at start", W+"webview2_win.cpp", "  if (GetActiveWindow() == state->parent) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);", "", WV, "WebViewUnderWine.test_the_view_fills_the_window_and_has_the_keys"),
 ("Tab from the page reaches the note", W+"webview2_win.cpp", "if (note_tabbed_into(state->parent, reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS)) args->put_Handled(TRUE);", "", LF, NOTE_KEYS),
 ("Tab from the note goes back into the page", W+"notes_win.cpp", "    carry_out(window, state->life.on(pages::NoteEvent::NoteTabbedOut, true));\n", "", LF, NOTE_KEYS),
 ("Return presses the note's button", W+"notes_win.cpp", "    SendMessageW(button, BM_CLICK, 0, 0);\n", "", LF, NOTE_KEYS),
 ("the note's close gives the page the keyboard", W+"notes_win.cpp", "state->life.on(pages::NoteEvent::Closed, has_focus(note))", "state->life.on(pages::NoteEvent::Closed, false)", LF, NOTE_KEYS),
 ("the frame hands its focus to the page", W+"window_win.cpp", "    case WM_SETFOCUS:\n", "    case WM_APP + 99:\n", LF, NOTE_KEYS),
 ("the first page's texts told once it exists", W+"webview2_win.cpp", "  note_page_event(parent, pages::NoteEvent::PageOnItsWay);  // the first page, from creation on\n", "", WV, TEXTS_WAIT),
 ("a page the shell asks for: its texts told once it exists", W+"webview2_win.cpp", "  note_page_event(state.parent, pages::NoteEvent::PageOnItsWay);\n  state.pending_scripts.clear();", "  state.pending_scripts.clear();", WV, TEXTS_WAIT),
 ("waiting texts told when the page exists", W+"webview2_win.cpp", "  note_page_event(state.parent, pages::NoteEvent::PageExists);\n", "", WV, TEXTS_WAIT),
 ("the stopped text told again by a menu command", "shell/src/menu/menu.cpp", "      window->announce(std::move(stopped_text));\n", "", WV, "WebViewUnderWine.test_a_failure_text_lost_with_its_document"),
 ("the partial file made only where none is", W+"downloads_win.cpp", "GENERIC_WRITE, 0, nullptr, CREATE_NEW,", "GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,", PG, DOWNLOADS_HELD),
 ("a final name refused while another program holds the file is tried again", W+"downloads_win.cpp", "const bool held = error == ERROR_SHARING_VIOLATION", "const bool held = false && error == ERROR_SHARING_VIOLATION", PG, DOWNLOADS_HELD),
 ("the downloads' clock armed", W+"downloads_win.cpp", "  }\n  arm_clock(state, weak);\n}", "  }\n}", PG, DOWNLOADS_HELD),
 ("an interruption the runtime resumes is waited for", W+"downloads_win.cpp", "life.interrupted(id, resumes_by_itself(reason), now_ms())", "life.interrupted(id, false, now_ms())", PG, DOWNLOADS_HELD),
 ("the runtime's numbered suggestion numbered by the shell", W+"downloads_win.cpp", "[&](const std::string& name) { return name_exists(folder, name); })) {", "{})) {", PG, DOWNLOADS_HELD),
 ("the page is the user's once its document has come", W+"webview2_pages_win.cpp", "      state->life.committed();\n", "", LF, "WebViewLifeUnderWine.test_a_busy_page_is_never_ended_under_the_user"),
 ("a hung page that answers the probe is asked to leave, not ended", W+"webview2_win.cpp", "carry_out(*state, state->life.probe_answered(probe));", "carry_out(*state, state->life.probe_unanswered(probe));", LF, "WebViewLifeUnderWine.test_a_busy_page_is_never_ended_under_the_user"),
 ("staying keeps the page the shell's navigation would have left", W+"webview2_script_dialogs_win.cpp", "          state.life.stayed();", "          ;", LF, "WebViewLifeUnderWine.test_a_busy_page_is_never_ended_under_the_user"),
 ("an unanswered probe ends the hung page", W+"webview2_win.cpp", "  if (state && state->view) carry_out(*state, state->life.probe_unanswered(timer.probe));", "", LF, HANG),
 ("a blank window never sent is told as it goes", W+"popups_win.cpp", "  if (expired.tell) tell_refusal(*state, *expired.tell);\n", "", PG, POPUPS),
 ("a blank window sent nowhere is told", W+"popups_win.cpp", "  if (step.tell) tell_refusal(state, *step.tell);", "", PG, POPUPS),
 ("a page that cannot connect to the running engine is told", W+"webview2_win.cpp", "    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:\n", "", WV, "WebViewUnderWine.test_an_engine_that_runs_on_but_does_not_answer_is_told_and_the_menu_tries_again"),
 ("the shell's page waits while the close asks", W+"window_win.cpp", "const bool now = !context || context->close.on(pages::CloseEvent::ShellNavigation) == pages::CloseAction::Navigate;", "const bool now = true;", LF, CLOSE_AND_END),
 ("the waiting page goes once the user stayed", W+"window_win.cpp", "entry && entry->view) web_view_load_waiting(*entry->view);", "entry && entry->view) {}", LF, CLOSE_AND_END),
 ("the waiting page goes once the runtime has the answer", W+"webview2_win.cpp", "if (!state.view || FAILED(state.view->ExecuteScript(L\"0\", answered.Get()))) load_waiting(state, view.state);", "load_waiting(state, view.state);", LF, CLOSE_AND_END),
 ("a page on its way has agreed to be left", W+"webview2_win.cpp", "current_source(state).starts_with(kBuiltinOrigin) || state.uncommitted_navigation ||", "current_source(state).starts_with(kBuiltinOrigin) ||", LF, CLOSE_DURING_LOAD),
 ("the first page waits for the key reporter", W+"webview2_win.cpp", "if (!state.view || !state.reporter_added || state.pending_url.empty()) return;", "if (!state.view || state.pending_url.empty()) return;", PG, KEYS),
 ("pressed keys forgotten at a new document", W+"webview2_input_win.cpp", "if (auto state = weak.lock()) state->pressed_keys.forget();", "", PG, KEYS),
 ("pressed keys kept a second only", "shell/src/pages/shell_keys.cpp", "return now - noted.at <= kPressKept;", "return true;", PG, KEYS),
 ("the life's grants carried out", P, "const bool allow = action.kind == pages::PermissionAction::Kind::Grant;", "const bool allow = false;", PG, PERMISSIONS),
 ("answers other than the engine's notifications not kept in the profile", P, "saving->put_SavesInProfile(kept ? TRUE : FALSE);", "saving->put_SavesInProfile(TRUE);", PG, PERMISSIONS),
 ("the question's request waits on its deferral", P, "if (FAILED(args->GetDeferral(&still->second.deferral)) || !still->second.deferral) {", "if (true) {", PG, PERMISSIONS),
 ("the media question refuses by default", W+"dialog_template_win.h", "    SendMessageW(dialog, DM_SETDEFID, IDCANCEL, 0);\n    SetFocus(GetDlgItem(dialog, IDCANCEL));", "    SendMessageW(dialog, DM_SETDEFID, IDOK, 0);\n    SetFocus(GetDlgItem(dialog, IDOK));", PG, PERMISSIONS),
 ("the media question in front of the window", P, "layout.get(), parent, cancel_by_default, 0) == IDOK;", "layout.get(), nullptr, cancel_by_default, 0) == IDOK;", PG, PERMISSIONS),
 ("the engine's origin settled in the profile", P, "    settle_profile(view, *origin);\n", "", PG, PERMISSIONS),
 ("a pop-up is never the engine's pages", W+"webview2_pages_win.cpp", "add_permission_rules(view, weak, launches)", "add_permission_rules(view, weak, true)", PG, POPUP_RULES),
 ("the page's notifications handled by the shell", N, "args->put_Handled(TRUE); FAILED(result)", "args->put_Handled(FALSE); FAILED(result)", PG, NOTIFICATIONS),
 ("the notifications' handler added", W+"webview2_pages_win.cpp", "  if (auto done = add_notification_rules(view, weak, launches); !done) return done;\n", "", PG, NOTIFICATIONS),
 ("the page hears its notification shown", N, "        notification->ReportShown();\n", "", PG, NOTIFICATIONS),
 ("the page hears its notification clicked", N, "        if (notification) notification->ReportClicked();\n", "", PG, NOTIFICATIONS),
 ("a notification's click brings the window forward", W+"window_win.cpp", "    platform_restore(core, label);\n    platform_focus(core, label);\n", "", PG, NOTIFICATIONS),
 ("the page's close() takes the balloon down", N, "        if (notifications.balloon == action.id) take_balloon_down(notifications);\n", "", PG, NOTIFICATIONS),
 ("a balloon timed out is the notification's close", N, "      carry_out(*notifications, notifications->life.closed_by_desktop(notifications->balloon));\n", "", PG, NOTIFICATIONS),
 ("the balloon has the app's icon", N, "  data.hBalloonIcon = app_icon(SM_CXICON);", "  data.hBalloonIcon = nullptr;", PG, NOTIFICATIONS),
 ("a silent notification's balloon makes no sound", N, "(shown.silent ? NIIF_NOSOUND : 0)", "0", PG, NOTIFICATIONS),
 ("no attention while the window is active", N, "  const bool active = GetForegroundWindow() == state.parent;", "  const bool active = false;", PG, NOTIFICATIONS),
 ("the taskbar button flashes until the window is activated", N, "flash(notifications.parent, FLASHW_ALL | FLASHW_TIMERNOFG);", "flash(notifications.parent, FLASHW_ALL);", PG, NOTIFICATIONS),
 ("a flood's last notification shown when there is room", N, "  set_room_timer(notifications);\n}", "}", PG, FLOOD),
]
def run(cmd, **kw):
    return subprocess.run(cmd, cwd=ROOT, capture_output=True, text=True, **kw)
only = sys.argv[1:]
for name, path, old, new, test_file, test in MUTATIONS:
    if only and not any(o in name for o in only):
        continue
    full = os.path.join(ROOT, path)
    original = open(full).read()
    if original.count(old) != 1:
        print(f"SKIP {name}: pattern found {original.count(old)} times", flush=True); continue
    open(full, "w").write(original.replace(old, new))
    try:
        b = run(["cmake", "--build", "build/windows", "--parallel", "2", "--target", "quelmar"])
        if b.returncode:
            print(f"BUILD FAILED {name}: {b.stdout[-800:]}{b.stderr[-800:]}", flush=True); continue
        t = run(["/usr/bin/python3", test_file, "--build", ROOT + "/build/windows", "--tests", ROOT + "/build/windows/tests",
                 "--wine-run", ROOT + "/tests/windows/wine-run.sh", "--prefix", ROOT + "/build/windows/wineprefix", "--source", ROOT, test],
                env={**os.environ, "PYTHONPATH": ROOT + "/tests/support"}, timeout=900)
        verdict = "CAUGHT" if t.returncode else "NOT CAUGHT"
        last = [l for l in t.stderr.splitlines() if l.startswith(("FAIL:", "ERROR:", "AssertionError"))][:3]
        print(f"{verdict} {name} -> {test} {last}", flush=True)
    finally:
        open(full, "w").write(original)
run(["cmake", "--build", "build/windows", "--parallel", "2", "--target", "quelmar"])
print("restored", flush=True)
