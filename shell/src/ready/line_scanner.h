#pragma once
// Frames the engine's standard output into lines and picks out ready lines,
// in constant memory for every line that is not one.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace quelmar {

inline constexpr std::string_view kReadyMarker = "QUELMAR_READY ";

// The longest ready payload kept. A longer one cannot be a sensible
// announcement; it is handed on as an empty payload, so the fallback address
// applies, instead of letting an engine grow the shell without bound.
inline constexpr std::size_t kMaxReadyPayload = 1 << 20;
// Room for a usual payload ({"url":"http://127.0.0.1:8788/"} and then some).
inline constexpr std::size_t kPayloadReserve = 256;

class ReadyLineScanner {
 public:
  using PayloadSink = std::function<void(std::string payload)>;

  // The payload buffer is taken now, on the reading thread: a thread's first
  // allocation can cost a new malloc arena (about 100 µs), which then falls
  // before the first read, not between the ready line and the watcher.
  explicit ReadyLineScanner(PayloadSink sink) : sink_(std::move(sink)) { payload_.reserve(kPayloadReserve); }

  // Lines end at LF; one CR right before the LF is dropped. Returns false
  // when a line is not valid UTF-8 (known once the line has ended): reading
  // must stop there. The scanner then stays stopped and the line is not
  // delivered.
  bool feed(std::string_view bytes);
  // End of stream: a last line without LF still counts. Returns false when
  // that line is not valid UTF-8. Does nothing when no byte of a new line is
  // pending.
  bool finish();

 private:
  bool end_line(bool had_lf);
  void take_line_bytes(std::string_view bytes);    // checks UTF-8, then as below
  void take_marker_bytes(std::string_view bytes);  // bytes already known valid

  PayloadSink sink_;
  Utf8Validator utf8_;
  std::size_t line_length_ = 0;  // bytes of the current line so far
  bool may_be_ready_ = true;     // the line so far agrees with the marker
  bool oversize_ = false;
  bool stopped_ = false;         // an invalid line ended: nothing more is read
  std::string payload_;          // bytes after the marker, for ready lines
};

}  // namespace quelmar
