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
// the index page is missing. The static server for `make serve`
// (scripts/static-server.mjs) follows the same rule, and both are checked
// against one table of cases, tests/fixtures/url-paths.json:
//  1. Only the URL's path counts: a query or fragment is cut off first.
//  2. Percent escapes are decoded byte by byte; a "%" that does not start an
//     escape of two hex digits stays a literal "%", as a browser's URL parser
//     leaves it.
//  3. One leading "/" is dropped; an empty path means "index.html".
//  4. A path ending in "/" names its folder's "index.html"; any other path is
//     tried as it is, with ".html" appended and followed by "/index.html".
//  5. Every other request, and any path that holds a "." or ".." segment, an
//     empty segment or a NUL, receives "index.html". A browser removes dot
//     segments before it asks, so only a hand-made request still has them.
const AssetEntry* resolve_request(AssetTable table, std::string_view request_path);

// The file's original bytes, or nothing when the stored stream is damaged.
std::optional<std::vector<std::uint8_t>> decompress(const AssetEntry& entry);

// The media type a file is served with, chosen by its name's extension.
std::string_view media_type(std::string_view path);

// Whether the table holds "/index.html", without which nothing can be served.
bool has_index(AssetTable table);

}  // namespace lumivaro::app
