#include "tools/commands.h"

#include "platform/graphics.h"

void RegisterAllPictureFormats() {
  static bool done = false;
  if (done) return;
  done = true;
  // The platform formats join here once their classes exist.
}
