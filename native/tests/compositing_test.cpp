// The compositing decision: the environment's switches in their order, the
// missing render node and the renderer name, and that the GL probe runs only
// when nothing cheaper has decided.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "lumivaro/shell/compositing.h"

namespace {

using lumivaro::shell::decide_compositing;
using lumivaro::shell::is_software_renderer;

struct Case {
  const char* what;
  std::map<std::string, std::string> env;
  bool render_node;
  std::optional<std::string> renderer;  // what the probe answers
  bool accelerated;
  bool probed;
};

TEST(Compositing, DecidesFromTheEnvironmentTheRenderNodeAndTheRenderer) {
  const std::string intel = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
  const std::string llvmpipe = "llvmpipe (LLVM 15.0.6, 256 bits)";
  const Case cases[] = {
      {"a real GPU", {}, true, intel, true, true},
      {"llvmpipe", {}, true, llvmpipe, false, true},
      {"no GL context at all", {}, true, std::nullopt, false, true},
      {"no render node (Xvfb, most VMs)", {}, false, intel, false, false},
      {"override on beats the missing render node", {{"LUMIVARO_COMPOSITING", "on"}}, false, llvmpipe, true, false},
      {"override off beats a real GPU", {{"LUMIVARO_COMPOSITING", " OFF "}}, true, intel, false, false},
      {"override 0", {{"LUMIVARO_COMPOSITING", "0"}}, true, intel, false, false},
      {"override auto detects", {{"LUMIVARO_COMPOSITING", "auto"}}, true, llvmpipe, false, true},
      {"an unknown override detects", {{"LUMIVARO_COMPOSITING", "maybe"}}, true, intel, true, true},
      {"override beats WebKit's switch", {{"LUMIVARO_COMPOSITING", "on"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
       true, intel, true, false},
      {"WebKit's off switch", {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, true, intel, false, false},
      {"WebKit's off switch set to 0 is no switch", {{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}, true, intel, true, true},
      {"WebKit's force switch", {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}}, false, std::nullopt, true, false},
      {"Mesa forced to software", {{"LIBGL_ALWAYS_SOFTWARE", "true"}}, true, intel, false, false},
      {"Mesa's software switch off", {{"LIBGL_ALWAYS_SOFTWARE", "false"}}, true, intel, true, true},
      {"Gallium driver softpipe", {{"GALLIUM_DRIVER", "softpipe"}}, true, intel, false, false},
      {"Gallium driver of a GPU", {{"GALLIUM_DRIVER", "radeonsi"}}, true, intel, true, true},
  };
  for (const Case& c : cases) {
    bool probed = false;
    const auto decision = decide_compositing(
        [&](std::string_view name) -> std::optional<std::string> {
          const auto found = c.env.find(std::string(name));
          return found == c.env.end() ? std::nullopt : std::optional<std::string>(found->second);
        },
        c.render_node,
        [&] {
          probed = true;
          return c.renderer;
        });
    EXPECT_EQ(decision.accelerated, c.accelerated) << c.what << ": " << decision.reason;
    EXPECT_EQ(probed, c.probed) << c.what;
    EXPECT_FALSE(decision.reason.empty()) << c.what;
  }
}

TEST(Compositing, KnowsSoftwareRenderersByName) {
  const std::pair<const char*, bool> names[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"Google SwiftShader", true},
      {"D3D12 (Microsoft Basic Render Driver)", true},
      {"Gallium 0.4 on SWR", true},
      {"", true},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
      {"virgl (Mesa Intel(R) Xe Graphics)", false},
      {"SVGA3D; build: RELEASE;  LLVM;", false},
      {"Mali-G52 (Panfrost)", false},
      {"Swrath GPU", false},  // "swr" inside another word is not the driver
  };
  for (const auto& [name, software] : names) EXPECT_EQ(is_software_renderer(name), software) << name;
}

}  // namespace
