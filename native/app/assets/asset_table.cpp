#include "asset_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <brotli/decode.h>

namespace lumivaro::app {
namespace {

constexpr std::string_view kIndex = "/index.html";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; a "%" that does not start a valid escape stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_digit(s[i + 1]);
      const int lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Whether a decoded path (without its leading "/") may name a file: no NUL,
// no "." or ".." segment and no empty segment except after a final "/".
bool plain_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

const AssetEntry* find_exact(AssetTable table, std::string_view path) {
  const auto it = std::lower_bound(table.begin(), table.end(), path,
                                   [](const AssetEntry& e, std::string_view p) { return e.path_view() < p; });
  if (it == table.end() || it->path_view() != path) return nullptr;
  return &*it;
}

bool has_index(AssetTable table) { return find_exact(table, kIndex) != nullptr; }

const AssetEntry* resolve_request(AssetTable table, std::string_view request_path) {
  // The page asks for "style.css?v=..." so that a browser refetches after a
  // release; the file behind it is the same one.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  std::string path = percent_decode(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) return find_exact(table, kIndex);

  if (plain_path(path)) {
    const std::vector<std::string> candidates =
        path.back() == '/' ? std::vector<std::string>{"/" + path + "index.html"}
                           : std::vector<std::string>{"/" + path, "/" + path + ".html", "/" + path + "/index.html"};
    for (const std::string& candidate : candidates) {
      if (const AssetEntry* entry = find_exact(table, candidate)) return entry;
    }
  }
  // Unknown paths, such as download links to files this build does not carry,
  // get the page instead of an error.
  return find_exact(table, kIndex);
}

std::optional<std::vector<std::uint8_t>> decompress(const AssetEntry& entry) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t available_in = entry.brotli_size;
  const std::uint8_t* next_in = entry.brotli;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<std::uint8_t, 1 << 16> chunk{};
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
  }
  const bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!complete) return std::nullopt;
  return out;
}

std::string_view media_type(std::string_view path) {
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  // The web-server settings file has no extension of its own but is text.
  if (name == ".htaccess") return "text/plain; charset=utf-8";
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"wasm", "application/wasm"},
      {"bin", "application/octet-stream"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"},
      {"xml", "application/xml"},
      {"musicxml", "application/vnd.recordare.musicxml+xml"},
      {"zip", "application/zip"},
      {"wav", "audio/wav"},
      {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},
      {"mid", "audio/midi"},
      {"midi", "audio/midi"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  };
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return type;
  }
  return "application/octet-stream";
}

}  // namespace lumivaro::app
