// Build-time tool: writes a zip archive of a file tree or of a repository's
// tracked files, reproducibly (sorted entries, fixed time stamps), and only
// rewrites the archive when its bytes change.
//
//   lumivaro-make-zip --out FILE --prefix DIR/ --tree ROOT [--exclude REL]...
//   lumivaro-make-zip --out FILE --prefix DIR/ --git ROOT
//
// --git takes the files `git ls-files` reports; outside a git checkout it falls
// back to the tree without the folders that are never tracked.

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

#include "file_util.h"

namespace fs = std::filesystem;
using lumivaro::tools::read_file;

namespace {

// 2026-10-17 12:00:00 in MS-DOS form: archives built from the same files are
// byte for byte the same whenever they are built.
constexpr std::uint16_t kDosTime = (12 << 11);
constexpr std::uint16_t kDosDate = ((2026 - 1980) << 9) | (10 << 5) | 17;

struct Member {
  std::string name;
  std::uint32_t crc, compressed_size, size, offset;
  std::uint16_t method;
  std::uint32_t mode;
};

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xffff));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

std::string deflate_raw(const std::vector<std::uint8_t>& data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2 failed");
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string build_zip(const fs::path& root, const std::string& prefix, const std::vector<std::string>& files) {
  std::string zip;
  std::vector<Member> members;
  for (const std::string& rel : files) {
    const fs::path file = root / rel;
    std::error_code ec;
    // A tracked file deleted from the working tree is simply not there.
    if (!fs::is_regular_file(file, ec)) continue;
    const std::vector<std::uint8_t> data = read_file(file);
    if (data.size() > 0xfffffffeu) throw std::runtime_error(rel + " is too large for a zip archive");
    struct stat st{};
    const bool executable = ::stat(file.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);

    Member m;
    m.name = prefix + rel;
    m.crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    m.size = static_cast<std::uint32_t>(data.size());
    m.offset = static_cast<std::uint32_t>(zip.size());
    m.mode = executable ? 0100755 : 0100644;
    std::string body = deflate_raw(data);
    if (body.size() >= data.size()) {
      body.assign(data.begin(), data.end());
      m.method = 0;
    } else {
      m.method = 8;
    }
    m.compressed_size = static_cast<std::uint32_t>(body.size());

    put32(zip, 0x04034b50);
    put16(zip, 20);         // version needed
    put16(zip, 1u << 11);   // names are UTF-8
    put16(zip, m.method);
    put16(zip, kDosTime);
    put16(zip, kDosDate);
    put32(zip, m.crc);
    put32(zip, m.compressed_size);
    put32(zip, m.size);
    put16(zip, static_cast<std::uint16_t>(m.name.size()));
    put16(zip, 0);
    zip += m.name;
    zip += body;
    if (zip.size() > 0xfffffffeu) throw std::runtime_error("archive too large");
    members.push_back(std::move(m));
  }
  const std::uint32_t directory_offset = static_cast<std::uint32_t>(zip.size());
  for (const Member& m : members) {
    put32(zip, 0x02014b50);
    put16(zip, (3u << 8) | 20);  // made by Unix, so the file modes below count
    put16(zip, 20);
    put16(zip, 1u << 11);
    put16(zip, m.method);
    put16(zip, kDosTime);
    put16(zip, kDosDate);
    put32(zip, m.crc);
    put32(zip, m.compressed_size);
    put32(zip, m.size);
    put16(zip, static_cast<std::uint16_t>(m.name.size()));
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 0);
    put32(zip, m.mode << 16);
    put32(zip, m.offset);
    zip += m.name;
  }
  const std::uint32_t directory_size = static_cast<std::uint32_t>(zip.size()) - directory_offset;
  put32(zip, 0x06054b50);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, static_cast<std::uint16_t>(members.size()));
  put16(zip, static_cast<std::uint16_t>(members.size()));
  put32(zip, directory_size);
  put32(zip, directory_offset);
  put16(zip, 0);
  if (members.size() > 0xffff) throw std::runtime_error("too many files for a zip archive");
  return zip;
}

bool excluded(const std::string& rel, const std::vector<std::string>& excludes) {
  for (const std::string& ex : excludes) {
    if (rel == ex || rel.starts_with(ex + "/")) return true;
  }
  return false;
}

std::vector<std::string> git_files(const fs::path& root) {
  const std::string command = "git -C '" + root.string() + "' ls-files -z 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::vector<std::string> files;
  if (!pipe) return files;
  std::string current;
  for (int c; (c = std::fgetc(pipe.get())) != EOF;) {
    if (c == '\0') {
      files.push_back(std::move(current));
      current.clear();
    } else {
      current += static_cast<char>(c);
    }
  }
  const int status = ::pclose(pipe.release());
  if (status != 0) files.clear();
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    fs::path out, root;
    std::string prefix;
    bool git = false;
    std::vector<std::string> excludes;
    for (int i = 1; i + 1 < argc; i += 2) {
      const std::string_view key = argv[i];
      if (key == "--out") out = argv[i + 1];
      else if (key == "--prefix") prefix = argv[i + 1];
      else if (key == "--tree") root = argv[i + 1];
      else if (key == "--git") root = argv[i + 1], git = true;
      else if (key == "--exclude") excludes.emplace_back(argv[i + 1]);
      else throw std::runtime_error("unknown option " + std::string(key));
    }
    if (out.empty() || root.empty()) throw std::runtime_error("usage: lumivaro-make-zip --out FILE --prefix DIR/ (--tree ROOT [--exclude REL]... | --git ROOT)");

    std::vector<std::string> files;
    if (git) files = git_files(root);
    if (files.empty()) {
      if (git) excludes.insert(excludes.end(), {".git", "build", "node_modules", "public/vendor", "public/downloads", ".cache"});
      for (std::string& rel : lumivaro::tools::list_tree(root)) {
        if (!excluded(rel, excludes)) files.push_back(std::move(rel));
      }
    } else {
      std::erase_if(files, [&](const std::string& rel) { return excluded(rel, excludes); });
    }
    const std::string zip = build_zip(root, prefix, files);
    if (lumivaro::tools::write_if_changed(out, zip))
      std::cout << "lumivaro-make-zip: wrote " << out.filename().string() << " (" << files.size() << " files, "
                << zip.size() << " bytes)\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "lumivaro-make-zip: " << e.what() << "\n";
    return 1;
  }
}
