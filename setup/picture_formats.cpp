/*
 * Fills the picture facility's lists of file and clipboard formats. The platform formats are
 * checked one by one before they are added, so that step can also run by itself, before or after
 * the full registration.
 */
#include "setup/picture_formats.h"

#include <string>

#include "gif/gif_image.h"
#include "platform/formats/icon.h"
#include "platform/formats/jpeg_image.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"
#include "platform/graphics/graphics_messages.h"
#include "platform/metafile/metafile.h"
#include "platform/metafile/metafile_messages.h"

namespace {
// Only the pair of extension and class counts as a duplicate: wmf and emf share a class yet both
// are added. An existing pair keeps its old description.
void RegisterOnce(const std::string& extension, const std::string& description, TGraphicClass graphicClass) {
  for (const auto& f : TPicture::FileFormats())
    if (f.extension == extension && f.graphicClass == graphicClass) return;
  TPicture::RegisterFileFormat(extension, description, graphicClass);
}
}  // namespace

void RegisterPlatformGraphicFormats() {
  // The platform's own formats in their fixed order: wmf, emf, ico, bmp. The metafile and icon classes
  // register here, before the bitmap:
  RegisterOnce("wmf", msg::MetafileDescription, TMetafile::Class());
  RegisterOnce("emf", msg::EnhancedMetafileDescription, TMetafile::Class());
  RegisterOnce("ico", msg::IconDescription, TIcon::Class());
  RegisterOnce("bmp", msg::BitmapDescription, TBitmap::Class());
  if (!TPicture::SupportsClipboardFormat(CF_BITMAP))
    TPicture::RegisterClipboardFormat(CF_BITMAP, TBitmap::Class());
  if (!TPicture::SupportsClipboardFormat(CF_DIB)) TPicture::RegisterClipboardFormat(CF_DIB, TBitmap::Class());
}

void RegisterAllPictureFormats() {
  // The JPEG and GIF steps have no duplicate check here, so this flag is what keeps a second call
  // from repeating them.
  static bool done = false;
  if (done) return;
  done = true;
  RegisterPlatformGraphicFormats();
  RegisterJPEGFormats();
  RegisterGIFFormat();
}
