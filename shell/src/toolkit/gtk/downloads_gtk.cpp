// Downloads: saved only when the engine's own frame started them, into the
// user's Downloads folder under a safe name that nothing else has. Bytes go
// to "<name>.part" beside it, which becomes the file only once every byte
// the server announced has arrived; anything less, and any download still
// running when the shell ends, leaves nothing behind. The window's note
// tells the user each outcome.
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

enum class DownloadNote { Saved, CutShort, Failed, FolderUnusable };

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

void tell(DownloadContext& context, DownloadNote kind, const std::string& name) {
  const GMemoryOwner<gchar> folder_name(g_path_get_basename(context.folder.c_str()));
  Note note{note_text(kind, name, folder_name.get()), kind != DownloadNote::Saved, std::nullopt, {}};
  if (kind == DownloadNote::Saved) {
    note.detail = context.folder + "/" + name;
    note.action = NoteAction{"Open Folder", [platform = context.platform, label = context.label,
                                             folder = context.folder] {
      const GMemoryOwner<gchar> uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
      if (GtkWindowEntry* entry = find_window(*platform, label); entry && uri) {
        launch_default_handler(GTK_WIDGET(entry->window), uri.get());
      }
    }};
  }
  show_note(*context.platform, context.label, std::move(note));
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

}  // namespace quelmar::toolkit
