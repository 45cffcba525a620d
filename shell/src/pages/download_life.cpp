/*
 * Decides what happens to each download and returns it as a list of actions for the caller to
 * carry out. The downloads_ map is the shared state: started adds an entry, destination gives it a
 * name, finished checks the byte counts, and taken closes it or tries another number. After
 * started, a report for an id not in the map yields no actions, so late reports do nothing.
 * Failures and cancellations go through end, which erases the entry before its actions are
 * returned.
 */
#include "pages/download_life.h"

#include <cctype>

#include "pages/page_rules.h"

namespace quelmar::pages {

std::string download_note_text(DownloadNote note, const std::string& name, const std::string& folder_name) {
  const std::string quoted = "\u201c" + name + "\u201d";
  switch (note) {
    case DownloadNote::Saved:
      return "Saved " + quoted + " in " + folder_name;
    case DownloadNote::CutShort:
      return "Download of " + quoted + " failed: the connection ended before the whole file arrived. Nothing was saved.";
    case DownloadNote::Failed:
      return "Download of " + quoted + " failed. Nothing was saved.";
    case DownloadNote::FolderUnusable:
      return "Could not save " + quoted + ": the folder " + folder_name + " cannot be made or written to.";
    case DownloadNote::Refused:
      return "This page may not save files. Nothing was saved.";
  }
  return {};
}

namespace {

using Kind = DownloadAction::Kind;

// Names are compared as the filesystems that fold case compare them (NTFS,
// vfat, exFAT): "Report.txt" and "report.txt" are one file there. Letters
// beyond ASCII are left to the filesystem's own check when the partial file
// is claimed.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, so bytes above 0x7F are made
    // unsigned first.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

// A name counts as taken while its download is in the map, even before the final file exists;
// except leaves out the asking download itself.
bool DownloadLife::given_elsewhere(const std::string& name, DownloadId except) const {
  for (const auto& [id, download] : downloads_) {
    if (id != except && !download.given.empty() && same_name(download.given, name)) return true;
  }
  return false;
}

std::vector<std::string> DownloadLife::names_given() const {
  std::vector<std::string> names;
  for (const auto& [id, download] : downloads_) {
    if (!download.given.empty()) names.push_back(download.given);
  }
  return names;
}

DownloadActions DownloadLife::end(DownloadId id, std::optional<DownloadNote> note, bool drop) {
  DownloadActions actions;
  const auto found = downloads_.find(id);
  if (found == downloads_.end()) return actions;
  // Copied, because erase destroys the entry and the actions below still need its names.
  const Download download = found->second;
  downloads_.erase(found);
  if (drop) actions.push_back({Kind::DropPartial, id, download.given});
  // A download that ended before a name was claimed is told under its safe name, and has nothing
  // to release.
  if (note) actions.push_back({Kind::Tell, id, download.given.empty() ? download.safe : download.given, *note});
  if (!download.given.empty()) actions.push_back({Kind::Release, id, download.given});
  return actions;
}

DownloadActions DownloadLife::started(DownloadId id, const DownloadStart& start) {
  if (downloads_.count(id)) return {};
  if (download_allowed(start.address, start.page, start.initiator, start.trusted_origin)) {
    downloads_[id].accepted = true;
    return {};
  }
  // Each refused start is answered with Refuse, but three in a row on input 7 give one Tell, and
  // input 0 gives none.
  DownloadActions actions{{Kind::Refuse, id, {}}};
  // Told once per click or key: a page cannot fill the screen with notes.
  if (start.input != 0 && start.input != refusal_told_at_) {
    refusal_told_at_ = start.input;
    actions.push_back({Kind::Tell, id, {}, DownloadNote::Refused});
  }
  return actions;
}

DownloadActions DownloadLife::destination(DownloadId id, std::string_view suggested, bool folder_usable,
                                          const std::function<Claim(const std::string&)>& claim) {
  const auto found = downloads_.find(id);
  if (found == downloads_.end() || !found->second.given.empty()) return {};
  Download& download = found->second;
  download.safe = safe_download_name(suggested);
  // Refuse comes first, then the note; end is told not to drop, since no partial file was claimed.
  const auto refused = [&](DownloadNote note) {
    DownloadActions actions{{Kind::Refuse, id, {}}};
    for (auto& action : end(id, note, false)) actions.push_back(std::move(action));
    return actions;
  };
  if (!folder_usable) return refused(DownloadNote::FolderUnusable);
  // Say number 0 is given to another download, 1 is Taken and 2 is Claimed: 0 is skipped without
  // calling claim, SaveTo carries name 2, and trying starts at 2 for taken.
  for (unsigned n = 0; n <= kMaxDownloadNumber; ++n) {
    std::string candidate = numbered_download_name(download.safe, n);
    if (given_elsewhere(candidate, id)) continue;
    switch (claim(candidate)) {
      case Claim::Claimed:
        download.given = candidate;
        download.trying = n;
        return {{Kind::SaveTo, id, std::move(candidate)}};
      case Claim::Taken:
        continue;
      case Claim::Unusable:
        return refused(DownloadNote::FolderUnusable);
    }
  }
  return refused(DownloadNote::Failed);
}

DownloadActions DownloadLife::responded(DownloadId id, std::optional<std::uint64_t> announced) {
  if (const auto found = downloads_.find(id); found != downloads_.end()) found->second.announced = announced;
  return {};
}

DownloadActions DownloadLife::finished(DownloadId id, std::uint64_t received, std::optional<std::uint64_t> on_disk) {
  const auto found = downloads_.find(id);
  if (found == downloads_.end()) return {};
  const Download& download = found->second;
  if (download.given.empty()) return end(id, DownloadNote::Failed, true);
  // What the web view counted must be what is in the file, and all the
  // server announced.
  if (!on_disk || *on_disk != received || !download_whole(received, download.announced)) {
    // 1000 bytes received with 900 on disk end here, as does a missing file, even if the server
    // announced no length.
    return end(id, DownloadNote::CutShort, true);
  }
  return {{Kind::TakeName, id, download.given}};
}

DownloadActions DownloadLife::taken(DownloadId id, Taking result) {
  const auto found = downloads_.find(id);
  if (found == downloads_.end() || found->second.given.empty()) return {};
  Download& download = found->second;
  switch (result) {
    case Taking::Done: {
      // Built from trying, not given: when given was number 0 but the file took number 1, the user
      // is told number 1, while Release frees number 0.
      const std::string saved = numbered_download_name(download.safe, download.trying);
      DownloadActions actions{{Kind::Tell, id, saved, DownloadNote::Saved}};
      actions.push_back({Kind::Release, id, download.given});
      downloads_.erase(found);
      return actions;
    }
    case Taking::NameExists:
      // Another program made the name meanwhile: the next free one.
      while (++download.trying <= kMaxDownloadNumber) {
        // given is left alone, as the partial file was claimed under it and a later drop must name
        // that file.
        std::string candidate = numbered_download_name(download.safe, download.trying);
        if (!given_elsewhere(candidate, id)) return {{Kind::TakeName, id, std::move(candidate)}};
      }
      return end(id, DownloadNote::Failed, true);
    case Taking::Failed:
      break;
  }
  return end(id, DownloadNote::Failed, true);
}

DownloadActions DownloadLife::failed(DownloadId id) { return end(id, DownloadNote::Failed, true); }

DownloadActions DownloadLife::cancelled(DownloadId id) { return end(id, std::nullopt, true); }

DownloadActions DownloadLife::exiting() {
  DownloadActions actions;
  // end erases the entry it is given, so the loop takes the first one each time; an iterator to
  // that entry would not survive the call.
  while (!downloads_.empty()) {
    for (auto& action : end(downloads_.begin()->first, std::nullopt, true)) actions.push_back(std::move(action));
  }
  return actions;
}

}  // namespace quelmar::pages
