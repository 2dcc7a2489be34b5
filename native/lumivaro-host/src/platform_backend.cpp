/*
 * Maps each audio back-end to the short name shown to people, with one switch case per enumerator.
 */
#include "lumivaro/platform_backend.h"

namespace lumivaro {

std::string_view display_name(PlatformBackend backend) {
  switch (backend) {
    case PlatformBackend::WindowsWasapi: return "WASAPI";
    case PlatformBackend::WindowsAsio: return "ASIO";
    case PlatformBackend::LinuxAlsa: return "ALSA";
    case PlatformBackend::LinuxPipeWire: return "PipeWire";
    case PlatformBackend::LinuxJack: return "JACK";
    case PlatformBackend::AndroidAAudio: return "AAudio";
    case PlatformBackend::MacCoreAudio: return "CoreAudio";
    case PlatformBackend::WebAudioWorklet: return "AudioWorklet";
  }
  // Reached only by a value matching no enumerator, such as an integer cast to the enum, which
  // falls back to the ALSA name.
  return "ALSA";
}

}  // namespace lumivaro
