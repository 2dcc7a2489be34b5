#include "startup.h"

#include <pthread.h>

#include <exception>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "host/settings.h"
#include "lumivaro/version.h"

namespace lumivaro::app {
namespace {

constexpr std::size_t kConfigStack = 8u << 20;

// Width and height from a PNG's header chunk, or nothing for another format.
std::optional<std::pair<int, int>> png_size(const std::vector<std::uint8_t>& png) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  if (png.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin())) return std::nullopt;
  auto be32 = [&](std::size_t at) {
    return static_cast<int>((png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3]);
  };
  return std::pair{be32(16), be32(20)};
}

struct ConfigJob {
  const std::function<shell::AppConfig()>* build;
  std::optional<shell::AppConfig> config;
  std::string error;
};

void* build_on_thread(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->config = (*job->build)();
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

}  // namespace

shell::AppConfig build_configuration(AssetTable assets, AssetTable icons) {
  if (!has_index(assets)) throw std::runtime_error("the embedded files hold no index.html");

  shell::AppConfig config;
  config.product_name = settings::kProductName;
  config.version = lumivaro::version();
  config.identifier = settings::kIdentifier;
  config.data_folder = settings::kDataFolder;

  const settings::MainWindow& main = settings::kMainWindow;
  config.window.label = main.label;
  config.window.title = main.title;
  config.window.page = main.page;
  config.window.width = main.width;
  config.window.height = main.height;
  config.window.min_width = main.min_width;
  config.window.min_height = main.min_height;
  config.window.resizable = main.resizable;
  config.window.background = main.background;
  for (int size : settings::kIconSizes) {
    std::string name = "/";
    name += std::to_string(size);
    name += ".png";
    const AssetEntry* entry = find_exact(icons, name);
    std::optional<std::vector<std::uint8_t>> png = entry ? decompress(*entry) : std::nullopt;
    if (!png || png_size(*png) != std::pair{size, size})
      throw std::runtime_error("the " + std::to_string(size) + " px window icon is missing or damaged");
    config.window.icons_png.push_back(std::move(*png));
  }

  config.permissions.microphone = settings::kGrantMicrophone;
  config.permissions.device_list = settings::kGrantDeviceList;
  config.global_api = true;
  config.page_style = settings::kPageStyle;
  return config;
}

shell::ResourceResolver asset_resolver(AssetTable assets) {
  return [assets](std::string_view path) -> std::optional<shell::Resource> {
    const AssetEntry* entry = resolve_request(assets, path);
    if (entry == nullptr) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> bytes = decompress(*entry);
    if (!bytes) return std::nullopt;
    return shell::Resource{std::move(*bytes), std::string(media_type(entry->path_view()))};
  };
}

int start(const std::function<shell::AppConfig()>& build_config,
          const std::function<void(const shell::AppConfig&)>& run_platform, std::ostream& err) {
  ConfigJob job{&build_config, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_t thread;
  const bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kConfigStack) == 0 &&
                       pthread_create(&thread, &attr, build_on_thread, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    err << "unable to create thread with 8MiB stack" << std::endl;
    return kStartFailure;
  }
  pthread_join(thread, nullptr);
  if (!job.config) {
    err << "Lumivaro: the application configuration could not be built: " << job.error << std::endl;
    return kStartFailure;
  }
  try {
    run_platform(*job.config);
  } catch (const std::exception& e) {
    err << "Lumivaro native runtime failed: " << e.what() << std::endl;
    return kStartFailure;
  } catch (...) {
    err << "Lumivaro native runtime failed: unknown error" << std::endl;
    return kStartFailure;
  }
  return 0;
}

}  // namespace lumivaro::app
