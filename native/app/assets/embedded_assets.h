#pragma once
// Tables generated at build time by lumivaro-pack-assets.

#include "asset_table.h"

namespace lumivaro::app {

// Every file of public/, served on the application origin.
AssetTable embedded_assets();

// The window icon as PNG images named "/<size>.png".
AssetTable embedded_icons();

}  // namespace lumivaro::app
