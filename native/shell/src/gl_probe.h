#pragma once
// What the display's graphics can do, asked once at start-up for the
// compositing decision (lumivaro/shell/compositing.h).

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace lumivaro::shell {

// True when the machine has at least one GPU render node (/dev/dri/renderD*).
bool has_render_node();

// A probe that answers GL_RENDERER of an OpenGL ES context made with EGL on
// `display`'s own platform (X11 or Wayland), over a connection of its own so
// that nothing is left behind in GDK's or WebKit's; std::nullopt when no
// context can be made. What it needs of GDK is read here, on GTK's thread;
// the probe itself may run on any thread, as the only user of its own
// connection (libX11 makes itself thread-safe since 1.8), so that start-up
// work which does not need its answer goes on meanwhile.
std::function<std::optional<std::string>()> renderer_probe(GdkDisplay* display);

}  // namespace lumivaro::shell
