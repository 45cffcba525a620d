// Downloads: what WebKit reports of each is handed to the shared download
// life (pages/download_life.h), and what it decides is carried out here: the
// download cancelled, its bytes sent to "<name>.part" claimed beside the
// final name, the whole file given its final name without replacing
// anything, partial files removed, and the window's note told each outcome.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "pages/download_life.h"
#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

struct DownloadContext {
  Platform* platform;
  std::string label;                   // the window whose page started it
  WebKitDownload* download = nullptr;  // not owned: the context lives on it
  pages::DownloadId id = 0;
  std::string folder;
  std::string part;  // where the bytes go, once claimed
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

// A name is free when neither it nor its partial file exists; creating the
// partial file exclusively makes it ours, so that a name another download or
// program takes at the same moment is never shared.
pages::Claim claim(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  if (exists(path)) return pages::Claim::Taken;
  const int fd = open(part_of(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    close(fd);
    return pages::Claim::Claimed;
  }
  return errno == EEXIST ? pages::Claim::Taken : pages::Claim::Unusable;
}

// The whole file takes its final name only if nothing has it: a rename that
// refuses to replace, or where the filesystem has none (EINVAL), the final
// name created exclusively first, which is then ours to rename over. No hard
// links: vfat and exFAT have none.
pages::Taking take_name(const std::string& part, const std::string& path) {
  if (renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return pages::Taking::Done;
  if (errno == EEXIST) return pages::Taking::NameExists;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return pages::Taking::Failed;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? pages::Taking::NameExists : pages::Taking::Failed;
  close(fd);
  if (rename(part.c_str(), path.c_str()) == 0) return pages::Taking::Done;
  unlink(path.c_str());
  return pages::Taking::Failed;
}

DownloadContext* context_of(Platform& platform, pages::DownloadId id) {
  const auto found = platform.running_downloads.find(id);
  return found == platform.running_downloads.end() ? nullptr : found->second;
}

// The window's note for a download's outcome; a saved file's offers its folder.
void tell(Platform& platform, const std::string& label, pages::DownloadNote kind, const std::string& name,
          const std::string& folder) {
  const GMemoryOwner<gchar> folder_name(g_path_get_basename(folder.c_str()));
  Note note{pages::download_note_text(kind, name, folder_name.get()), kind != pages::DownloadNote::Saved,
            std::nullopt, {}};
  if (kind == pages::DownloadNote::Saved) {
    note.detail = folder + "/" + name;
    note.action = NoteAction{"Open Folder", [platform = &platform, label, folder] {
      const GMemoryOwner<gchar> uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
      if (GtkWindowEntry* entry = find_window(*platform, label); entry && uri) {
        launch_default_handler(GTK_WIDGET(entry->window), uri.get());
      }
    }};
  }
  show_note(platform, label, std::move(note));
}

// Carries out what the download life decided. `label` and `folder` are
// for the note when the download has no context (refused at its start).
void carry_out(Platform& platform, pages::DownloadActions actions, WebKitDownload* download, const std::string& label,
               const std::string& folder) {
  using Kind = pages::DownloadAction::Kind;
  while (!actions.empty()) {
    const pages::DownloadAction action = actions.front();
    actions.erase(actions.begin());
    DownloadContext* context = context_of(platform, action.id);
    switch (action.kind) {
      case Kind::Refuse:
        if (download) webkit_download_cancel(download);
        break;
      case Kind::SaveTo:
        if (context && download) {
          context->part = part_of(context->folder + "/" + action.name);
          const GMemoryOwner<gchar> uri(g_filename_to_uri(context->part.c_str(), nullptr, nullptr));
          // The placeholder is ours: WebKit writes onto it.
          webkit_download_set_allow_overwrite(download, TRUE);
          webkit_download_set_destination(download, uri.get());
        }
        break;
      case Kind::TakeName:
        if (context) {
          const auto more = platform.download_life.taken(
              action.id, take_name(context->part, context->folder + "/" + action.name), g_get_monotonic_time() / 1000);
          actions.insert(actions.end(), more.begin(), more.end());
        }
        break;
      case Kind::DropPartial:
        if (context) remove_partial(std::exchange(context->part, {}));
        break;
      case Kind::Tell:
        tell(platform, context ? context->label : label, action.note, action.name,
             context ? context->folder : folder);
        break;
      case Kind::Keep:
        if (context) context->part.clear();
        break;
      case Kind::Release:
        break;  // the life's own bookkeeping
    }
  }
}

void carry_out(DownloadContext& context, pages::DownloadActions actions) {
  carry_out(*context.platform, std::move(actions), context.download, context.label, context.folder);
}

gboolean on_decide_destination(WebKitDownload*, const gchar* suggested, gpointer data) {
  auto& context = *static_cast<DownloadContext*>(data);
  context.folder = download_folder();
  const bool usable = g_mkdir_with_parents(context.folder.c_str(), 0700) == 0 &&
                      access(context.folder.c_str(), W_OK | X_OK) == 0;
  carry_out(context, context.platform->download_life.destination(
                         context.id, suggested ? suggested : "", usable,
                         [&](const std::string& name) { return claim(context.folder, name); }));
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
  auto& context = *static_cast<DownloadContext*>(data);
  carry_out(context, context.platform->download_life.failed(context.id));
}

// The length the server announced; an encoded body's is not the saved one.
std::optional<std::uint64_t> announced_length(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return std::nullopt;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  const guint64 length = webkit_uri_response_get_content_length(response);
  if (length == 0 || (encoding && g_ascii_strcasecmp(encoding, "identity") != 0)) return std::nullopt;
  return length;
}

// A server that closes the connection early may still be reported as done
// (HTTP/1.0 without chunks): the life compares what arrived with what was
// announced and with what is in the file.
void on_download_finished(WebKitDownload* download, gpointer data) {
  auto& context = *static_cast<DownloadContext*>(data);
  pages::DownloadLife& life = context.platform->download_life;
  life.responded(context.id, announced_length(download));
  struct stat file{};
  const bool plain = !context.part.empty() && lstat(context.part.c_str(), &file) == 0 && S_ISREG(file.st_mode);
  carry_out(context, life.finished(context.id, webkit_download_get_received_data_length(download),
                                   plain ? std::optional<std::uint64_t>(file.st_size) : std::nullopt));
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
  pages::DownloadStart start;
  if (entry && address && page) {
    start = {address, page, initiator_of(download, address, *entry, trusted), trusted, entry->input_serial, {}};
  }
  const pages::DownloadId id = ++platform.last_download_id;
  const auto actions = platform.download_life.started(id, start);
  if (!platform.download_life.running(id)) {
    carry_out(platform, actions, download, label, download_folder());
    return;
  }
  // The context lives as long as the download does.
  auto* context = new DownloadContext{&platform, label, download, id, {}, {}};
  platform.running_downloads[id] = context;
  g_object_set_data_full(G_OBJECT(download), "quelmar-download", context, [](gpointer data) {
    auto* context = static_cast<DownloadContext*>(data);
    Platform& platform = *context->platform;
    carry_out(*context, platform.download_life.cancelled(context->id));
    platform.running_downloads.erase(context->id);
    delete context;
  });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), context);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), context);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), context);
  carry_out(*context, actions);
}

}  // namespace

void attach_downloads(Platform& platform, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &platform);
}

void abandon_downloads(Platform& platform) {
  // The life ends them all first: the failures cancelling brings are then
  // nothing to tell.
  const auto actions = platform.download_life.exiting();
  for (const auto& action : actions) {
    DownloadContext* context = context_of(platform, action.id);
    if (action.kind != pages::DownloadAction::Kind::DropPartial || !context) continue;
    // Cancelling may free the context with the download.
    const std::string part = std::exchange(context->part, {});
    webkit_download_cancel(context->download);
    remove_partial(part);
  }
}

}  // namespace quelmar::toolkit
