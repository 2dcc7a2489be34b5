#pragma once

// The audio back-ends the host knows by name. No device is opened: the
// recommended back-end is fixed by the platform the host is built for.

#include <array>
#include <string_view>

namespace lumivaro {

enum class PlatformBackend {
  WindowsWasapi,
  WindowsAsio,
  LinuxAlsa,
  LinuxPipeWire,
  LinuxJack,
  AndroidAAudio,
  MacCoreAudio,
  WebAudioWorklet,
};

inline constexpr std::array<PlatformBackend, 8> kPlatformBackends = {
    PlatformBackend::WindowsWasapi, PlatformBackend::WindowsAsio,   PlatformBackend::LinuxAlsa,
    PlatformBackend::LinuxPipeWire, PlatformBackend::LinuxJack,     PlatformBackend::AndroidAAudio,
    PlatformBackend::MacCoreAudio,  PlatformBackend::WebAudioWorklet,
};

// The name shown to people, such as "PipeWire".
std::string_view display_name(PlatformBackend backend);

// Chosen by the target platform at compile time. Android is tested before
// Linux because Android toolchains define __linux__ as well.
constexpr PlatformBackend recommended_backend() {
#if defined(_WIN32)
  return PlatformBackend::WindowsWasapi;
#elif defined(__EMSCRIPTEN__)
  return PlatformBackend::WebAudioWorklet;
#elif defined(__ANDROID__)
  return PlatformBackend::AndroidAAudio;
#elif defined(__linux__)
  return PlatformBackend::LinuxPipeWire;
#else
  return PlatformBackend::LinuxAlsa;
#endif
}

}  // namespace lumivaro
