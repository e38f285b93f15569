/*
 * Passes the arguments and the embedded assets to run and returns its status.
 */
#include "desktop/app.h"
#include "desktop/embedded.h"

int main(int argc, char** argv) {
  return lumora::desktop::run(argc, argv,
                              lumora::desktop::Embedded{lumora::desktop::web_assets(), lumora::desktop::icon_assets()});
}
