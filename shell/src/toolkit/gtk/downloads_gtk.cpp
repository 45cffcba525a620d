// Downloads: saved only when the engine's own frame started them, into the
// user's Downloads folder under a safe name that nothing else has. Bytes go
// to "<name>.part" beside it, which becomes the file only once every byte
// the server announced has arrived; anything less, and any download still
// running when the shell ends, leaves nothing behind. A note over the top of
// the page tells the user each outcome.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "pages/page_rules.h"
#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

struct DownloadContext {
  Platform* platform;
  std::string label;   // the window whose page started it
  WebKitDownload* download = nullptr;  // not owned: the context lives on it
  std::string folder;
  std::string name;    // the final name claimed for it
  std::string part;    // the path bytes are written to, once claimed
  bool done = false;   // finished, failed or abandoned: nothing more to do
};

namespace {

constexpr guint kNoteSeconds = 10;
constexpr int kOpenFolder = 1;  // the note's response for its folder button

}  // namespace

std::string trusted_address(Core& core) {
  std::lock_guard lock(core.trusted_lock);
  return core.trusted_address;
}

namespace {

// The XDG download folder, unless it is unset or the home folder itself
// (which is where a desktop without one points it): then ~/Downloads.
std::string download_folder() {
  const std::string home = g_get_home_dir();
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string folder = special && *special ? special : "";
  struct stat folder_stat{}, home_stat{};
  const bool is_home = !folder.empty() && stat(folder.c_str(), &folder_stat) == 0 &&
                       stat(home.c_str(), &home_stat) == 0 && folder_stat.st_dev == home_stat.st_dev &&
                       folder_stat.st_ino == home_stat.st_ino;
  if (folder.empty() || is_home || folder == home) folder = home + "/Downloads";
  return folder;
}

bool exists(const std::string& path) {
  struct stat file{};
  return lstat(path.c_str(), &file) == 0;
}

std::string part_of(const std::string& path) { return path + ".part"; }

// WebKit writes a file of its own beside the destination while it works.
void remove_partial(const std::string& part) {
  if (part.empty()) return;
  unlink(part.c_str());
  unlink((part + ".wkdownload").c_str());
}

// Claims the first name free under its final name and as "<name>.part" by
// creating the latter: a name another download or program takes at the same
// moment is never shared. Empty when none can be made; `failure` then holds
// the reason.
std::string claim_name(const std::string& folder, const std::string& suggested, int& failure) {
  failure = 0;
  const auto name = pages::unique_download_name(pages::safe_download_name(suggested), [&](const std::string& candidate) {
    const std::string path = folder + "/" + candidate;
    if (exists(path)) return true;
    const int fd = open(part_of(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return false;
    }
    if (errno == EEXIST) return true;
    failure = errno;
    return false;  // stops the search; the failure is looked at below
  });
  if (failure == 0 && !name) failure = EEXIST;
  return failure == 0 ? *name : std::string();
}

void tell(DownloadContext& context, DownloadNote kind, const std::string& name) {
  show_download_note(*context.platform, context.label, kind, name, context.folder);
}

void finish(DownloadContext& context) {
  context.done = true;
  context.platform->running_downloads.erase(&context);
}

void fail(DownloadContext& context, DownloadNote kind) {
  remove_partial(context.part);
  const std::string name = context.name;
  finish(context);
  tell(context, kind, name);
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto& context = *static_cast<DownloadContext*>(data);
  const std::string wanted = pages::safe_download_name(suggested ? suggested : "");
  context.name = wanted;
  context.folder = download_folder();
  if (g_mkdir_with_parents(context.folder.c_str(), 0700) != 0 || access(context.folder.c_str(), W_OK | X_OK) != 0) {
    webkit_download_cancel(download);
    fail(context, DownloadNote::FolderUnusable);
    return TRUE;
  }
  int failure = 0;
  context.name = claim_name(context.folder, wanted, failure);
  if (context.name.empty()) {
    context.name = wanted;
    webkit_download_cancel(download);
    fail(context, failure == EEXIST ? DownloadNote::Failed : DownloadNote::FolderUnusable);
    return TRUE;
  }
  context.part = part_of(context.folder + "/" + context.name);
  const GMemoryOwner<gchar> uri(g_filename_to_uri(context.part.c_str(), nullptr, nullptr));
  // The placeholder is ours: WebKit writes onto it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
  auto& context = *static_cast<DownloadContext*>(data);
  if (!context.done) fail(context, DownloadNote::Failed);
}

// A server that closes the connection early may still be reported as done
// (HTTP/1.0 without chunks): the length it announced is what says so. An
// encoded body's announced length is not the saved one.
bool whole(WebKitDownload* download, const std::string& part) {
  const guint64 received = webkit_download_get_received_data_length(download);
  struct stat file{};
  if (lstat(part.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || static_cast<guint64>(file.st_size) != received) {
    return false;
  }
  std::optional<std::uint64_t> announced;
  if (WebKitURIResponse* response = webkit_download_get_response(download)) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    const guint64 length = webkit_uri_response_get_content_length(response);
    if (length > 0 && (!encoding || g_ascii_strcasecmp(encoding, "identity") == 0)) announced = length;
  }
  return pages::download_whole(received, announced);
}

// The whole file takes its final name without replacing anything: should
// another program have made that name meanwhile, the next free one.
std::string publish(DownloadContext& context) {
  std::string name = context.name;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (link(context.part.c_str(), (context.folder + "/" + name).c_str()) == 0) {
      unlink(context.part.c_str());
      return name;
    }
    if (errno != EEXIST) break;
    const auto next = pages::unique_download_name(
        name, [&](const std::string& candidate) { return exists(context.folder + "/" + candidate); });
    if (!next) break;
    name = *next;
  }
  // A folder without hard links: a rename that checks first.
  if (!exists(context.folder + "/" + name) && rename(context.part.c_str(), (context.folder + "/" + name).c_str()) == 0) {
    return name;
  }
  return {};
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto& context = *static_cast<DownloadContext*>(data);
  if (context.done) return;  // failed comes before finished
  if (context.part.empty() || !whole(download, context.part)) {
    fail(context, DownloadNote::CutShort);
    return;
  }
  const std::string saved = publish(context);
  if (saved.empty()) {
    fail(context, DownloadNote::Failed);
    return;
  }
  finish(context);
  tell(context, DownloadNote::Saved, saved);
}

// The origin of the frame that started the download, as far as WebKit tells
// it. A fetched file's request says whether its initiator was of its own
// origin (Sec-Fetch-Site); one WebKit turned into a download before fetching
// (a link with a download attribute) names its initiator's document as its
// referrer. A blob: carries its maker's origin. A data: address carries
// nothing, so it is the engine's only while no frame of another origin has
// been in the page.
std::optional<std::string> initiator_of(WebKitDownload* download, const std::string& address,
                                        const GtkWindowEntry& entry, const std::string& trusted) {
  if (address.starts_with("blob:")) return address;
  if (address.starts_with("data:")) {
    return entry.foreign_frame ? std::nullopt : std::optional<std::string>(trusted);
  }
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(webkit_download_get_request(download));
  if (!headers) return std::nullopt;
  if (const char* site = soup_message_headers_get_one(headers, "Sec-Fetch-Site")) {
    // "none": no page started it, the shell itself did.
    if (std::string_view(site) == "same-origin" || std::string_view(site) == "none") return address;
    return std::string();
  }
  if (const char* referrer = soup_message_headers_get_one(headers, "Referer")) return std::string(referrer);
  return std::nullopt;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& platform = *static_cast<Platform*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  std::string label;
  GtkWindowEntry* entry = view ? find_window_of_view(platform, view, &label) : nullptr;
  const char* address = webkit_uri_request_get_uri(webkit_download_get_request(download));
  // A hidden pop-up's download is judged by the page that opened it.
  const char* page = entry ? webkit_web_view_get_uri(entry->view) : nullptr;
  const std::string trusted = trusted_address(*platform.core);
  if (!entry || !address || !page ||
      !pages::download_allowed(address, page, initiator_of(download, address, *entry, trusted), trusted)) {
    webkit_download_cancel(download);
    return;
  }
  // The context lives as long as the download does.
  auto* context = new DownloadContext{&platform, label, download, {}, {}, {}, false};
  platform.running_downloads.insert(context);
  g_object_set_data_full(G_OBJECT(download), "quelmar-download", context, [](gpointer data) {
    auto* context = static_cast<DownloadContext*>(data);
    if (!context->done) {
      remove_partial(context->part);
      context->platform->running_downloads.erase(context);
    }
    delete context;
  });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), context);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), context);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), context);
}

// --- the note

bool note_has_focus(const GtkWindowEntry& entry) {
  GtkWidget* focus = gtk_window_get_focus(entry.window);
  return focus && (focus == entry.note_bar || gtk_widget_is_ancestor(focus, entry.note_bar));
}

void hide_note(GtkWindowEntry& entry) {
  if (entry.note_timer) g_source_remove(entry.note_timer);
  entry.note_timer = 0;
  // Focus in the note goes back to the page rather than nowhere.
  const bool focused = note_has_focus(entry);
  gtk_widget_hide(entry.note_bar);
  if (focused) gtk_widget_grab_focus(GTK_WIDGET(entry.view));
}

// The note stays while the user is in it (reading it, or about to press
// one of its buttons); it goes at the first look after focus has left.
gboolean on_note_timeout(gpointer data) {
  auto* context = static_cast<WindowSignalContext*>(data);
  GtkWindowEntry* entry = find_window(*context->platform, context->label);
  if (!entry) return G_SOURCE_REMOVE;
  if (note_has_focus(*entry)) return G_SOURCE_CONTINUE;
  entry->note_timer = 0;
  gtk_widget_hide(entry->note_bar);
  return G_SOURCE_REMOVE;
}

void on_note_response(GtkInfoBar*, gint response, gpointer data) {
  auto* context = static_cast<WindowSignalContext*>(data);
  GtkWindowEntry* entry = find_window(*context->platform, context->label);
  if (!entry) return;
  if (response == kOpenFolder) {
    const GMemoryOwner<gchar> uri(g_filename_to_uri(entry->note_folder.c_str(), nullptr, nullptr));
    if (uri) launch_default_handler(GTK_WIDGET(entry->window), uri.get());
  }
  hide_note(*entry);
}

std::string note_text(DownloadNote kind, const std::string& name, const std::string& folder_name) {
  const std::string quoted = "\u201c" + name + "\u201d";
  switch (kind) {
    case DownloadNote::Saved:
      return "Saved " + quoted + " in " + folder_name;
    case DownloadNote::CutShort:
      return "Download of " + quoted + " failed: the connection ended before the whole file arrived. Nothing was saved.";
    case DownloadNote::Failed:
      return "Download of " + quoted + " failed. Nothing was saved.";
    case DownloadNote::FolderUnusable:
      return "Could not save " + quoted + ": the folder " + folder_name + " cannot be made or written to.";
  }
  return {};
}

}  // namespace

void attach_downloads(Platform& platform, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &platform);
}

void abandon_downloads(Platform& platform) {
  auto running = std::move(platform.running_downloads);
  platform.running_downloads.clear();
  for (DownloadContext* context : running) {
    // Cancelling may free the context with the download.
    const std::string part = context->part;
    context->done = true;
    webkit_download_cancel(context->download);
    remove_partial(part);
  }
}

GtkWidget* make_download_note(Platform& platform, const std::string& label) {
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_INFO);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  GtkWidget* folder = gtk_info_bar_add_button(GTK_INFO_BAR(bar), "Open Folder", kOpenFolder);
  // The info bar's own close button has no name a screen reader could say.
  GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(close, "Close");
  atk_object_set_name(gtk_widget_get_accessible(close), "Close");
  gtk_widget_show(close);
  gtk_info_bar_add_action_widget(GTK_INFO_BAR(bar), close, GTK_RESPONSE_CLOSE);
  GtkWidget* text = gtk_label_new(nullptr);
  gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), text);
  gtk_widget_show(text);
  // Read out when it appears, as a notice rather than part of the window.
  atk_object_set_role(gtk_widget_get_accessible(bar), ATK_ROLE_NOTIFICATION);
  // A saved file and a failure look apart whatever the desktop's theme.
  const GObjectOwner<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(
      css.get(),
      ".quelmar-saved, .quelmar-saved > revealer > box { background: #d7e8f7; color: #102a43; }"
      ".quelmar-failed, .quelmar-failed > revealer > box { background: #f7d4d4; color: #5c1010; }",
      -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(bar), GTK_STYLE_PROVIDER(css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_set_no_show_all(bar, TRUE);  // hidden until a download ends
  connect_window_signal(platform, label, bar, "response", G_CALLBACK(on_note_response));
  GtkWindowEntry* entry = find_window(platform, label);
  if (entry) {
    entry->note_bar = bar;
    entry->note_text = text;
    entry->note_folder_button = folder;
  }
  return bar;
}

void show_download_note(Platform& platform, const std::string& label, DownloadNote kind, const std::string& file_name,
                        const std::string& folder) {
  GtkWindowEntry* entry = find_window(platform, label);
  if (!entry || !entry->note_bar) return;
  const GMemoryOwner<gchar> folder_name(g_path_get_basename(folder.c_str()));
  const std::string text = note_text(kind, file_name, folder_name.get());
  gtk_label_set_text(GTK_LABEL(entry->note_text), text.c_str());
  gtk_widget_set_tooltip_text(entry->note_text, kind == DownloadNote::Saved ? (folder + "/" + file_name).c_str() : nullptr);
  const bool saved = kind == DownloadNote::Saved;
  gtk_info_bar_set_message_type(GTK_INFO_BAR(entry->note_bar), saved ? GTK_MESSAGE_INFO : GTK_MESSAGE_ERROR);
  GtkStyleContext* style = gtk_widget_get_style_context(entry->note_bar);
  gtk_style_context_remove_class(style, saved ? "quelmar-failed" : "quelmar-saved");
  gtk_style_context_add_class(style, saved ? "quelmar-saved" : "quelmar-failed");
  gtk_widget_set_visible(entry->note_folder_button, kind == DownloadNote::Saved);
  atk_object_set_name(gtk_widget_get_accessible(entry->note_bar), text.c_str());
  entry->note_folder = folder;
  if (entry->note_timer) g_source_remove(entry->note_timer);
  gtk_widget_show(entry->note_bar);
  entry->note_timer = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kNoteSeconds, on_note_timeout,
                                                 new WindowSignalContext{&platform, label},
                                                 [](gpointer data) { delete static_cast<WindowSignalContext*>(data); });
}

}  // namespace quelmar::toolkit
