#pragma once
// What the display's graphics can do, asked once at start-up for the
// compositing decision (lumivaro/shell/compositing.h).

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace lumivaro::shell {

// True when the machine has at least one GPU render node (/dev/dri/renderD*).
bool has_render_node();

// GL_RENDERER of an OpenGL ES context made with EGL on `display`'s own
// platform (X11 or Wayland), over a connection of its own so that nothing is
// left behind in GDK's or WebKit's; std::nullopt when no context can be made.
std::optional<std::string> display_renderer(GdkDisplay* display);

}  // namespace lumivaro::shell
