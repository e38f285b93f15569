// The desktop application: GTK 3 windows with WebKitGTK views showing the
// embedded page over the lumora:// scheme, the bridge, and the backend's
// life from start-up to shutdown.
#pragma once

#include "desktop/assets.h"

namespace lumora::desktop {

struct Embedded {
  AssetTable web;    // the page (web/dist, or the developer placeholder)
  AssetTable icons;  // "/lumora.png": the window icon
};

// Builds and runs the application; returns only when it ends, with the
// process's exit status.
int run(int argc, char** argv, const Embedded& embedded);

}  // namespace lumora::desktop
