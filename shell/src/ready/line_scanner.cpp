// Lines are never buffered: each piece is validated and compared against the
// marker as it arrives. Only a line that still agrees with the marker keeps
// its bytes after the marker, and those are bounded.
#include "ready/line_scanner.h"

#include <algorithm>
#include <cstring>

namespace quelmar {

bool ReadyLineScanner::feed(std::string_view bytes) {
  if (stopped_) return false;
  // Fast path: one UTF-8 pass over the whole piece. An LF is ASCII, so it
  // fails any sequence it interrupts: the piece checks as valid exactly when
  // every line in it does, and the state left at its end is that of its last,
  // unfinished line. Lines then only need the marker comparison. A piece that
  // fails is scanned line by line below, which finds where reading stops.
  Utf8Validator whole = utf8_;
  if (whole.feed(bytes)) {
    while (!bytes.empty()) {
      const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
      if (lf == nullptr) {
        take_marker_bytes(bytes);
        break;
      }
      const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data());
      // A whole line in this piece that does not start like the marker
      // leaves nothing to keep or reset: the common case, kept short.
      if (line_length_ != 0 || (length != 0 && bytes[0] == kReadyMarker[0])) {
        take_marker_bytes(bytes.substr(0, length));
        utf8_.reset();
        end_line(true);
      }
      bytes.remove_prefix(length + 1);
    }
    utf8_ = whole;
    return true;
  }
  while (!bytes.empty()) {
    const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
    if (lf == nullptr) {
      take_line_bytes(bytes);
      return true;
    }
    const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data());
    take_line_bytes(bytes.substr(0, length));
    if (!end_line(true)) return false;
    bytes.remove_prefix(length + 1);
  }
  return true;
}

bool ReadyLineScanner::finish() {
  if (stopped_) return false;
  if (line_length_ == 0) return true;
  return end_line(false);
}

void ReadyLineScanner::take_line_bytes(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!utf8_.feed(bytes)) {
    // This line will not be delivered; let go of what it kept.
    may_be_ready_ = false;
    payload_.clear();
  }
  take_marker_bytes(bytes);
}

void ReadyLineScanner::take_marker_bytes(std::string_view bytes) {
  if (bytes.empty()) return;
  const std::size_t start = line_length_;
  line_length_ += bytes.size();
  if (!may_be_ready_) return;

  if (start < kReadyMarker.size()) {
    const std::size_t count = std::min(kReadyMarker.size() - start, bytes.size());
    if (bytes.substr(0, count) != kReadyMarker.substr(start, count)) {
      may_be_ready_ = false;
      return;
    }
    bytes.remove_prefix(count);
  }
  if (oversize_ || bytes.empty()) return;
  // One byte more than the limit is kept: it may be the CR of a CR LF.
  if (payload_.size() + bytes.size() > kMaxReadyPayload + 1) {
    oversize_ = true;
    payload_.clear();
    payload_.shrink_to_fit();
    return;
  }
  payload_.append(bytes);
}

bool ReadyLineScanner::end_line(bool had_lf) {
  const bool valid = utf8_.complete();
  const bool ready = valid && may_be_ready_ && line_length_ >= kReadyMarker.size();
  std::string payload;
  if (ready) {
    if (had_lf && payload_.ends_with('\r')) payload_.pop_back();
    if (!oversize_ && payload_.size() <= kMaxReadyPayload) payload = std::move(payload_);
  }

  line_length_ = 0;
  may_be_ready_ = true;
  oversize_ = false;
  payload_.clear();
  utf8_.reset();
  if (!valid) {
    stopped_ = true;
    return false;
  }
  if (ready && sink_) sink_(std::move(payload));
  return true;
}

}  // namespace quelmar
