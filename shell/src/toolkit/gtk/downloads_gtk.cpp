// Downloads: saved only from the engine's own pages, into the user's
// Downloads folder under a safe name that nothing else has, and told in a
// note above the page. Everything else is cancelled before a byte is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "pages/page_rules.h"
#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

constexpr guint kNoteSeconds = 10;
constexpr int kOpenFolder = 1;  // the note's response for its folder button

struct DownloadContext {
  Platform* platform;
  std::string label;   // the window whose page started it
  std::string path;    // the placeholder made for it, once there is one
  bool finished = false;
};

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
  g_mkdir_with_parents(folder.c_str(), 0700);
  return folder;
}

// Claims the first free name by creating it: a name that another program
// takes at the same moment is never overwritten. Empty when none can be made.
std::string claim_file(const std::string& folder, const std::string& suggested) {
  int failure = 0;
  const auto name = pages::unique_download_name(pages::safe_download_name(suggested), [&](const std::string& candidate) {
    const std::string path = folder + "/" + candidate;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return false;
    }
    if (errno == EEXIST) return true;
    failure = errno;
    return false;  // stops the search; the failure is looked at below
  });
  if (!name || failure != 0) return {};
  return folder + "/" + *name;
}

void forget_placeholder(DownloadContext& context) {
  if (context.path.empty()) return;
  struct stat file{};
  // Only our own empty placeholder goes; what WebKit wrote is WebKit's to clean.
  if (lstat(context.path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && file.st_size == 0) {
    unlink(context.path.c_str());
  }
  context.path.clear();
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto& context = *static_cast<DownloadContext*>(data);
  const std::string folder = download_folder();
  context.path = claim_file(folder, suggested ? suggested : "");
  if (context.path.empty()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const GMemoryOwner<gchar> uri(g_filename_to_uri(context.path.c_str(), nullptr, nullptr));
  // The placeholder is ours: WebKit writes onto it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
  auto& context = *static_cast<DownloadContext*>(data);
  context.finished = true;
  forget_placeholder(context);
}

void on_download_finished(WebKitDownload*, gpointer data) {
  auto& context = *static_cast<DownloadContext*>(data);
  if (context.finished || context.path.empty()) return;  // failed comes before finished
  context.finished = true;
  {
    const GMemoryOwner<gchar> folder(g_path_get_dirname(context.path.c_str()));
    const GMemoryOwner<gchar> name(g_path_get_basename(context.path.c_str()));
    show_download_note(*context.platform, context.label, name.get(), folder.get());
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& platform = *static_cast<Platform*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  std::string label;
  GtkWindowEntry* entry = view ? find_window_of_view(platform, view, &label) : nullptr;
  const char* address = webkit_uri_request_get_uri(webkit_download_get_request(download));
  // A hidden pop-up's download is judged by the page that opened it.
  const char* page = entry ? webkit_web_view_get_uri(entry->view) : nullptr;
  if (!entry || !address || !page ||
      !pages::download_allowed(address, page, trusted_address(*platform.core))) {
    webkit_download_cancel(download);
    return;
  }
  // The context lives as long as the download does.
  auto* context = new DownloadContext{&platform, label, {}, false};
  g_object_set_data_full(G_OBJECT(download), "quelmar-download", context,
                         [](gpointer data) { delete static_cast<DownloadContext*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), context);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), context);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), context);
}

// --- the note

void hide_note(GtkWindowEntry& entry) {
  if (entry.note_timer) g_source_remove(entry.note_timer);
  entry.note_timer = 0;
  gtk_widget_hide(entry.note_bar);
}

gboolean on_note_timeout(gpointer data) {
  auto* context = static_cast<WindowSignalContext*>(data);
  if (GtkWindowEntry* entry = find_window(*context->platform, context->label)) {
    entry->note_timer = 0;
    gtk_widget_hide(entry->note_bar);
  }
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

}  // namespace

void attach_downloads(Platform& platform, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &platform);
}

GtkWidget* make_download_note(Platform& platform, const std::string& label) {
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_INFO);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
  gtk_info_bar_add_button(GTK_INFO_BAR(bar), "Open Folder", kOpenFolder);
  GtkWidget* text = gtk_label_new(nullptr);
  gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), text);
  gtk_widget_show(text);
  gtk_widget_set_no_show_all(bar, TRUE);  // hidden until a download is saved
  connect_window_signal(platform, label, bar, "response", G_CALLBACK(on_note_response));
  GtkWindowEntry* entry = find_window(platform, label);
  if (entry) {
    entry->note_bar = bar;
    entry->note_text = text;
  }
  return bar;
}

void show_download_note(Platform& platform, const std::string& label, const std::string& file_name,
                        const std::string& folder) {
  GtkWindowEntry* entry = find_window(platform, label);
  if (!entry || !entry->note_bar) return;
  const GMemoryOwner<gchar> folder_name(g_path_get_basename(folder.c_str()));
  const std::string text = "Saved \u201c" + file_name + "\u201d in " + folder_name.get();
  gtk_label_set_text(GTK_LABEL(entry->note_text), text.c_str());
  gtk_widget_set_tooltip_text(entry->note_text, (folder + "/" + file_name).c_str());
  entry->note_folder = folder;
  if (entry->note_timer) g_source_remove(entry->note_timer);
  gtk_widget_show(entry->note_bar);
  entry->note_timer = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kNoteSeconds, on_note_timeout,
                                                 new WindowSignalContext{&platform, label},
                                                 [](gpointer data) { delete static_cast<WindowSignalContext*>(data); });
}

}  // namespace quelmar::toolkit
