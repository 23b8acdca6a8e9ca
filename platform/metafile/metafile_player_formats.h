// Inside the metafile player: the headers of the two formats and their record players.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <cstdint>
#include <span>

#include "platform/metafile/metafile_player_device.h"

namespace metafile {

struct EmfHeader {
  std::uint32_t headerSize = 0;
  QRectF bounds;  // reference device pixels, inclusive
  QRectF frame;   // 0.01 mm
  std::uint16_t handles = 0;
  QSizeF devicePixels, deviceMillimeters, deviceMicrometers;
};

// Reads the header and checks the chain of records; EInvalidGraphic when damaged.
EmfHeader ReadEmfHeader(std::span<const std::uint8_t> data);
// Reference device pixels per millimeter (micrometer precision where the header has it).
QSizeF EmfPixelsPerMm(const EmfHeader& h);
// The picture's rectangle in reference device pixels: the frame, else the bounds.
QRectF EmfPictureRect(const EmfHeader& h, double ppmmX, double ppmmY);
void PlayEmf(std::span<const std::uint8_t> data, const EmfHeader& h, Device& device, const QRectF& dest);

struct WmfHeader {
  bool placeable = false;
  QRectF bounds;              // logical units (placeable files; else found from the window records)
  double unitsPerInch = 0;    // placeable files
  std::size_t recordsAt = 0;  // offset of the first record
  std::uint16_t objects = 0;
};

WmfHeader ReadWmfHeader(std::span<const std::uint8_t> data);
void PlayWmf(std::span<const std::uint8_t> data, const WmfHeader& h, Device& device, const QRectF& dest);

// Lead bytes of the double-byte code pages (Japanese, Korean, Chinese) by font character set.
bool IsDoubleByteLead(std::uint8_t charset, std::uint8_t b);

}  // namespace metafile
