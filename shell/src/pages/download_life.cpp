/*
 * Keeps the state of running downloads and answers each event with a list of actions for the
 * caller to carry out; no code here touches a file, and names are tried through the callbacks
 * passed to destination. An accepted download goes through started, destination, responded,
 * finished and taken. Its record is erased when it is saved, kept, failed or cancelled, after
 * which later reports for the id yield nothing. Until then a claimed name stays reserved against
 * the other downloads. Waits are deadlines in the records, which next_deadline reports and due
 * acts on.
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
    // The file did not get its final name, so the note gives the one it can be found under: for
    // report.txt that is report.txt.part.
    case DownloadNote::KeptAside:
      return "Saved " + quoted + " as \u201c" + partial_download_name(name) + "\u201d in " + folder_name +
             ": another program held the file, so it could not take its name.";
    case DownloadNote::CutShort:
      return "Download of " + quoted + " failed: the connection ended before the whole file arrived. Nothing was saved.";
    case DownloadNote::Failed:
      return "Download of " + quoted + " failed. Nothing was saved.";
    case DownloadNote::FolderUnusable:
      return "Could not save " + quoted + ": the folder " + folder_name + " cannot be made or written to.";
    case DownloadNote::Refused:
      return "This page may not save " + quoted + ". Nothing was saved.";
  }
  return {};
}

std::string partial_download_name(const std::string& name) { return name + ".part"; }

namespace {

using Kind = DownloadAction::Kind;

// Names are compared as the filesystems that fold case compare them (NTFS,
// vfat, exFAT): "Report.txt" and "report.txt" are one file there. Letters
// beyond ASCII are left to the filesystem's own check when the partial file
// is claimed.
bool same_name(std::string_view a, std::string_view b) {
  // Equal lengths are what keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for a negative char, which a byte of a UTF-8 sequence
    // can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

// Two running downloads must not share a name. One without a claimed name is skipped, and `except`
// keeps a download from being blocked by its own.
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

// Common end of a download: erases the record and returns, in this order, the dropping of the
// partial file, the note and the release of the name. An unknown id gives no actions, so a second
// end of the same download tells and deletes nothing.
DownloadActions DownloadLife::end(DownloadId id, std::optional<DownloadNote> note, bool drop) {
  DownloadActions actions;
  const auto found = downloads_.find(id);
  if (found == downloads_.end()) return actions;
  // A copy, because the erase below destroys the record whose names the actions still need.
  const Download download = found->second;
  downloads_.erase(found);
  if (drop) actions.push_back({Kind::DropPartial, id, download.given});
  // A download that failed before the server answered has only its address.
  const std::string told = !download.given.empty() ? download.given
                           : !download.safe.empty() ? download.safe
                                                    : download_name_from_address(download.address);
  if (note) actions.push_back({Kind::Tell, id, told, *note});
  if (!download.given.empty()) actions.push_back({Kind::Release, id, download.given});
  return actions;
}

DownloadActions DownloadLife::started(DownloadId id, const DownloadStart& start) {
  // A repeated start must not touch a record that may already hold a name.
  if (downloads_.count(id)) return {};
  if (download_allowed(start.address, start.page, start.initiator, start.trusted_origin)) {
    downloads_[id].accepted = true;
    downloads_[id].address = start.address;
    return {};
  }
  // No record is made for a refused download, so later events for its id find nothing.
  DownloadActions actions{{Kind::Refuse, id, {}}};
  // Told once per click or key: a page cannot fill the screen with notes.
  if (start.input != 0 && start.input != refusal_told_at_) {
    // With input 7, the first refusal stores 7 and adds the note; a second one for 7 returns only
    // Refuse. An input of 0 gets no note at all.
    refusal_told_at_ = start.input;
    const std::string name =
        start.suggested.empty() ? download_name_from_address(start.address) : safe_download_name(start.suggested);
    actions.push_back({Kind::Tell, id, name, DownloadNote::Refused});
  }
  return actions;
}

DownloadActions DownloadLife::destination(DownloadId id, std::string_view suggested, bool folder_usable,
                                          const std::function<Claim(const std::string&)>& claim,
                                          const std::function<bool(const std::string&)>& exists) {
  const auto found = downloads_.find(id);
  // A name is chosen once; a second request must not claim another file.
  if (found == downloads_.end() || !found->second.given.empty()) return {};
  Download& download = found->second;
  download.safe = safe_download_name(suggested);
  // "report (1).txt" where report.txt is taken is the web view's numbering:
  // numbered again, it would be "report (1) (1).txt".
  if (const auto plain = exists ? unnumbered_download_name(download.safe) : std::nullopt;
      plain && (exists(*plain) || given_elsewhere(*plain, id))) {
    // Only when the plain name is taken: otherwise a file really called "report (1).txt" keeps its
    // name.
    download.safe = *plain;
  }
  // end() erases the record, so `download` dangles once this has run and the caller must return at
  // once. Nothing has been claimed at this point, hence no partial file to drop.
  const auto refused = [&](DownloadNote note) {
    DownloadActions actions{{Kind::Refuse, id, {}}};
    for (auto& action : end(id, note, false)) actions.push_back(std::move(action));
    return actions;
  };
  if (!folder_usable) return refused(DownloadNote::FolderUnusable);
  // Names of running downloads are passed over before claim is asked. If 0 and 1 are taken and 2
  // is claimed, trying becomes 2, and taken() goes on from there. An unusable folder ends the
  // search, since another number would not help.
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
  Download& download = found->second;
  if (download.given.empty()) return end(id, DownloadNote::Failed, true);
  // Ends a wait for resuming, so that due() cannot fail a download that has finished.
  download.waiting = Download::Waiting::No;
  download.due.reset();
  // What the web view counted must be what is in the file, and all the
  // server announced.
  if (!on_disk || *on_disk != received || !download_whole(received, download.announced)) {
    // With 1000 bytes received and 900 on disk the partial file is dropped; a size that could not
    // be read counts as cut short too.
    return end(id, DownloadNote::CutShort, true);
  }
  // The record stays, because taken() needs it for the outcome of this attempt.
  return {{Kind::TakeName, id, download.given}};
}

// Handles the outcome of a TakeName. Held is tried again through due() until kHeldForMs is over,
// NameExists moves on to the next number, and Done and Failed end the download.
DownloadActions DownloadLife::taken(DownloadId id, Taking result, std::int64_t now_ms) {
  const auto found = downloads_.find(id);
  if (found == downloads_.end() || found->second.given.empty()) return {};
  Download& download = found->second;
  switch (result) {
    case Taking::Held:
      // Time counts from the first Held; a later one must not restart it, or the retries would go
      // on for as long as the file is held.
      if (download.waiting != Download::Waiting::ForName) {
        download.waiting = Download::Waiting::ForName;
        download.waiting_since = now_ms;
      }
      if (now_ms - download.waiting_since < kHeldForMs) {
        download.due = now_ms + kHeldRetryMs;
        return {};
      }
      {
        // Never deleted: the whole file stays where it is, under a name of
        // its own, and the user is told where.
        const std::string given = download.given;
        downloads_.erase(found);
        return {{Kind::Keep, id, given}, {Kind::Tell, id, given, DownloadNote::KeptAside}, {Kind::Release, id, given}};
      }
    case Taking::Done: {
      // The number may have moved on since the claim, say from 0 to 1. The note names the file as
      // saved, while Release must give the name that was claimed.
      const std::string saved = numbered_download_name(download.safe, download.trying);
      DownloadActions actions{{Kind::Tell, id, saved, DownloadNote::Saved}};
      actions.push_back({Kind::Release, id, download.given});
      downloads_.erase(found);
      return actions;
    }
    case Taking::NameExists:
      // Another program made the name meanwhile: the next free one.
      while (++download.trying <= kMaxDownloadNumber) {
        std::string candidate = numbered_download_name(download.safe, download.trying);
        // Only trying moves on; given stays as claimed. Done and a retry in due() build the name
        // from trying.
        if (!given_elsewhere(candidate, id)) return {{Kind::TakeName, id, std::move(candidate)}};
      }
      return end(id, DownloadNote::Failed, true);
    case Taking::Failed:
      break;
  }
  return end(id, DownloadNote::Failed, true);
}

DownloadActions DownloadLife::failed(DownloadId id) { return end(id, DownloadNote::Failed, true); }

DownloadActions DownloadLife::interrupted(DownloadId id, bool resumable, std::int64_t now_ms) {
  const auto found = downloads_.find(id);
  if (found == downloads_.end()) return {};
  // A download without a claimed name fails at once, resumable or not.
  if (!resumable || found->second.given.empty()) return failed(id);
  Download& download = found->second;
  // A repeated interruption keeps the first deadline, so several in a row cannot stretch the wait.
  if (download.waiting != Download::Waiting::ForResume) {
    download.waiting = Download::Waiting::ForResume;
    download.waiting_since = now_ms;
    download.due = now_ms + kResumeWaitMs;
  }
  return {};
}

DownloadActions DownloadLife::resumed(DownloadId id) {
  const auto found = downloads_.find(id);
  // Only a wait for resuming is ended here; the retry time of a held file must stay.
  if (found != downloads_.end() && found->second.waiting == Download::Waiting::ForResume) {
    found->second.waiting = Download::Waiting::No;
    found->second.due.reset();
  }
  return {};
}

DownloadActions DownloadLife::due(std::int64_t now_ms) {
  // Collected first, because failed() erases from downloads_, which must not happen during the
  // iteration.
  std::vector<DownloadId> ready;
  for (const auto& [id, download] : downloads_) {
    if (download.due && *download.due <= now_ms) ready.push_back(id);
  }
  DownloadActions actions;
  for (DownloadId id : ready) {
    Download& download = downloads_.at(id);
    // Cleared so that a deadline fires once; another Held sets a new one.
    download.due.reset();
    DownloadActions more;
    if (download.waiting == Download::Waiting::ForName) {
      more = {{Kind::TakeName, id, numbered_download_name(download.safe, download.trying)}};
    } else {
      // The other wait with a deadline is the one for resuming, and its time has run out.
      more = failed(id);
    }
    actions.insert(actions.end(), more.begin(), more.end());
  }
  return actions;
}

std::optional<std::int64_t> DownloadLife::next_deadline() const {
  std::optional<std::int64_t> next;
  for (const auto& [id, download] : downloads_) {
    if (download.due && (!next || *download.due < *next)) next = download.due;
  }
  return next;
}

// Ends without a note, but the partial file is still dropped and a claimed name released.
DownloadActions DownloadLife::cancelled(DownloadId id) { return end(id, std::nullopt, true); }

DownloadActions DownloadLife::exiting() {
  DownloadActions actions;
  // Each pass erases the first record through end(), which is what ends the loop.
  while (!downloads_.empty()) {
    const DownloadId id = downloads_.begin()->first;
    const Download& download = downloads_.begin()->second;
    // Waiting for its name means finished() found the file whole, so it is kept; other partial
    // files are dropped. This is read before end() erases the record that `download` refers to.
    const bool whole = download.waiting == Download::Waiting::ForName;
    if (whole) actions.push_back({Kind::Keep, id, download.given});
    for (auto& action : end(id, std::nullopt, !whole)) actions.push_back(std::move(action));
  }
  return actions;
}

}  // namespace quelmar::pages
