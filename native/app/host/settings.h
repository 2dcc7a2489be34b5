#pragma once
// The host's compiled-in settings. There is no configuration file: what the
// window looks like and what the page may do is decided here, at build time.

#include <string_view>

namespace lumivaro::app::settings {

inline constexpr std::string_view kProductName = "Lumivaro";
inline constexpr std::string_view kIdentifier = "fi.lumivaro.Lumivaro";
// Folder under the user's data and cache folders (~/.local/share/lumivaro)
// where the web view keeps the autosaved project.
inline constexpr std::string_view kDataFolder = "lumivaro";

struct MainWindow {
  std::string_view label = "main";
  std::string_view title = "Lumivaro";
  std::string_view page = "index.html";
  int width = 1440;
  int height = 920;
  int min_width = 900;
  int min_height = 620;
  bool resizable = true;
  // The page's own background (--bg in style.css), painted by the window
  // and the web view before the page's first frame, so no light frame
  // flashes at start.
  std::string_view background = "#10141c";
};
inline constexpr MainWindow kMainWindow{};

// The main window's permissions: the page records from the microphone and
// lists audio devices. Cameras, screens, location and notifications are never
// granted.
inline constexpr bool kGrantMicrophone = true;
inline constexpr bool kGrantDeviceList = true;

// The window's page uses the system's generic font families, sans-serif and
// monospace, where the page's own lists (for any browser) first name fonts of
// other systems: the web engine asks the font matcher about each name for
// every size and weight, and on a machine without those fonts the misses cost
// about 130 ms before the first paint. On this platform the generic names are
// what the user's font settings choose.
inline constexpr std::string_view kPageStyle =
    ":root { --sans: sans-serif !important; --mono: monospace !important; }";

// Window icon sizes, rendered from public/icon.svg at build time.
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 256};

}  // namespace lumivaro::app::settings
