#include "toolkit/handover.h"

#include <algorithm>

#include "common/utf8.h"
#include "toolkit/single_instance_limits.h"

namespace quelmar {
namespace {

// Splits at every separator; n separators give n + 1 pieces, empty ones kept.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  // Counted first: a payload of separators alone makes one growth, not dozens.
  pieces.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), separator)) + 1);
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

Handover from_pieces(std::vector<std::string> pieces) {
  Handover handover;
  handover.working_folder = std::move(pieces.front());
  pieces.erase(pieces.begin());  // moves within the one vector, no second one
  handover.args = std::move(pieces);
  return handover;
}

}  // namespace

bool handover_within_limits(std::uint64_t kind, std::string_view payload) {
  if (payload.size() > kHandOverPayloadLimit) return false;
  if (kind == kLegacyHandoverKind) payload = payload.substr(0, payload.find('\0'));
  const char separator = kind == kLegacyHandoverKind ? '|' : '\0';
  return static_cast<std::size_t>(std::count(payload.begin(), payload.end(), separator)) < kHandOverPieceLimit;
}

std::string encode_handover(const Handover& handover) {
  std::string payload = handover.working_folder;
  for (const std::string& arg : handover.args) {
    payload.push_back('\0');
    payload += arg;
  }
  return payload;
}

std::optional<Handover> decode_handover(std::uint64_t kind, std::string_view payload) {
  if (kind == kHandoverKind) {
    // A zero byte never belongs to a multi-byte sequence, so repairing the
    // whole payload first splits it exactly as repairing each piece would.
    return from_pieces(split(to_valid_utf8(payload), '\0'));
  }
  if (kind == kLegacyHandoverKind) {
    payload = payload.substr(0, payload.find('\0'));
    return from_pieces(split(to_valid_utf8(payload), '|'));
  }
  return std::nullopt;
}

}  // namespace quelmar
