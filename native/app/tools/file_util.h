#pragma once
// Small file helpers shared by the build-time tools. Outputs are rewritten only
// when their bytes change, so an unchanged result keeps its time stamp and
// nothing downstream is rebuilt.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumivaro::tools {

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool write_if_changed(const std::filesystem::path& file, std::string_view bytes) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    const std::vector<std::uint8_t> old = read_file(file);
    if (old.size() == bytes.size() && std::equal(old.begin(), old.end(), bytes.begin(), [](std::uint8_t a, char b) {
          return a == static_cast<std::uint8_t>(b);
        }))
      return false;
  }
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  // Write beside the target and rename, so a reader never sees half a file.
  const std::filesystem::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, file);
  return true;
}

inline std::uint64_t fnv1a64(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// Regular files below `root` (symbolic links followed), as paths relative to
// it with "/" separators, in byte order.
inline std::vector<std::string> list_tree(const std::filesystem::path& root) {
  std::vector<std::string> files;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::follow_directory_symlink);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) files.push_back(it->path().lexically_relative(root).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace lumivaro::tools
