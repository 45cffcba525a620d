#include "options.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace demo {

namespace {

// A plain decimal number within [0, max]; nothing else is accepted.
std::uint64_t parse_number(const char* name, std::string_view text, std::uint64_t max) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > max)
        throw std::invalid_argument(std::string(name) + " must be a number from 0 to " + std::to_string(max) +
                                    ", not \"" + std::string(text) + "\"");
    return value;
}

}  // namespace

Options options_from_environment() {
    Options options;
    if (const char* port = std::getenv("QUELMAR_DEMO_PORT"))
        options.port = static_cast<std::uint16_t>(parse_number("QUELMAR_DEMO_PORT", port, 65535));
    if (const char* log = std::getenv("QUELMAR_DEMO_LOG")) options.log_path = log;
    if (const char* delay = std::getenv("QUELMAR_DEMO_DELAY_MS"))
        // An hour is far beyond any wait the shell makes; larger is a typo.
        options.ready_delay = std::chrono::milliseconds(parse_number("QUELMAR_DEMO_DELAY_MS", delay, 3'600'000));
    return options;
}

}  // namespace demo
