// The metafile player's entry points: telling the formats apart, the natural size, and playing.
#include "platform/metafile/metafile_player.h"

#include <cmath>
#include <string>

#include "platform/base/limits.h"
#include "platform/metafile/metafile_messages.h"
#include "platform/metafile/metafile_player_device.h"
#include "platform/metafile/metafile_player_formats.h"

namespace metafile {
namespace {

// The 44 bytes are what the read of four bytes at offset 40 needs. Data that fails this test is
// handled as a classic metafile by Inspect and Play.
bool LooksLikeEmf(std::span<const std::uint8_t> data) {
  if (data.size() < 44) return false;
  RecordReader r(data);
  if (r.U32() != 1) return false;
  r.Seek(40);
  return r.U32() == 0x464D4520;
}

// Turns a computed side into whole pixels. The limit is tested before the conversion to 32 bits,
// and results below 1 become 1, so 0.3 yields 1.
std::int32_t ToPixels(double v) {
  if (!std::isfinite(v) || v > static_cast<double>(kMaxPictureSide) + 1) {
    // The message says the side the header asks for (or that it is no number at all).
    const std::string side =
        std::isfinite(v) ? std::to_string(std::llround(std::min(v, 1e18))) : msg::NoNumber;
    throw EInvalidGraphic(FormatMessage(msg::PictureTooLarge, msg::MetafileSide(side)));
  }
  const auto n = static_cast<std::int32_t>(std::lround(v));
  return n < 1 ? 1 : n;
}

std::string RecordText(const Device& device) {
  return msg::MetafileRecord(device.RecordsBegun(), device.RecordType());
}

}  // namespace

PlayLimits DefaultPlayLimits() { return PlayLimits{kMaxMetafileWork, std::nullopt}; }

Info Inspect(std::span<const std::uint8_t> data) {
  Info info;
  if (LooksLikeEmf(data)) {
    const EmfHeader h = ReadEmfHeader(data);
    info.format = Format::Emf;
    const QSizeF ppmm = EmfPixelsPerMm(h);
    const QRectF picture = EmfPictureRect(h, ppmm.width(), ppmm.height());
    // Dividing by pixels per millimetre gives millimetres, then 96 / 25.4 converts to pixels: 254
    // mm become 960.
    info.width = ToPixels(picture.width() / ppmm.width() * 96 / 25.4);
    info.height = ToPixels(picture.height() / ppmm.height() * 96 / 25.4);
  } else {
    const WmfHeader h = ReadWmfHeader(data);
    info.format = Format::Wmf;
    // Bounds are in the file's own units: 2880 units at 1440 per inch are 2 inches, or 192 pixels.
    info.width = ToPixels(h.bounds.width() * 96 / h.unitsPerInch);
    info.height = ToPixels(h.bounds.height() * 96 / h.unitsPerInch);
  }
  // ToPixels limits a side by itself; this looks at both sides together.
  CheckPixelAllocation(info.width, info.height, 32);
  return info;
}

void Play(std::span<const std::uint8_t> data, const Surface& surface, const TRect& dest) {
  Play(data, surface, dest, DefaultPlayLimits());
}

void Play(std::span<const std::uint8_t> data, const Surface& surface, const TRect& dest,
          const PlayLimits& limits) {
  // An unusable surface or an empty destination means nothing to draw, not an error.
  if (surface.bits == nullptr || surface.width <= 0 || surface.height <= 0 ||
      surface.stride < 4 * surface.width || dest.IsEmpty())
    return;
  const QRectF out(dest.left, dest.top, dest.Width(), dest.Height());
  // Declared outside the try block so that the handler can still ask it for the record reached and
  // the starting time.
  Device device(surface, dest, limits);
  try {
    if (LooksLikeEmf(data)) {
      PlayEmf(data, ReadEmfHeader(data), device, out);
    } else {
      PlayWmf(data, ReadWmfHeader(data), device, out);
    }
  } catch (const OverBudget& over) {
    // OverBudget is internal to the player; here it becomes the exception callers know, with the
    // record's number and type.
    std::string where = RecordText(device);
    if (over.timeUp) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            device.Started());
      throw EInvalidGraphic(FormatMessage(msg::MetafileTooSlow, msg::MetafileTime(ms.count(), where)));
    }
    throw EInvalidGraphic(FormatMessage(msg::MetafileTooMuchWork, where));
  }
}

}  // namespace metafile
