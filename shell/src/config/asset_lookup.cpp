/*
 * Maps a request path to an entry of the asset table. The path is trimmed and decoded into a name,
 * from which up to four keys are tried in order by a linear, case-sensitive search. The result
 * points into the caller's table, so it lives only as long as that does.
 */
#include "config/asset_lookup.h"

#include <array>

namespace quelmar {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const Asset* find(std::span<const Asset> assets, std::string_view key) {
  for (const Asset& asset : assets) {
    if (asset.path == key) return &asset;
  }
  return nullptr;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in "a%4" the "%" is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, a "/". Decoded bytes are not scanned again, so "%2541"
        // becomes "%41".
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

const Asset* lookup_asset(std::span<const Asset> assets, std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string name = percent_decode(path);
  if (name.starts_with('/')) name.erase(0, 1);
  if (name.empty()) name = "index.html";

  // Table keys carry a leading "/".
  const std::string key = "/" + name;
  // "/docs/" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html"; the order
  // decides which wins when several exist.
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html",
                                                 std::string("/index.html")};
  for (const std::string& candidate : candidates) {
    if (const Asset* asset = find(assets, candidate)) return asset;
  }
  return nullptr;
}

}  // namespace quelmar
