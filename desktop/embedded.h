// The tables the asset generator writes at build time (linked into the
// executable only, so the library and its tests build without the page).
#pragma once

#include "desktop/assets.h"

namespace lumora::desktop {

AssetTable web_assets();
AssetTable icon_assets();

}  // namespace lumora::desktop
