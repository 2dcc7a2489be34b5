#include "gl_probe.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <system_error>

namespace lumivaro::shell {
namespace {

constexpr EGLenum kGlRenderer = 0x1F01;  // GL_RENDERER
using GetString = const unsigned char* (*)(EGLenum);

std::optional<std::string> renderer_on(EGLenum platform, void* native) {
  EGLDisplay egl = eglGetPlatformDisplay(platform, native, nullptr);
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return std::nullopt;
  std::optional<std::string> renderer;
  const char* extensions = eglQueryString(egl, EGL_EXTENSIONS);
  const bool surfaceless = extensions != nullptr && std::strstr(extensions, "EGL_KHR_surfaceless_context") != nullptr;
  const EGLint config_attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE,
                                   surfaceless ? 0 : EGL_PBUFFER_BIT, EGL_NONE};
  const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  const EGLint pbuffer_attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(egl, config_attribs, &config, 1, &count) && count > 0) {
    EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, context_attribs);
    EGLSurface surface = surfaceless || context == EGL_NO_CONTEXT ? EGL_NO_SURFACE
                                                                  : eglCreatePbufferSurface(egl, config, pbuffer_attribs);
    if (context != EGL_NO_CONTEXT && (surfaceless || surface != EGL_NO_SURFACE) &&
        eglMakeCurrent(egl, surface, surface, context)) {
      auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
      const unsigned char* name = get_string ? get_string(kGlRenderer) : nullptr;
      if (name != nullptr) renderer = reinterpret_cast<const char*>(name);
      eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(egl, surface);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(egl, context);
  }
  eglTerminate(egl);
  eglReleaseThread();
  return renderer;
}

}  // namespace

bool has_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

std::function<std::optional<std::string>()> renderer_probe(GdkDisplay* display) {
  const char* given = display != nullptr ? gdk_display_get_name(display) : nullptr;
  const std::optional<std::string> name = given != nullptr ? std::optional<std::string>(given) : std::nullopt;
  const auto c_name = [](const std::optional<std::string>& n) { return n ? n->c_str() : nullptr; };
  // The connection is the probe's own and ends with it.
  const auto over = [](EGLenum platform, auto* own, auto disconnect) -> std::optional<std::string> {
    if (own == nullptr) return std::nullopt;
    std::optional<std::string> renderer = renderer_on(platform, own);
    disconnect(own);
    return renderer;
  };
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) return [=] { return over(EGL_PLATFORM_X11_KHR, XOpenDisplay(c_name(name)), XCloseDisplay); };
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    return [=] { return over(EGL_PLATFORM_WAYLAND_KHR, wl_display_connect(c_name(name)), wl_display_disconnect); };
  }
#endif
  return [] { return std::optional<std::string>(); };
}

}  // namespace lumivaro::shell
