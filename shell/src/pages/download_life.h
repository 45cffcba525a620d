#pragma once
// A download's whole life, decided once for every platform: whether it is
// saved, the names given out and released, when its bytes are whole, and
// what the user is told. The toolkits feed it what their web view reports
// and carry out the actions it returns; it touches no file itself.
//
// A saved download goes: started -> destination (a name is given out and its
// partial file claimed) -> finished (whole: take the final name, without
// replacing anything; the next free name while another file has it) ->
// saved. A whole file that another program holds is tried again for a
// while, then kept under its partial name; an interruption the web view
// resumes by itself is given the time to. Anything else ends with its
// partial file dropped and its name released. A download has no more
// actions once it has ended. Times are the caller's, in milliseconds.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::pages {

using DownloadId = std::uint64_t;

// What the user is told of a download.
enum class DownloadNote {
  Saved,           // the file is there under the name told
  KeptAside,       // whole, but kept under its partial name: another program held it
  CutShort,        // fewer bytes than announced: nothing kept
  Failed,          // nothing kept
  FolderUnusable,  // the Downloads folder cannot be made or written to
  Refused,         // the page may not save this (told only after a click or key)
};

// What the user is told of an outcome, the same on every platform:
// `folder_name` is the Downloads folder's own name ("Downloads").
std::string download_note_text(DownloadNote note, const std::string& name, const std::string& folder_name);

// Where a download's bytes are until it is whole, beside its final name.
std::string partial_download_name(const std::string& name);

// A whole file another program holds is tried again this often, for this
// long; an interruption the web view resumes by itself is failed when it
// has not resumed in this time.
inline constexpr std::int64_t kHeldRetryMs = 500;
inline constexpr std::int64_t kHeldForMs = 10000;
inline constexpr std::int64_t kResumeWaitMs = 30000;

struct DownloadAction {
  enum class Kind {
    Refuse,       // cancel it before any byte is written
    SaveTo,       // write the bytes to the partial file claimed for `name`
    TakeName,     // give the partial file the final name `name`, replacing nothing
    Keep,         // leave the whole partial file of `name` where it is
    DropPartial,  // stop it if it runs and remove its partial file
    Tell,         // tell the user `note` about `name`
    Release,      // `name` is free again (nothing to do on disk)
  };
  Kind kind;
  DownloadId id = 0;
  std::string name;
  DownloadNote note = DownloadNote::Failed;
  bool operator==(const DownloadAction&) const = default;
};
using DownloadActions = std::vector<DownloadAction>;

struct DownloadStart {
  std::string address;  // what it fetches
  std::string page;     // the page shown in the window whose page started it
  // The origin of the frame that started it as the toolkit tells it;
  // nothing when it cannot tell.
  std::optional<std::string> initiator;
  std::string trusted_origin;  // the engine's; empty before it is known
  // The user's last input (click or key) on the view as the toolkit counts
  // it, 0 for none: a refusal is told once per input.
  std::uint64_t input = 0;
  // The name the web view suggests, where it knows it at the start.
  std::string suggested;
};

// The toolkit's answer to claiming the partial file of a name: made by us
// now, already there (or the final name is), or the folder refuses.
enum class Claim { Claimed, Taken, Unusable };
// The toolkit's answer to taking a final name without replacing anything;
// Held: another program has the file open (a virus scanner, an indexer, a
// sync client) and may soon let it go.
enum class Taking { Done, NameExists, Held, Failed };

class DownloadLife {
 public:
  DownloadActions started(DownloadId id, const DownloadStart& start);
  // The name the response suggests is known. `folder_usable`: the Downloads
  // folder exists (made if missing) and can be written to. `claim` makes the
  // partial file for a candidate name exclusively. `exists`, for a web view
  // that numbers its suggestion itself where the name is taken ("report
  // (1).txt" for report.txt): whether a name or its partial file exists, so
  // that the shell's own numbering starts from the name unnumbered.
  DownloadActions destination(DownloadId id, std::string_view suggested, bool folder_usable,
                              const std::function<Claim(const std::string&)>& claim,
                              const std::function<bool(const std::string&)>& exists = {});
  // The length the server announced (nothing for none, or for an encoded body).
  DownloadActions responded(DownloadId id, std::optional<std::uint64_t> announced);
  // The web view says it is complete: `received` bytes, and the partial
  // file holds `on_disk` (nothing when it is missing or not a plain file).
  DownloadActions finished(DownloadId id, std::uint64_t received, std::optional<std::uint64_t> on_disk);
  // What came of the last TakeName.
  DownloadActions taken(DownloadId id, Taking result, std::int64_t now_ms);
  DownloadActions failed(DownloadId id);
  // Interrupted; `resumable`: the web view may resume it by itself.
  DownloadActions interrupted(DownloadId id, bool resumable, std::int64_t now_ms);
  // Under way again after an interruption.
  DownloadActions resumed(DownloadId id);
  // What is due by `now_ms`, and when the next thing is (nothing for none).
  DownloadActions due(std::int64_t now_ms);
  std::optional<std::int64_t> next_deadline() const;
  // Cancelled by the user in the web view's own list: nothing kept, nothing to tell.
  DownloadActions cancelled(DownloadId id);
  // The shell ends: every download under way is dropped, nothing told; a
  // whole file waiting for its name is kept.
  DownloadActions exiting();

  bool running(DownloadId id) const { return downloads_.count(id) > 0; }
  // The final names given out to downloads under way.
  std::vector<std::string> names_given() const;

 private:
  struct Download {
    bool accepted = false;     // started and allowed; waits for its name
    std::string safe;          // the safe form of the suggested name
    std::string given;         // the name given out, once claimed
    unsigned trying = 0;       // the number of the name TakeName last tried
    std::optional<std::uint64_t> announced;
    std::string address;
    enum class Waiting { No, ForName, ForResume } waiting = Waiting::No;
    std::int64_t waiting_since = 0;
    std::optional<std::int64_t> due;  // when the wait's next step is
  };
  DownloadActions end(DownloadId id, std::optional<DownloadNote> note, bool drop);
  bool given_elsewhere(const std::string& name, DownloadId except) const;

  std::map<DownloadId, Download> downloads_;
  std::uint64_t refusal_told_at_ = 0;
};

}  // namespace quelmar::pages
