// Start-up of the desktop host without a display: the configuration thread,
// the failure messages and exit status, and the compiled-in configuration.

#include <gtest/gtest.h>
#include <pthread.h>

#include <sstream>
#include <stdexcept>

#include "embedded_assets.h"
#include "lumivaro/version.h"
#include "startup.h"

using lumivaro::app::kStartFailure;
using lumivaro::shell::AppConfig;

namespace {

AppConfig product_config() {
  return lumivaro::app::build_configuration(lumivaro::app::embedded_assets(), lumivaro::app::embedded_icons());
}

std::size_t current_stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

}  // namespace

TEST(HostStartup, BuildsTheConfigurationOnAnEightMebibyteThreadThenRunsThePlatform) {
  std::size_t stack = 0;
  bool on_caller_thread = true;
  const pthread_t caller = pthread_self();
  std::string seen_title;
  std::ostringstream err;
  const int status = lumivaro::app::start(
      [&] {
        stack = current_stack_size();
        on_caller_thread = pthread_equal(pthread_self(), caller) != 0;
        return product_config();
      },
      [&](const AppConfig& config) {
        // The platform runs on the main thread, where GTK must live.
        EXPECT_TRUE(pthread_equal(pthread_self(), caller));
        seen_title = config.window.title;
      },
      err);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(on_caller_thread);
  EXPECT_GE(stack, std::size_t{8} << 20);
  EXPECT_EQ(seen_title, "Lumivaro");
  EXPECT_EQ(err.str(), "");
}

TEST(HostStartup, ReportsFailuresWithOneLineAndStatus101) {
  const struct {
    const char* name;
    bool config_fails;
    const char* expected_message;
  } cases[] = {
      {"configuration", true, "Lumivaro: the application configuration could not be built: broken settings\n"},
      {"platform", false, "Lumivaro native runtime failed: no display\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    bool platform_ran = false;
    const int status = lumivaro::app::start(
        [&] {
          if (c.config_fails) throw std::runtime_error("broken settings");
          return product_config();
        },
        [&](const AppConfig&) {
          platform_ran = true;
          throw lumivaro::shell::Error("no display");
        },
        err);
    EXPECT_EQ(status, kStartFailure) << c.name;
    EXPECT_EQ(err.str(), c.expected_message) << c.name;
    EXPECT_EQ(platform_ran, !c.config_fails) << c.name;
  }
}

TEST(HostConfiguration, DescribesTheMainWindow) {
  const AppConfig config = product_config();
  EXPECT_EQ(config.product_name, "Lumivaro");
  EXPECT_EQ(config.version, lumivaro::version());
  EXPECT_EQ(config.data_folder, "lumivaro");
  EXPECT_TRUE(config.global_api);
  EXPECT_TRUE(config.extra_page_scripts.empty());
  EXPECT_FALSE(config.console_to_stdout);
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.title, "Lumivaro");
  EXPECT_EQ(config.window.page, "index.html");
  EXPECT_EQ(config.window.width, 1440);
  EXPECT_EQ(config.window.height, 920);
  EXPECT_EQ(config.window.min_width, 900);
  EXPECT_EQ(config.window.min_height, 620);
  EXPECT_TRUE(config.window.resizable);
  EXPECT_TRUE(config.permissions.microphone);
  EXPECT_TRUE(config.permissions.device_list);

  // Six PNG icons rendered from icon.svg, smallest first; the size sits in
  // the PNG header at bytes 16..23.
  ASSERT_EQ(config.window.icons_png.size(), 6u);
  const int sizes[] = {16, 24, 32, 48, 64, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& png = config.window.icons_png[i];
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    EXPECT_EQ((png[16] << 24) | (png[17] << 16) | (png[18] << 8) | png[19], sizes[i]);
    EXPECT_EQ((png[20] << 24) | (png[21] << 16) | (png[22] << 8) | png[23], sizes[i]);
  }
}

TEST(HostConfiguration, RefusesFilesWithoutAnIndexPage) {
  const auto assets = lumivaro::app::embedded_assets();
  const auto* style = lumivaro::app::find_exact(assets, "/style.css");
  ASSERT_NE(style, nullptr);
  const lumivaro::app::AssetEntry only_style[] = {*style};
  EXPECT_THROW(lumivaro::app::build_configuration(only_style, lumivaro::app::embedded_icons()), std::runtime_error);
  EXPECT_THROW(lumivaro::app::build_configuration(assets, {}), std::runtime_error);
}

TEST(HostConfiguration, ServesRequestsWithTheirMediaType) {
  const auto resolve = lumivaro::app::asset_resolver(lumivaro::app::embedded_assets());
  const auto page = resolve("/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->media_type, "text/html; charset=utf-8");
  EXPECT_NE(std::string(page->body.begin(), page->body.end()).find("<html"), std::string::npos);
  const auto wasm = resolve("/vendor/basic-pitch/tfjs-backend-wasm.wasm");
  ASSERT_TRUE(wasm.has_value());
  EXPECT_EQ(wasm->media_type, "application/wasm");
  EXPECT_EQ(std::string(wasm->body.begin(), wasm->body.begin() + 4), std::string("\0asm", 4));
}
