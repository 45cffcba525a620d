#pragma once
// From a ready payload to the addresses the shell uses.
#include <optional>
#include <string>
#include <string_view>

namespace quelmar {

struct Url;

inline constexpr std::string_view kFallbackAddress = "http://127.0.0.1:8788/";
inline constexpr int kFallbackPort = 8788;

// The "url" string of a JSON object payload, else the fallback address.
std::string announced_address(std::string_view payload);

// "http://127.0.0.1:" + port + "/", the port being the announced URL's (8788
// when it has none or the scheme's default). Nothing when the announced
// address is not an absolute URL.
std::optional<std::string> base_address(std::string_view announced);
// The same for an announced address already parsed.
std::string base_address(const Url& announced);

// Runs the hand-over's parsing once on a made-up payload and drops the
// result. The first parse in a process pays for its code being paged in and
// its library calls being bound (150 to 200 µs); the watcher does this while
// the engine starts rather than after it has announced itself.
void rehearse_hand_over();

}  // namespace quelmar
