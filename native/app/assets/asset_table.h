#pragma once
// The table of front-end files carried inside the executable, and the rules
// by which a request from the web view finds its file.
//
// The table is generated at build time (tools/pack_assets.cpp): one entry per
// file of public/, each file stored as a Brotli stream, identical files sharing
// one stream, entries sorted by path so that lookups are binary searches. The
// code here does not depend on the window toolkit, so it is tested on its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumivaro::app {

// Four machine words per file: where the path is, how long it is, where the
// compressed bytes are and how many there are.
struct AssetEntry {
  const char* path;  // location below public/ with a leading "/", e.g. "/index.html"
  std::size_t path_size;
  const std::uint8_t* brotli;
  std::size_t brotli_size;

  std::string_view path_view() const { return {path, path_size}; }
};

// Entries in ascending byte order of their paths.
using AssetTable = std::span<const AssetEntry>;

// The entry stored under exactly `path` ("/style.css"), or nullptr.
const AssetEntry* find_exact(AssetTable table, std::string_view path);

// The entry that answers a request for `request_path`, or nullptr when even
// the index page is missing. Only the URL's path counts: a query or fragment
// is ignored and percent escapes are decoded. After the leading "/" is
// dropped, an empty path means "index.html"; otherwise the path itself, the
// path with ".html" appended and the path followed by "/index.html" are tried,
// and every other request receives "index.html".
const AssetEntry* resolve_request(AssetTable table, std::string_view request_path);

// The file's original bytes, or nothing when the stored stream is damaged.
std::optional<std::vector<std::uint8_t>> decompress(const AssetEntry& entry);

// The media type a file is served with, chosen by its name's extension.
std::string_view media_type(std::string_view path);

// Whether the table holds "/index.html", without which nothing can be served.
bool has_index(AssetTable table);

}  // namespace lumivaro::app
