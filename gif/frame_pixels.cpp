#include "gif/frame_pixels.h"

#include <cstdlib>
#include <string>

#include "color/codec_exception.h"
#include "gif/gif_messages.h"

void FreePixelsDeleter::operator()(std::uint8_t* pixels) const { std::free(pixels); }

PixelBuffer AllocateFramePixels(std::uint32_t width, std::uint32_t height, std::uint64_t otherPixels,
                                bool zero) {
  return AllocateCheckedPixels(CheckFramePixels(width, height, otherPixels), zero);
}

void RaiseFramePixelsRefused(std::uint32_t width, std::uint32_t height) {
  if (std::uint64_t{width} * height > kMaxFramePixels)
    RaiseCodecError(FormatMessage(gifmsg::FrameTooLarge, msg::PixelSize(width, height)));
  RaiseCodecError(FormatMessage(gifmsg::ImageTooLarge, std::to_string(kMaxImagePixels)));
}

PixelBuffer AllocateCheckedPixels(std::size_t count, bool zero) {
  const std::size_t bytes = count + kPixelSlack;
  PixelBuffer pixels(static_cast<std::uint8_t*>(zero ? std::calloc(bytes, 1) : std::malloc(bytes)));
  if (!pixels) throw EOutOfMemory(msg::OutOfMemory);
  return pixels;
}
