#pragma once
// Whether the web view composites its layers on the graphics processor.
//
// Accelerated compositing pays off only with a real graphics device. Where
// the GL driver renders in software (virtual machines, remote desktops, Xvfb,
// weak graphics) every composited frame is drawn by the processor, and the
// web process keeps one or two cores busy while the song plays and for
// seconds after it stops; with compositing off the same page costs a fraction
// of that. The decision is made once, before the web view exists.
//
// Toolkit-free, so that it can be tested without a display.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumivaro::shell {

// Reads one environment variable; std::nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Asks the display's GL driver for its renderer name (GL_RENDERER), or
// std::nullopt when no GL context can be made on the display at all.
using RendererProbe = std::function<std::optional<std::string>()>;

// The environment variable that overrides the detection: "on" or "off"
// (also 1/0, yes/no, true/false); "auto", empty or unset detect.
inline constexpr std::string_view kCompositingVariable = "LUMIVARO_COMPOSITING";

struct CompositingDecision {
  bool accelerated = true;
  std::string reason;  // one line for the log: what decided it
};

// Decides from, in this order: the override above; WebKit's own switches
// (WEBKIT_DISABLE_COMPOSITING_MODE, WEBKIT_FORCE_COMPOSITING_MODE); Mesa's
// software switches (LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER); whether the
// machine has a render node at all (`has_render_node`); and last the
// renderer name. `probe` is called only when nothing before it decided,
// because making a GL context costs start-up time.
CompositingDecision decide_compositing(const EnvironmentLookup& env, bool has_render_node, const RendererProbe& probe);

// True when a GL_RENDERER name belongs to a driver that draws on the
// processor (llvmpipe, softpipe, swrast, lavapipe, SwiftShader, ...).
bool is_software_renderer(std::string_view renderer);

}  // namespace lumivaro::shell
