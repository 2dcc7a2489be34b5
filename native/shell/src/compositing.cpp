#include "lumivaro/shell/compositing.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace lumivaro::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string trimmed_lower(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return lower(text.substr(first, last - first + 1));
}

// Mesa's and WebKit's reading of a yes/no variable: set and not one of the
// "no" words counts as yes.
bool switched_on(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string v = trimmed_lower(*value);
  return !(v.empty() || v == "0" || v == "no" || v == "false" || v == "off");
}

std::optional<bool> override_value(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string v = trimmed_lower(*value);
  if (v == "on" || v == "1" || v == "yes" || v == "true") return true;
  if (v == "off" || v == "0" || v == "no" || v == "false") return false;
  return std::nullopt;  // "auto", empty or unknown: detect
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  static constexpr std::array<std::string_view, 8> kSoftware = {
      "llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe", "swiftshader", "basic render driver", "swr"};
  const std::string name = lower(renderer);
  if (name.find_first_not_of(" \t") == std::string::npos) return true;  // a driver that names nothing
  for (const std::string_view word : kSoftware) {
    const auto at = name.find(word);
    if (at == std::string::npos) continue;
    // "swr" only as a word of its own, not inside another name.
    const bool starts = at == 0 || !std::isalnum(static_cast<unsigned char>(name[at - 1]));
    const std::size_t end = at + word.size();
    const bool ends = end == name.size() || !std::isalnum(static_cast<unsigned char>(name[end]));
    if (word != "swr" || (starts && ends)) return true;
  }
  return false;
}

CompositingDecision decide_compositing(const EnvironmentLookup& env, bool has_render_node, const RendererProbe& probe) {
  const std::string variable(kCompositingVariable);
  if (const std::optional<bool> forced = override_value(env(kCompositingVariable)))
    return {*forced, variable + (*forced ? "=on" : "=off")};
  if (switched_on(env("WEBKIT_DISABLE_COMPOSITING_MODE"))) return {false, "WEBKIT_DISABLE_COMPOSITING_MODE"};
  if (switched_on(env("WEBKIT_FORCE_COMPOSITING_MODE"))) return {true, "WEBKIT_FORCE_COMPOSITING_MODE"};
  if (switched_on(env("LIBGL_ALWAYS_SOFTWARE"))) return {false, "LIBGL_ALWAYS_SOFTWARE"};
  if (const std::optional<std::string> driver = env("GALLIUM_DRIVER"); driver && is_software_renderer(*driver))
    return {false, "GALLIUM_DRIVER=" + *driver};
  if (!has_render_node) return {false, "no GPU render node"};
  const std::optional<std::string> renderer = probe ? probe() : std::nullopt;
  if (!renderer) return {false, "no GL context on the display"};
  if (is_software_renderer(*renderer)) return {false, "software renderer " + *renderer};
  return {true, "renderer " + *renderer};
}

}  // namespace lumivaro::shell
