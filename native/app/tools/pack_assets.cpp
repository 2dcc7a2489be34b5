// Build-time tool: packs every file below a folder into a C++ asset table.
//
//   lumivaro-pack-assets --root DIR --cpp OUT.cpp --blob OUT.blob --cache DIR --function NAME
//                        [--exclude PATTERN]...
//
// PATTERN is a shell pattern matched against each file's path below DIR
// ("downloads/*.deb"); matching files are left out.
//
// Each file is compressed as one Brotli stream; identical files share one
// stream. The streams are concatenated into OUT.blob, which OUT.cpp pulls into
// the object file with the assembler's .incbin, so even megabytes of data cost
// the compiler nothing. OUT.cpp defines `lumivaro::app::NAME()` returning the
// entries sorted by path. Compressed streams are kept in the cache folder,
// keyed by content, because high-quality Brotli is slow and most files do not
// change between builds.

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <set>
#include <unordered_map>

#include "file_util.h"

namespace fs = std::filesystem;
using lumivaro::tools::fnv1a64;
using lumivaro::tools::read_file;
using lumivaro::tools::write_if_changed;

namespace {

struct Options {
  fs::path root, cpp, blob, cache;
  std::string function;
  std::vector<std::string> exclude;
};

// The best setting for small and medium files; large files would take seconds
// each at the top setting for a few per cent, so they get a faster one.
int quality_for(std::size_t size) { return size <= (1u << 20) ? BROTLI_MAX_QUALITY : 9; }

std::string hex64(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

bool decompresses_to(const std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& expected) {
  std::vector<std::uint8_t> out(expected.size());
  std::size_t size = out.size();
  // One extra byte of room would be needed to notice a longer result, so
  // decode into exactly the expected size and require success.
  if (BrotliDecoderDecompress(stream.size(), stream.data(), &size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS)
    return false;
  return size == expected.size() && out == expected;
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality_for(data.size()), BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, data.size(),
                             data.data(), &size, out.data()))
    throw std::runtime_error("Brotli compression failed");
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> compressed_with_cache(const Options& opt, const std::vector<std::uint8_t>& data,
                                                std::set<fs::path>& used) {
  const fs::path cached = opt.cache / (hex64(fnv1a64(data.data(), data.size())) + "-" + std::to_string(data.size()) +
                                       "-q" + std::to_string(quality_for(data.size())) + ".br");
  used.insert(cached);
  std::error_code ec;
  if (fs::exists(cached, ec)) {
    std::vector<std::uint8_t> stream = read_file(cached);
    // A hash collision or a damaged cache file must never reach the table.
    if (decompresses_to(stream, data)) return stream;
  }
  std::vector<std::uint8_t> stream = compress(data);
  write_if_changed(cached, std::string_view(reinterpret_cast<const char*>(stream.data()), stream.size()));
  return stream;
}

// A C++ string literal for arbitrary bytes: printable ASCII as it is, the rest
// as three-digit octal escapes, which cannot run into a following digit.
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string asm_quoted(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

Options parse(int argc, char** argv) {
  Options opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--root") opt.root = value;
    else if (key == "--cpp") opt.cpp = value;
    else if (key == "--blob") opt.blob = value;
    else if (key == "--cache") opt.cache = value;
    else if (key == "--function") opt.function = value;
    else if (key == "--exclude") opt.exclude.emplace_back(value);
    else throw std::runtime_error("unknown option " + std::string(key));
  }
  if (opt.root.empty() || opt.cpp.empty() || opt.blob.empty() || opt.cache.empty() || opt.function.empty())
    throw std::runtime_error("usage: lumivaro-pack-assets --root DIR --cpp OUT.cpp --blob OUT.blob --cache DIR --function NAME");
  return opt;
}

int pack(const Options& opt) {
  struct Entry {
    std::string path;
    std::size_t offset, size;
  };
  std::vector<Entry> entries;
  std::string blob;
  // Identical files share one stream. The hash only narrows the search; the
  // contents are compared in full.
  struct Stream {
    std::vector<std::uint8_t> content;
    std::size_t offset, size;
  };
  std::vector<Stream> streams;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> streams_by_hash;
  std::set<fs::path> used_cache;
  std::size_t original_bytes = 0;

  fs::create_directories(opt.cache);
  for (const std::string& rel : lumivaro::tools::list_tree(opt.root)) {
    if (std::any_of(opt.exclude.begin(), opt.exclude.end(),
                    [&](const std::string& pattern) { return fnmatch(pattern.c_str(), rel.c_str(), FNM_PATHNAME) == 0; }))
      continue;
    std::vector<std::uint8_t> data = read_file(opt.root / rel);
    original_bytes += data.size();
    std::vector<std::size_t>& same_hash = streams_by_hash[fnv1a64(data.data(), data.size())];
    const Stream* shared = nullptr;
    for (std::size_t i : same_hash) {
      if (streams[i].content == data) shared = &streams[i];
    }
    if (shared == nullptr) {
      const std::vector<std::uint8_t> stream = compressed_with_cache(opt, data, used_cache);
      same_hash.push_back(streams.size());
      streams.push_back({std::move(data), blob.size(), stream.size()});
      blob.append(reinterpret_cast<const char*>(stream.data()), stream.size());
      shared = &streams.back();
    }
    std::string path = "/";
    path += rel;
    entries.push_back({std::move(path), shared->offset, shared->size});
  }
  // list_tree sorts relative paths; with the common "/" prefix the order holds.

  // Drop cache files of contents that no longer exist, so the cache does not
  // grow with every rebuilt archive.
  for (const auto& file : fs::directory_iterator(opt.cache)) {
    if (!used_cache.contains(file.path())) fs::remove(file.path());
  }

  write_if_changed(opt.blob, blob);

  const std::string symbol = "lumivaro_" + opt.function + "_blob";
  std::ostringstream cpp;
  cpp << "// Generated by lumivaro-pack-assets from the files below " << opt.root.generic_string() << ".\n"
      << "// Do not edit. Blob: " << blob.size() << " bytes, fnv1a64 "
      << hex64(fnv1a64(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size())) << ".\n"
      << "#include \"asset_table.h\"\n\n"
      << "__asm__(\n"
      << "    \".pushsection .rodata." << symbol << ",\\\"a\\\",@progbits\\n\"\n"
      << "    \".balign 16\\n\"\n"
      << "    \".globl " << symbol << "\\n\"\n"
      << "    \".hidden " << symbol << "\\n\"\n"
      << "    \".type " << symbol << ", @object\\n\"\n"
      << "    \"" << symbol << ":\\n\"\n"
      << "    \".incbin \\\"" << asm_quoted(asm_quoted(fs::absolute(opt.blob).string())) << "\\\"\\n\"\n"
      << "    \".byte 0\\n\"\n"  // keeps the symbol valid when the blob is empty
      << "    \".size " << symbol << ", . - " << symbol << "\\n\"\n"
      << "    \".popsection\\n\");\n\n"
      << "extern \"C\" const std::uint8_t " << symbol << "[];\n\n"
      << "namespace lumivaro::app {\n";
  if (entries.empty()) {
    cpp << "AssetTable " << opt.function << "() { return {}; }\n";
  } else {
    cpp << "namespace {\nconst AssetEntry kEntries[] = {\n";
    for (const Entry& e : entries) {
      cpp << "    {" << literal(e.path) << ", " << e.path.size() << ", " << symbol << " + " << e.offset << ", "
          << e.size << "},\n";
    }
    cpp << "};\n}  // namespace\n\nAssetTable " << opt.function << "() { return kEntries; }\n";
  }
  cpp << "}  // namespace lumivaro::app\n";
  write_if_changed(opt.cpp, cpp.str());

  std::cout << "lumivaro-pack-assets: " << entries.size() << " files (" << streams.size()
            << " distinct), " << original_bytes << " bytes packed into " << blob.size() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return pack(parse(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "lumivaro-pack-assets: " << e.what() << "\n";
    return 1;
  }
}
