#pragma once
// The GTK toolkit's state, shared by its files.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/owned_handle.h"
#include "pages/download_life.h"
#include "pages/note_life.h"
#include "pages/page_life.h"
#include "pages/permission_life.h"
#include "pages/window_close.h"
#include "pages/popup_life.h"
#include "toolkit/core.h"
#include "toolkit/gtk/owners_gtk.h"
#include "toolkit/note.h"

namespace quelmar::toolkit {

struct GtkWindowEntry {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Scripts asked for while a page was loading; they run once it has loaded,
  // so a text meant for the loader page is not lost to a half-built document.
  std::vector<std::string> pending_scripts;
  // Set by each navigation until a load has committed its document: the end
  // of a load it replaced (which WebKit may report later, with its start)
  // must not run the scripts waiting for the new page in the old one. A
  // replaced load never commits.
  bool awaiting_commit = false;
  // Every script asked for since the shell last navigated: should the page's
  // process end, the page is loaded again and they run again (the loader
  // page's failure text).
  std::vector<std::string> shown_scripts;
  // The address the shell navigated to, until its document has committed: a
  // page that hangs instead is loaded afresh in a new process.
  std::string shell_navigation;
  // What becomes of the page when its process ends or hangs, and the
  // window's reloads.
  pages::PageLife life;
  // The view's own background is the loader's colour while the loader page
  // shows and until the first page after it has painted; white for the rest.
  bool web_background = false;
  Colour loader_colour;
  // User input on the view (key and button presses), numbered: the
  // gesture a request came from, for the window's pop-up life.
  unsigned long input_serial = 0;
  // The last key press counted: a key the page did not use comes through
  // the window a second time.
  guint32 last_key_time = 0;
  guint16 last_key_code = 0;
  // New windows, pop-ups and launches of the window's page; one timer for
  // the pop-ups' deadlines.
  pages::PopupLife popups;
  guint popup_clock = 0;
  // Whether a frame of another origin than the engine's has been in the page
  // shown: a download that cannot name its frame is then not the engine's.
  bool foreign_frame = false;
  // The shell's note over the page (notes_gtk.cpp): its life and what the
  // window tells screen readers, the toast, its text and button, what the
  // button does for the note shown, and its timer.
  pages::NoteLife notes;
  GtkWidget* note_bar = nullptr;
  GtkWidget* note_text = nullptr;
  GtkWidget* note_action_button = nullptr;
  GtkWidget* note_close_button = nullptr;
  std::function<void()> note_action;
  guint note_timer = 0;
  // The last key press the window saw, and whether the page had the
  // keyboard then: a Tab out of the page comes back as the page's.
  guint32 key_time = 0;
  bool key_in_page = false;
  // A close the user asked for, while the page is asked whether it may be
  // left; the timer bounds the page's answer.
  pages::WindowClose close;
  guint close_timer = 0;
  // The leave question while it is up, brought forward by another close.
  GtkWindow* leave_question = nullptr;
};

struct DownloadContext;

// A page's notification while the shell keeps it (notifications_gtk.cpp).
struct DesktopNotification {
  GObjectOwner<WebKitNotification> page;
  std::string label;         // the window whose page showed it
  guint32 desktop_id = 0;    // the notification service's, once it answered
  bool closed_by_page = false;
};

struct Platform {
  Core* core = nullptr;
  // Every download's life, and the contexts of those WebKit still runs.
  pages::DownloadLife download_life;
  pages::DownloadId last_download_id = 0;
  std::map<pages::DownloadId, DownloadContext*> running_downloads;
  GObjectOwner<GtkApplication> application;
  std::vector<std::string> command_line;  // this process's own arguments
  // What this process was launched with for its window to come forward
  // (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID), read before GTK takes them
  // out of the environment; a second start passes them on.
  std::string own_activation_token;
  std::string own_startup_id;
  // The single-instance guard: the per-user instance lock and the session-bus
  // connection that owns the application's name; held until the exit begins.
  OwnedHandle instance_lock;
  GObjectOwner<GDBusConnection> bus;
  // The launcher's activation token or startup id that came with the latest
  // second start, for the window to come forward with; used up by the next
  // focus.
  std::string startup_id;
  std::map<std::string, GtkWindowEntry, std::less<>> windows;
  // Pop-ups kept hidden until their page sends them somewhere, each with
  // the label of the window whose page opened it.
  std::map<WebKitWebView*, std::string> hidden_popups;
  // Permission requests of the pages, the answers held for the run, and the
  // app's question while it is up (permissions_gtk.cpp).
  pages::PermissionLife permissions;
  pages::PermissionRequestId last_permission_request = 0;
  std::map<pages::PermissionRequestId, GObjectOwner<WebKitPermissionRequest>> permission_requests;
  std::string question_label;  // the window the question is in front of
  // The origin whose notifications the newest web process was given;
  // empty when it was started before the engine was known.
  std::string notification_origin;
  // The notifications of the pages, their life and its timer, and the
  // notification service's signals once one has been shown.
  pages::NotificationLife notification_life;
  std::map<pages::NotificationId, DesktopNotification> notifications;
  guint notification_clock = 0;
  std::vector<guint> notification_signals;
};

// The scheme that serves the shell's own pages: quelmar://localhost/<path>.
inline constexpr const char* kBuiltinScheme = "quelmar";
void register_builtin_scheme(WebKitWebContext* context, const Config& config);

// The single-instance guard: returns in the first instance only. A second
// start hands over and ends the process inside this call, within about ten
// seconds whatever the running instance does.
void claim_single_instance(Platform& platform);

void install_menu_actions(Platform& platform);

// SIGTERM, SIGINT and SIGHUP end the event loop as a window close does.
void watch_end_signals(Platform& platform);

GtkWindowEntry* find_window(Platform& platform, std::string_view label);
// The window showing the view, or, for a hidden pop-up, the window whose page
// opened it.
GtkWindowEntry* find_window_of_view(Platform& platform, WebKitWebView* view, std::string* label = nullptr);

// Connects a handler whose data is the window's label, looked up again at
// each call: the window may be gone by then. `after`: run after the
// instance's own handler, and only when that did not stop the signal.
struct WindowSignalContext {
  Platform* platform;
  std::string label;
};
void connect_window_signal(Platform& platform, const std::string& label, gpointer instance, const char* signal,
                           GCallback callback, bool after = false);

// What pages may do in the window: new windows, navigations, launches of
// other programs, permissions, authentication, context menu, history, keys,
// zoom and drops.
void attach_page_policy(Platform& platform, const std::string& label, WebKitWebView* view);
// The web context every view shares: the shell's own pages, downloads,
// certificate errors, where cookies are kept, spelling.
void prepare_web_context(Platform& platform, WebKitWebContext* context);
// Spelling dictionaries for the view's pages, loaded once a page needs them.
void attach_spelling(WebKitWebView* view);
// The page's content process: a page whose process ended is loaded again
// (within its budget); a hung one is ended when the shell navigates.
void attach_web_process_watch(Platform& platform, const std::string& label, WebKitWebView* view);
// Loads the address the shell asked for, ending the page's process first
// when it has stopped answering (and does not answer a probe).
void load_for_shell(Platform& platform, const std::string& label, GtkWindowEntry& entry, const std::string& url);
// A document has committed in the view: the shell's page is no longer on
// its way, whatever the page still loads.
void page_committed(GtkWindowEntry& entry);
// The user chose to stay on the page rather than leave it.
void page_kept(GtkWindowEntry& entry);
void attach_hidden_popups(Platform& platform, WebKitWebContext* context);
// Tells the user that something the page asked for was refused.
void tell_refusal(Platform& platform, const std::string& label, const std::string& text);
// Permissions and authentication, as for every view the shell makes: a view
// other than a window's own (a hidden pop-up) gets no permission and shows
// no notification.
void attach_view_guards(WebKitWebView* view);
// What the window's page may reach of the desktop: notifications, the
// microphone and camera asked for, the rest refused (permissions_gtk.cpp).
void attach_permissions(Platform& platform, const std::string& label, WebKitWebView* view);
// Notifications for the engine's origin in every web process started from
// now on, once the engine is known.
void prepare_notification_permissions(Platform& platform, WebKitWebContext* context);
// Before the shell loads a page: a page process started before the engine
// was known lacks the engine's notifications, so it is ended and the page
// loads in a new one.
void renew_page_process_for_notifications(Platform& platform, GtkWindowEntry& entry);
// Sound without a click for the engine's pages: the navigation to `address`
// goes on with the policies for it. False when WebKit's own apply.
bool use_with_page_policies(Platform& platform, WebKitPolicyDecision* decision, const char* address);
// The page's notifications on the desktop (notifications_gtk.cpp).
void attach_notifications(Platform& platform, const std::string& label, WebKitWebView* view);
// alert, confirm, prompt and the leave-page question as the app's dialogs.
void attach_script_dialogs(Platform& platform, const std::string& label, WebKitWebView* view);
// What happened to a close of the window, carried out as the close's life
// says: the page asked, the window closed, or nothing. May destroy the window.
void window_close_event(Platform& platform, const std::string& label, pages::CloseEvent event);
// Keyboard focus into the page, where a screen reader follows it.
void focus_page(GtkWindowEntry& entry);
// The origin whose pages may save downloads; empty before the engine has
// announced itself.
std::string trusted_address(Core& core);
// Downloads of every web view: which are saved, where, and the note about them.
void attach_downloads(Platform& platform, WebKitWebContext* context);
// Ends the downloads still under way, leaving none of their bytes behind.
void abandon_downloads(Platform& platform);
// Tells screen readers a text of the window's now (notes_gtk.cpp).
void announce(GtkWindowEntry& entry, const std::string& text);
// The window's note, a toast over the page (notes_gtk.cpp): made hidden with
// the window; each note shown replaces the one before and is announced.
GtkWidget* make_note(Platform& platform, const std::string& label);
void show_note(Platform& platform, const std::string& label, Note note);
// What happened to the window's page or note, carried out as the note's
// life says (pages/note_life.h).
void note_event(Platform& platform, const std::string& label, pages::NoteEvent event);
// A page has loaded in the window: a page brought back is told.
void page_loaded(Platform& platform, const std::string& label, GtkWindowEntry& entry);
// The view's colour under the page: the loader's, or the web's white.
void set_web_background(GtkWindowEntry& entry, bool web);
// A new window the page asks for (a link with a target, window.open): the
// hidden view of a pop-up the page may send somewhere, or nothing.
GtkWidget* ask_new_window(Platform& platform, const std::string& label, WebKitWebView* opener,
                          WebKitNavigationAction* action);
// An address the page follows to another program: launched when the
// window's gate lets it go; false when it did not.
bool ask_launch(Platform& platform, const std::string& label, WebKitNavigationAction* action, const char* address);
// Launches and refusal notes of a pop-up life's step.
void carry_out_step(Platform& platform, const std::string& label, const pages::PopupStep& step);
// Opens an address in the program the desktop has chosen for its scheme.
void launch_default_handler(GtkWidget* parent, const std::string& address);
// Sizes the window so that the web view gets its logical size below the menu
// bar where the screen's free area allows the whole window, title bar
// included, and so that the whole window keeps its smallest size.
void fit_window_to_work_area(GtkWindow* window, LogicalSize view_size, LogicalSize min_size);
// Whether this machine would composite in software: then the web view
// paints without GL compositing.
bool paint_without_compositing();

// Start-up trace points in the loader page's load; nothing outside trace builds.
void trace_web_view_start(WebKitWebContext* context, WebKitWebView* view);

}  // namespace quelmar::toolkit
