/*
 * Runs DownloadLife through scripted downloads without a web view, a disk or a real clock. Driver
 * turns each line of a script into a call on the life, logs the actions that come back as text,
 * and carries them out on an in-memory Folder. Asking for a final name has a result, which goes
 * back into the life and may bring further actions, so one step can run through several rounds. A
 * case passes when both the log and the folder's files match what it lists.
 */
#include "pages/download_life.h"
#include "pages/page_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quelmar::pages {
namespace {

// The default start uses this address and kPage throughout, and the cases show such a start being
// let through. The step word "foreign" replaces just the initiator, so a refusal in those cases
// comes from that one difference.
constexpr std::string_view kEngine = "http://127.0.0.1:8788";
const std::string kPage = "http://127.0.0.1:8788/setup";

// These words become part of the expected log lines, so changing one means changing the cases that
// tell it.
std::string text(DownloadNote note) {
  switch (note) {
    case DownloadNote::Saved: return "saved";
    case DownloadNote::KeptAside: return "kept-aside";
    case DownloadNote::CutShort: return "cut-short";
    case DownloadNote::Failed: return "failed";
    case DownloadNote::FolderUnusable: return "folder-unusable";
    case DownloadNote::Refused: return "refused";
  }
  // Reached only by a value outside the enumerators above. No expected line contains a question
  // mark, so such a value fails the comparison instead of passing unnoticed.
  return "?";
}

// Builds the log line from the verb, the download's id and, for the kinds that show one, the name.
// A Tell puts the note between them: id 1, KeptAside and "r.txt" give "tell 1 kept-aside r.txt".
// Refuse and DropPartial show no name, so the cases do not check one there.
std::string text(const DownloadAction& action) {
  const std::string id = std::to_string(action.id);
  switch (action.kind) {
    case DownloadAction::Kind::Refuse: return "refuse " + id;
    case DownloadAction::Kind::SaveTo: return "save " + id + " " + action.name;
    case DownloadAction::Kind::TakeName: return "take " + id + " " + action.name;
    case DownloadAction::Kind::Keep: return "keep " + id + " " + action.name;
    case DownloadAction::Kind::DropPartial: return "drop " + id;
    case DownloadAction::Kind::Tell: return "tell " + id + " " + text(action.note) + " " + action.name;
    case DownloadAction::Kind::Release: return "release " + id + " " + action.name;
  }
  return "?";
}

// A Downloads folder as a toolkit keeps it: partial files are "<name>.part",
// names compared without regard to case (as on NTFS and vfat), and taking a
// final name never replaces a file nor moves a file another program holds
// open. The life's actions are carried out on it
// as a toolkit would, and what they bring is fed back.
class Folder {
 public:
  // The set keeps names in byte order, which is the order a case must list them in: "r (1).txt"
  // comes before "r.txt" because a space sorts before a dot, and "A" comes before "a". The set
  // itself tells case apart; has() is what ignores it.
  std::set<std::string> files;
  bool usable = true;
  bool renames_fail = false;
  // Holds the names of partial files, such as "r.txt.part", spelled exactly as the partial is,
  // since they are looked up without folding case.
  std::set<std::string> held;  // open in another program

  // The sizes are compared first because std::equal is given no end for the second name and would
  // read past a shorter one.
  bool has(const std::string& name) const {
    return std::any_of(files.begin(), files.end(), [&](const std::string& file) {
      return file.size() == name.size() &&
             std::equal(file.begin(), file.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); });
    });
  }
  // Checks and reserves in one call: a name counts as taken when either the final file or its
  // partial exists, and a free one gets its partial at once. With "a.txt" claimed, a claim for
  // "A.txt" meets "a.txt.part" and is Taken, so the second download moves on to "A (1).txt".
  Claim claim(const std::string& name) {
    if (has(name) || has(name + ".part")) return Claim::Taken;
    files.insert(name + ".part");
    return Claim::Claimed;
  }
};

struct Driver {
  DownloadLife life;
  Folder folder;
  // An entry exists from SaveTo until the name is taken or the partial dropped. A download without
  // one has no file to measure when it finishes.
  std::map<DownloadId, std::string> partial;  // where each download's bytes are
  std::vector<std::string> log;
  // Milliseconds since the case began. Only the "wait" step moves it, so limits of many seconds
  // are tested without delay.
  std::int64_t now = 0;

  // Works through the actions as a queue until nothing is left, including those that a TakeName
  // brings back. The log therefore shows the order in which a toolkit would carry them out.
  void carry_out(DownloadActions actions) {
    while (!actions.empty()) {
      // A copy, because erasing the front element would leave a reference to it dangling.
      const DownloadAction action = actions.front();
      actions.erase(actions.begin());
      log.push_back(text(action));
      DownloadActions more;
      switch (action.kind) {
        case DownloadAction::Kind::SaveTo:
          // Just notes where the bytes go. The partial file is already in the folder, put there by
          // claim() when the life chose the name.
          partial[action.id] = action.name + ".part";
          break;
        case DownloadAction::Kind::TakeName:
          // The order decides which result wins: a general failure first, then an existing name,
          // then a held partial. The partial stays in place in all three, so the life can still
          // try another name, wait, keep it or drop it.
          if (folder.renames_fail) {
            more = life.taken(action.id, Taking::Failed, now);
          } else if (folder.has(action.name)) {
            // The partial keeps its first name while the life steps through others. With "r.txt"
            // and "r (1).txt" made meanwhile, the log shows three takes, ending at "r (2).txt",
            // and the release still names "r.txt", the name given out at the start.
            more = life.taken(action.id, Taking::NameExists, now);
          } else if (folder.held.count(partial[action.id])) {
            // Being held brings no new take in the same step. The next one comes from a later
            // "wait", through due().
            more = life.taken(action.id, Taking::Held, now);
          } else {
            // The file goes out of the folder before the map entry is erased, since the entry is
            // what knows the partial's name.
            folder.files.erase(partial[action.id]);
            folder.files.insert(action.name);
            partial.erase(action.id);
            more = life.taken(action.id, Taking::Done, now);
          }
          break;
        case DownloadAction::Kind::DropPartial:
          // A drop may come for a download that never got a file, as when it fails before any
          // "dest". The count check keeps operator[] from adding an empty entry for it.
          if (partial.count(action.id)) folder.files.erase(partial[action.id]);
          partial.erase(action.id);
          break;
        // Refuse, Keep, Tell and Release change nothing in the folder and are only logged. For
        // Keep that is the point: the partial stays, and the case finds "r.txt.part" afterwards.
        default:
          break;
      }
      // Follow-up actions go behind those still waiting, so the rest of the first answer is
      // carried out before them.
      actions.insert(actions.end(), more.begin(), more.end());
    }
  }

  // One step of a script: "start 1", "start 1 foreign", "start 1 foreign input 7",
  // "start 1 from <address>", "dest 1 report.txt", "dest-numbering 1 r (1).txt"
  // (from a web view that numbers its suggestions), "respond 1 100",
  // "finish 1 100" (the partial file holds what arrived), "finish 1 100
  // on-disk 90", "fail 1", "interrupt 1", "interrupt 1 resumable", "resume 1",
  // "cancel 1", "exit", "appears report.txt", "folder unusable", "renames
  // fail", "hold r.txt.part" and "let-go r.txt.part" (another program),
  // "wait 500" (milliseconds pass).
  void step(const std::string& line) {
    // Words are split at blanks. File names may contain blanks, so the steps that take one read
    // the rest of the line instead.
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    DownloadId id = 0;
    if (verb == "start") {
      words >> id;
      // Input 0 stands for a start without a click: a refusal then is not told to the user.
      DownloadStart start{"http://127.0.0.1:8788/files/x", kPage, std::string(kEngine), std::string(kEngine), 0, {}};
      std::string word;
      while (words >> word) {
        if (word == "foreign") start.initiator = "https://example.com";
        // The number tells clicks apart. Two refused starts with input 7 are told once, and a
        // third with input 8 is told again.
        if (word == "input") words >> start.input;
        if (word == "from") words >> start.address;
      }
      carry_out(life.started(id, start));
    } else if (verb == "dest" || verb == "dest-numbering") {
      std::string name;
      words >> id;
      // Skips the blank after the id and then reads to the end of the line, so "report (1).txt"
      // arrives whole and without a leading space.
      std::getline(words >> std::ws, name);
      // Looks at the final name and the partial as claim() does, but reserves nothing, so the life
      // may ask about a name without using it up.
      const auto exists = [this](const std::string& n) { return folder.has(n) || folder.has(n + ".part"); };
      // A plain "dest" passes an empty function, while "dest-numbering" lets the life ask whether
      // a name exists. With "report.txt" in the folder, "report (1).txt" suggested twice becomes
      // "report (1).txt" and "report (2).txt", not a number added to a number. "scan (3).pdf"
      // stays as it is while "scan.pdf" is free.
      carry_out(life.destination(id, name, folder.usable, [this](const std::string& n) { return folder.claim(n); },
                                 verb == "dest" ? std::function<bool(const std::string&)>() : exists));
    } else if (verb == "respond") {
      std::uint64_t announced = 0;
      words >> id >> announced;
      carry_out(life.responded(id, announced));
    } else if (verb == "finish") {
      std::uint64_t received = 0, on_disk = 0;
      std::string word;
      words >> id >> received;
      // The file holds what arrived unless the step says otherwise. "finish 1 100 on-disk 40"
      // makes the two differ, which must end as cut short.
      on_disk = received;
      if (words >> word && word == "on-disk") words >> on_disk;
      // Without a partial there is no size to report, which is different from a size of zero. This
      // also happens when "finish" is repeated after the name was taken.
      carry_out(life.finished(id, received, partial.count(id) ? std::optional(on_disk) : std::nullopt));
    } else if (verb == "fail") {
      words >> id;
      carry_out(life.failed(id));
    } else if (verb == "interrupt") {
      std::string word;
      words >> id >> word;
      // A plain "interrupt 1" leaves the word empty, so it counts as not resumable and fails at
      // once. For a resumable one the time passed here starts the limit: from 0, "wait 29999"
      // brings nothing and "wait 1" reaches 30000 and fails it.
      carry_out(life.interrupted(id, word == "resumable", now));
    } else if (verb == "resume") {
      words >> id;
      carry_out(life.resumed(id));
    } else if (verb == "hold" || verb == "let-go") {
      std::string name;
      std::getline(words >> std::ws, name);
      if (verb == "hold") {
        folder.held.insert(name);
      } else {
        folder.held.erase(name);
      }
    } else if (verb == "wait") {
      std::int64_t ms = 0;
      words >> ms;
      now += ms;
      // The clock jumps in one go and due() is called once, however much time passed. After a held
      // take at 0, "wait 9999" logs one more take, and "wait 500" brings the last one, at 10499,
      // followed by the keep.
      carry_out(life.due(now));
      // Whatever deadline is left must lie ahead of now. One at or before it would mean that due()
      // passed over a step, and a toolkit setting its timer from it would fire at once or too
      // late.
      if (const auto next = life.next_deadline()) {
        EXPECT_GT(*next, now) << "a deadline passed without its step";
      }
    } else if (verb == "cancel") {
      words >> id;
      carry_out(life.cancelled(id));
    } else if (verb == "exit") {
      carry_out(life.exiting());
    } else if (verb == "appears") {
      std::string name;
      std::getline(words >> std::ws, name);
      // Goes straight into the set without claim(), as another program would, so a file can appear
      // under the very name a running download is to get.
      folder.files.insert(name);
    } else if (verb == "folder") {
      folder.usable = false;
    } else if (verb == "renames") {
      folder.renames_fail = true;
    } else {
      // A mistyped verb fails the test instead of being skipped, which could leave a case passing
      // without its step.
      ADD_FAILURE() << "unknown step " << line;
    }
  }
};

// Comparing one text with a line per action checks order and number together, and a failure prints
// both logs whole.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

TEST(DownloadLife, RunsEachDownloadFromItsStartToAWholeFileOrNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // in the folder before
    std::vector<std::string> steps;
    std::vector<std::string> actions;
    // Listed in the byte order of Folder::files, partial files included.
    std::vector<std::string> after;  // in the folder after
  };
  const Case cases[] = {
      {"saved whole under the suggested name",
       {},
       {"start 1", "dest 1 report.txt", "respond 1 100", "finish 1 100"},
       {"save 1 report.txt", "take 1 report.txt", "tell 1 saved report.txt", "release 1 report.txt"},
       {"report.txt"}},
      {"the suggested name made safe",
       {},
       {"start 1", "dest 1 ../../CON.txt", "finish 1 5"},
       {"save 1 _CON.txt", "take 1 _CON.txt", "tell 1 saved _CON.txt", "release 1 _CON.txt"},
       {"_CON.txt"}},
      {"a name a file has, in any case, is not given out",
       {"Report.txt"},
       {"start 1", "dest 1 report.txt", "finish 1 5"},
       {"save 1 report (1).txt", "take 1 report (1).txt", "tell 1 saved report (1).txt", "release 1 report (1).txt"},
       {"Report.txt", "report (1).txt"}},
      {"two downloads of one name running together get two names",
       {},
       {"start 1", "start 2", "dest 1 a.txt", "dest 2 A.txt", "finish 2 5", "finish 1 5"},
       {"save 1 a.txt", "save 2 A (1).txt", "take 2 A (1).txt", "tell 2 saved A (1).txt", "release 2 A (1).txt",
        "take 1 a.txt", "tell 1 saved a.txt", "release 1 a.txt"},
       {"A (1).txt", "a.txt"}},
      {"a file of the final name made meanwhile is kept: the next free name",
       {},
       {"start 1", "dest 1 r.txt", "appears r.txt", "appears r (1).txt", "finish 1 5"},
       {"save 1 r.txt", "take 1 r.txt", "take 1 r (1).txt", "take 1 r (2).txt", "tell 1 saved r (2).txt", "release 1 r.txt"},
       {"r (1).txt", "r (2).txt", "r.txt"}},
      {"stepping past a name made meanwhile skips names given to others",
       {},
       {"start 1", "dest 1 r.txt", "start 2", "dest 2 r.txt", "appears r.txt", "finish 1 5"},
       {"save 1 r.txt", "save 2 r (1).txt", "take 1 r.txt", "take 1 r (2).txt", "tell 1 saved r (2).txt",
        "release 1 r.txt"},
       {"r (1).txt.part", "r (2).txt", "r.txt"}},
      {"fewer bytes than announced: nothing kept, never told saved",
       {},
       {"start 1", "dest 1 big.bin", "respond 1 100000", "finish 1 20000"},
       {"save 1 big.bin", "drop 1", "tell 1 cut-short big.bin", "release 1 big.bin"},
       {}},
      {"a file that holds less than arrived: nothing kept",
       {},
       {"start 1", "dest 1 big.bin", "finish 1 100 on-disk 40"},
       {"save 1 big.bin", "drop 1", "tell 1 cut-short big.bin", "release 1 big.bin"},
       {}},
      {"a failed download's name is free again",
       {},
       {"start 1", "dest 1 r.txt", "fail 1", "start 2", "dest 2 r.txt", "finish 2 3"},
       {"save 1 r.txt", "drop 1", "tell 1 failed r.txt", "release 1 r.txt", "save 2 r.txt", "take 2 r.txt",
        "tell 2 saved r.txt", "release 2 r.txt"},
       {"r.txt"}},
      {"cancelled by the user: nothing kept or told, the name free",
       {},
       {"start 1", "dest 1 r.txt", "cancel 1", "start 2", "dest 2 r.txt"},
       {"save 1 r.txt", "drop 1", "release 1 r.txt", "save 2 r.txt"},
       {"r.txt.part"}},
      {"under way when the shell ends: dropped, nothing told",
       {},
       {"start 1", "dest 1 a.txt", "start 2", "dest 2 b.txt", "exit"},
       {"save 1 a.txt", "save 2 b.txt", "drop 1", "release 1 a.txt", "drop 2", "release 2 b.txt"},
       {}},
      {"a folder that cannot be used is told",
       {},
       {"start 1", "folder unusable", "dest 1 r.txt"},
       {"refuse 1", "tell 1 folder-unusable r.txt"},
       {}},
      {"taking the name fails: nothing kept",
       {},
       {"start 1", "dest 1 r.txt", "renames fail", "finish 1 3"},
       {"save 1 r.txt", "take 1 r.txt", "drop 1", "tell 1 failed r.txt", "release 1 r.txt"},
       {}},
      {"a failure after the end is nothing",
       {},
       {"start 1", "dest 1 r.txt", "finish 1 3", "fail 1", "finish 1 3"},
       {"save 1 r.txt", "take 1 r.txt", "tell 1 saved r.txt", "release 1 r.txt"},
       {"r.txt"}},
      {"refused without input: nothing told",
       {},
       {"start 1 foreign", "dest 1 r.txt"},
       {"refuse 1"},
       {}},
      {"refused after a click: told once per click",
       {},
       {"start 1 foreign input 7", "start 2 foreign input 7", "start 3 foreign input 8"},
       {"refuse 1", "tell 1 refused x", "refuse 2", "refuse 3", "tell 3 refused x"},
       {}},
      {"failed before the server answered: named from its address",
       {},
       {"start 1 from http://127.0.0.1:8788/files/q3%20report.csv", "fail 1"},
       {"drop 1", "tell 1 failed q3 report.csv"},
       {}},
      {"a whole file another program holds a moment is saved once let go",
       {},
       {"start 1", "dest 1 r.txt", "hold r.txt.part", "finish 1 5", "wait 500", "wait 500", "let-go r.txt.part",
        "wait 500"},
       {"save 1 r.txt", "take 1 r.txt", "take 1 r.txt", "take 1 r.txt", "take 1 r.txt", "tell 1 saved r.txt",
        "release 1 r.txt"},
       {"r.txt"}},
      {"held past the bound: kept whole beside its name, and told where",
       {},
       {"start 1", "dest 1 r.txt", "hold r.txt.part", "finish 1 5", "wait 9999", "wait 500"},
       {"save 1 r.txt", "take 1 r.txt", "take 1 r.txt", "take 1 r.txt", "keep 1 r.txt", "tell 1 kept-aside r.txt",
        "release 1 r.txt"},
       {"r.txt.part"}},
      {"held when the shell ends: kept whole, nothing told",
       {},
       {"start 1", "dest 1 r.txt", "hold r.txt.part", "finish 1 5", "exit"},
       {"save 1 r.txt", "take 1 r.txt", "keep 1 r.txt", "release 1 r.txt"},
       {"r.txt.part"}},
      {"an interruption the web view resumes by itself is waited for",
       {},
       {"start 1", "dest 1 r.txt", "interrupt 1 resumable", "wait 29999", "resume 1", "wait 5000", "finish 1 5"},
       {"save 1 r.txt", "take 1 r.txt", "tell 1 saved r.txt", "release 1 r.txt"},
       {"r.txt"}},
      {"one that never resumes fails once its time is up",
       {},
       {"start 1", "dest 1 r.txt", "interrupt 1 resumable", "interrupt 1 resumable", "wait 29999", "wait 1"},
       {"save 1 r.txt", "drop 1", "tell 1 failed r.txt", "release 1 r.txt"},
       {}},
      {"any other interruption fails at once",
       {},
       {"start 1", "dest 1 r.txt", "interrupt 1"},
       {"save 1 r.txt", "drop 1", "tell 1 failed r.txt", "release 1 r.txt"},
       {}},
      {"the web view's numbered suggestions are numbered by the shell",
       {"report.txt"},
       {"start 1", "start 2", "dest-numbering 1 report (1).txt", "dest-numbering 2 report (1).txt"},
       {"save 1 report (1).txt", "save 2 report (2).txt"},
       {"report (1).txt.part", "report (2).txt.part", "report.txt"}},
      {"a name numbered by its server is kept where its plain name is free",
       {},
       {"start 1", "dest-numbering 1 scan (3).pdf", "finish 1 5"},
       {"save 1 scan (3).pdf", "take 1 scan (3).pdf", "tell 1 saved scan (3).pdf", "release 1 scan (3).pdf"},
       {"scan (3).pdf"}},
  };
  for (const Case& c : cases) {
    // A fresh life and folder for each case, so ids and names can be used again from one case to
    // the next.
    Driver driver;
    driver.folder.files.insert(c.files.begin(), c.files.end());
    for (const auto& step : c.steps) driver.step(step);
    EXPECT_EQ(joined(driver.log), joined(c.actions)) << c.what;
    EXPECT_EQ(std::vector<std::string>(driver.folder.files.begin(), driver.folder.files.end()), c.after) << c.what;
    // Looks for cases that expect no partial file at the end. In those every download is over, so
    // the life must have given back all names; a leftover would block that name for later
    // downloads. Cases that end with a partial are passed over, because a download still under way
    // rightly holds its name.
    if (c.after.end() == std::find_if(c.after.begin(), c.after.end(), [](const std::string& file) {
          return file.ends_with(".part");
        })) {
      EXPECT_TRUE(driver.life.names_given().empty()) << c.what;
    }
  }
}

TEST(DownloadLife, GivesUpWhenEveryNumberedNameIsTaken) {
  Driver driver;
  driver.step("start 1");
  // Calls the life directly with a claim that always says Taken, which spares filling a folder
  // with thousands of files. The search must come to an end and be told as a failure.
  driver.carry_out(driver.life.destination(1, "r.txt", true, [](const std::string&) { return Claim::Taken; }));
  EXPECT_EQ(joined(driver.log), "refuse 1\ntell 1 failed r.txt\n");
  // Giving up also ends the download, so nothing is left waiting for a finish.
  EXPECT_FALSE(driver.life.running(1));
  // The number goes before the extension. It is written out here so that a changed limit shows.
  EXPECT_EQ(numbered_download_name("r.txt", kMaxDownloadNumber), "r (9999).txt");
  EXPECT_EQ(numbered_download_name("archive", 2), "archive (2)");
  // A leading dot does not begin an extension, so the number goes at the end and the name still
  // starts with ".bashrc".
  EXPECT_EQ(numbered_download_name(".bashrc", 1), ".bashrc (1)");
}

}  // namespace
}  // namespace quelmar::pages
