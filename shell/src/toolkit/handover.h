#pragma once
// The hand-over payload a second start sends to the running instance.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar {

inline constexpr std::uint64_t kHandoverKind = 1543;        // zero-separated
inline constexpr std::uint64_t kLegacyHandoverKind = 1542;  // "|"-separated

struct Handover {
  std::string working_folder;
  std::vector<std::string> args;
};

// The working folder, then for each argument a zero byte and the argument.
std::string encode_handover(const Handover& handover);

// Whether a payload is within the hand-over's limits (size and pieces,
// toolkit/single_instance_limits.h), found without decoding it. A receiver
// refuses one that is not, unread.
bool handover_within_limits(std::uint64_t kind, std::string_view payload);

// Decodes a payload of the given kind; invalid UTF-8 becomes U+FFFD. Kind
// 1542 is read up to its first zero byte and split at "|". Nothing for any
// other kind.
std::optional<Handover> decode_handover(std::uint64_t kind, std::string_view payload);

}  // namespace quelmar
