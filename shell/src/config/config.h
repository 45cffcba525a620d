#pragma once
// The built-in configuration: one constant record, generated at build time
// from the configuration source in shell/ and the files of the frontend folder.
#include <cstdint>
#include <span>
#include <string_view>

namespace quelmar {

struct Version {
  int major;
  int minor;
  int patch;
  std::string_view text;
};

// Who the shell is, as its configuration source states it. The toolkits read
// the display name and the identifier; the other fields are kept as data, the
// record complete, though no code reads them.
struct Identity {
  std::string_view display_name;
  Version version;
  std::string_view identifier;
  std::string_view description;
  std::string_view package_name;
  std::string_view authors;
};

struct Asset {
  std::string_view path;  // key, with a leading "/": "/index.html"
  std::string_view mime_type;
  std::span<const std::uint8_t> bytes;
};

// What pages may do in the shell. Every value is the "nothing" of its kind:
// no content-security policy is added to built-in pages, no capability is
// granted to any page, and no page-to-shell channel is installed. Kept as
// data: the toolkits grant pages nothing whatever these say, and the build
// refuses a source that names a capability or a policy.
struct SecuritySettings {
  std::string_view content_security_policy;      // empty: none
  std::string_view dev_content_security_policy;  // empty: none
  bool freeze_prototype;
  bool asset_protocol;
  std::span<const std::string_view> capabilities;  // empty
};

struct Config {
  Identity identity;
  std::span<const Asset> assets;
  // The application icon (PNG) for windows that set none of their own; empty
  // when the build had none.
  std::span<const std::uint8_t> window_icon_png;
  SecuritySettings security;
};

// Defined in the generated source.
const Config& builtin_config();

}  // namespace quelmar
