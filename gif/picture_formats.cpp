/*
 * Registers the formats in a fixed order, guarded by a plain flag without a lock.
 */
#include "gif/picture_formats.h"

#include "gif/gif_image.h"
#include "platform/graphics.h"
#include "platform/jpeg_image.h"

void RegisterAllPictureFormats() {
  static bool done = false;
  if (done) return;
  done = true;
  RegisterPlatformGraphicFormats();
  RegisterJPEGFormats();
  RegisterGIFFormat();
}
