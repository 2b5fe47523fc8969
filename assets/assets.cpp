// Generated asset data is compiled from the sources in the asset folders;
// this unit only anchors the library.
#include "assets/assets.h"
