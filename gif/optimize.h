// Options of TGIFImage::OptimizeImage: what the optimization may change in an image before it is
// written.
#pragma once

#include <cstdint>
#include <initializer_list>

// By bit number.
enum TGIFOptimizeOption : std::uint8_t {
  OptimizeCrop = 0,          // crop transparent borders off frames; drop frames that become empty
  OptimizeMerge = 1,         // make pixels transparent that repeat what the previous frame shows
  OptimizeCleanup = 2,       // drop transparency, disposal, extensions and frames that have no effect
  OptimizeColorMaps = 3,     // order every color map by use and drop colors that no pixel uses
  OptimizeReduceColors = 4,  // reduces nothing: only the reduction kind is checked
};

// An 8-bit set of TGIFOptimizeOption members.
class TGIFOptimizeOptions {
 public:
  constexpr TGIFOptimizeOptions() = default;
  constexpr explicit TGIFOptimizeOptions(std::uint8_t bits) : bits_(static_cast<std::uint8_t>(bits & 0x1F)) {}
  constexpr TGIFOptimizeOptions(std::initializer_list<TGIFOptimizeOption> options) {
    for (TGIFOptimizeOption o : options) bits_ = static_cast<std::uint8_t>(bits_ | (1u << o));
  }
  constexpr bool Contains(TGIFOptimizeOption option) const { return (bits_ >> option) & 1u; }
  constexpr void Include(TGIFOptimizeOption option) {
    bits_ = static_cast<std::uint8_t>(bits_ | (1u << option));
  }
  constexpr std::uint8_t Bits() const { return bits_; }
  friend constexpr bool operator==(TGIFOptimizeOptions, TGIFOptimizeOptions) = default;

 private:
  std::uint8_t bits_ = 0;
};
