// The host's asset table: request lookup, the embedded copy of public/, shared
// streams for identical files, and media types.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "asset_table.h"
#include "embedded_assets.h"

namespace fs = std::filesystem;
using lumivaro::app::AssetEntry;
using lumivaro::app::AssetTable;

namespace {

const fs::path kPublic = LUMIVARO_TEST_PUBLIC_DIR;
const fs::path kFixtures = LUMIVARO_TEST_FIXTURES_DIR;

std::vector<std::uint8_t> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string path_of(const AssetEntry* entry) { return entry ? std::string(entry->path_view()) : "(not found)"; }

// Lookup only looks at paths; the contents do not matter here.
AssetEntry fake(const char* path) { return {path, std::char_traits<char>::length(path), nullptr, 0}; }

}  // namespace

// The table of request paths the static server for `make serve` is checked
// against too, so that the two answer every request with the same file.
TEST(AssetLookup, AnswersTheSharedTableOfRequestPaths) {
  std::ifstream in(kFixtures / "url-paths.json");
  ASSERT_TRUE(in) << kFixtures / "url-paths.json";
  const nlohmann::json table_file = nlohmann::json::parse(in);

  std::vector<std::string> paths;
  // Built with append: GCC 12 warns falsely about "/" + std::string (-Wrestrict).
  const auto rooted = [](const nlohmann::json& name) { return std::string("/").append(name.get<std::string>()); };
  for (const auto& file : table_file.at("files")) paths.push_back(rooted(file));
  std::sort(paths.begin(), paths.end());  // byte order, as the generator emits them
  std::vector<AssetEntry> entries;
  for (const std::string& path : paths) entries.push_back(fake(path.c_str()));
  const AssetTable table(entries);

  ASSERT_FALSE(table_file.at("cases").empty());
  for (const auto& c : table_file.at("cases")) {
    const auto request = c.at(0).get<std::string>();
    EXPECT_EQ(path_of(lumivaro::app::resolve_request(table, request)), rooted(c.at(1)))
        << "request \"" << request << "\": " << c.at(2).get<std::string>();
  }
}

TEST(AssetLookup, FailsOnlyWithoutAnIndexPage) {
  const AssetEntry entries[] = {fake("/app.js"), fake("/style.css")};
  const AssetTable table(entries);
  EXPECT_EQ(path_of(lumivaro::app::resolve_request(table, "/app.js")), "/app.js");
  EXPECT_EQ(lumivaro::app::resolve_request(table, "/"), nullptr);
  EXPECT_EQ(lumivaro::app::resolve_request(table, "/missing"), nullptr);
  EXPECT_FALSE(lumivaro::app::has_index(table));
  EXPECT_EQ(lumivaro::app::resolve_request(AssetTable{}, "/"), nullptr);
}

TEST(AssetLookup, AnswersThePageRequestsFromTheEmbeddedTable) {
  const AssetTable table = lumivaro::app::embedded_assets();
  EXPECT_EQ(path_of(lumivaro::app::resolve_request(table, "/")), "/index.html");
  EXPECT_EQ(path_of(lumivaro::app::resolve_request(table, "")), "/index.html");
  EXPECT_EQ(path_of(lumivaro::app::resolve_request(table, "/app.js?v=20261017-piano")), "/app.js");
  EXPECT_EQ(path_of(lumivaro::app::resolve_request(table, "/style.css?v=20261017-piano")), "/style.css");
  EXPECT_EQ(path_of(lumivaro::app::resolve_request(table, "/downloads/Lumivaro-0.3.0-alpha.1-setup.exe")),
            "/index.html");
}

// The table must be a faithful copy of the folder: every file, nothing else,
// byte for byte, under its own path. The one exception is the Debian package
// (make deb), which a web server offers from the folder but the host, which
// it contains, does not carry.
TEST(EmbeddedAssets, HoldEveryFileOfPublicByteForByte) {
  const AssetTable table = lumivaro::app::embedded_assets();
  ASSERT_TRUE(fs::is_directory(kPublic)) << kPublic;
  EXPECT_TRUE(std::adjacent_find(table.begin(), table.end(), [](const AssetEntry& a, const AssetEntry& b) {
                return !(a.path_view() < b.path_view());
              }) == table.end())
      << "entries must be strictly sorted for binary search";

  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(kPublic)) {
    if (!item.is_regular_file()) continue;
    std::string path = "/";
    path += item.path().lexically_relative(kPublic).generic_string();
    if (path.starts_with("/downloads/") && path.ends_with(".deb")) {
      EXPECT_EQ(lumivaro::app::find_exact(table, path), nullptr) << path;
      continue;
    }
    ++files;
    const AssetEntry* entry = lumivaro::app::resolve_request(table, path);
    ASSERT_EQ(path_of(entry), path);
    const auto bytes = lumivaro::app::decompress(*entry);
    ASSERT_TRUE(bytes.has_value()) << path;
    EXPECT_TRUE(*bytes == read_file(item.path())) << path << " differs from its source";
  }
  EXPECT_EQ(table.size(), files) << "the table holds files that public/ no longer has, or misses some";

  // The files the page, its help dialog and its download dialog name.
  for (const char* path : {"/index.html", "/style.css", "/app.js", "/icon.svg", "/.htaccess", "/README.md", "/QA.md",
                           "/vendor/licenses/libopenmpt.txt", "/vendor/licenses/basic-pitch.txt",
                           "/vendor/licenses/abc-engraver.txt", "/vendor/licenses/Apache-2.0.txt",
                           "/vendor/licenses/runtime-packages.json", "/vendor/basic-pitch-model/model.json",
                           "/vendor/basic-pitch-model/group1-shard1of1.bin",
                           LUMIVARO_TEST_COMPLETE_ZIP, LUMIVARO_TEST_SOURCE_ZIP}) {
    EXPECT_NE(lumivaro::app::find_exact(table, path), nullptr) << path;
  }
}

TEST(EmbeddedAssets, StoreIdenticalLicenceTextsOnce) {
  const AssetTable table = lumivaro::app::embedded_assets();
  const AssetEntry* basic_pitch = lumivaro::app::find_exact(table, "/vendor/licenses/basic-pitch.txt");
  const AssetEntry* apache = lumivaro::app::find_exact(table, "/vendor/licenses/Apache-2.0.txt");
  ASSERT_NE(basic_pitch, nullptr);
  ASSERT_NE(apache, nullptr);
  EXPECT_EQ(basic_pitch->brotli, apache->brotli);
  EXPECT_EQ(basic_pitch->brotli_size, apache->brotli_size);
  const auto a = lumivaro::app::decompress(*basic_pitch);
  const auto b = lumivaro::app::decompress(*apache);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(std::string(a->begin(), a->end()).find("Apache License"), std::string::npos);
}

TEST(EmbeddedAssets, DamagedStreamsAreReportedNotServed) {
  const AssetEntry* index = lumivaro::app::find_exact(lumivaro::app::embedded_assets(), "/index.html");
  ASSERT_NE(index, nullptr);
  AssetEntry truncated = *index;
  truncated.brotli_size /= 2;
  EXPECT_FALSE(lumivaro::app::decompress(truncated).has_value());
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(lumivaro::app::decompress({"/x", 2, garbage, sizeof garbage}).has_value());
}

TEST(AssetMediaTypes, FollowTheExtension) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/vendor/basic-pitch/basic-pitch.js", "text/javascript; charset=utf-8"},
      {"/vendor/basic-pitch/tfjs-backend-wasm.wasm", "application/wasm"},
      {"/vendor/basic-pitch-model/model.json", "application/json"},
      {"/vendor/basic-pitch-model/group1-shard1of1.bin", "application/octet-stream"},
      {"/icon.svg", "image/svg+xml"},
      {"/README.md", "text/markdown; charset=utf-8"},
      {"/vendor/licenses/Apache-2.0.txt", "text/plain; charset=utf-8"},
      {"/downloads/Lumivaro-0.1.0-alpha.2-complete.zip", "application/zip"},
      {"/.htaccess", "text/plain; charset=utf-8"},
      {"/LOUD.JS", "text/javascript; charset=utf-8"},
      {"/LICENSE", "application/octet-stream"},
      {"/v1.2/LICENSE", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(lumivaro::app::media_type(c.path), c.type) << c.path;
}
