#include "color/best_palette.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <numeric>
#include <vector>

#include "color/color_lookup.h"

namespace {

// A point of the color histogram: the mean color of some pixels and how many they are.
struct Sample {
  float red, green, blue;
  float weight;
};

float Channel(const Sample& s, int c) { return c == 0 ? s.red : (c == 1 ? s.green : s.blue); }

float SquaredDistance(const Sample& a, const Sample& b) {
  const float dr = a.red - b.red, dg = a.green - b.green, db = a.blue - b.blue;
  return dr * dr + dg * dg + db * db;
}

std::uint32_t ColorAt(const std::uint8_t* bgr) {
  return (static_cast<std::uint32_t>(bgr[2]) << 16) | (static_cast<std::uint32_t>(bgr[1]) << 8) | bgr[0];
}

// The distinct colors of a picture with their pixel counts, as long as there are at most `limit` of
// them. Open addressing in a table of at least twice the limit; colors keep the order they were met in.
class DistinctColors {
 public:
  explicit DistinctColors(std::size_t limit) : limit_(limit) {
    std::size_t size = 16;
    while (size < 2 * limit) size *= 2;
    slots_.assign(size, kEmpty);
    colors_.reserve(limit + 1);
    counts_.reserve(limit + 1);
  }

  // Adds count pixels of color; false (and nothing more is kept) once there are more than the limit.
  bool Add(std::uint32_t color, std::uint32_t count) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = (color * 2654435761u) & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == kEmpty) {
        if (colors_.size() == limit_) return false;
        slots_[i] = static_cast<std::uint32_t>(colors_.size());
        colors_.push_back(color);
        counts_.push_back(count);
        return true;
      }
      if (colors_[slot] == color) {
        counts_[slot] += count;
        return true;
      }
    }
  }

  const std::vector<std::uint32_t>& Colors() const { return colors_; }
  const std::vector<std::uint32_t>& Counts() const { return counts_; }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  std::size_t limit_;
  std::vector<std::uint32_t> slots_;  // index into colors_, or kEmpty
  std::vector<std::uint32_t> colors_;
  std::vector<std::uint32_t> counts_;
};

// Collects the picture's distinct colors; false when it has more than the collector's limit. Runs of one
// color cost one addition.
bool CollectDistinct(TDIBReader& reader, std::int32_t width, std::int32_t height, DistinctColors& distinct) {
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* const row = reader.RowAddress(y);
    std::uint32_t run = ColorAt(row), length = 0;
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint32_t color = ColorAt(row + 3 * static_cast<std::ptrdiff_t>(x));
      if (color == run) {
        ++length;
        continue;
      }
      if (!distinct.Add(run, length)) return false;
      run = color;
      length = 1;
    }
    if (!distinct.Add(run, length)) return false;
  }
  return true;
}

// Bins of `bits` (6 or 7) bits per channel. Each keeps its pixel count and the sums of the bits below the
// bin's own, so that its mean color is exact; both fit 32 bits for any picture the platform can hold.
std::vector<Sample> BinnedSamples(TDIBReader& reader, std::int32_t width, std::int32_t height, int bits) {
  struct Bin {
    std::uint32_t count, red, green, blue;
  };
  const int shift = 8 - bits;
  const unsigned low = (1u << shift) - 1;
  std::vector<Bin> bins(std::size_t{1} << (3 * bits), Bin{0, 0, 0, 0});
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* const row = reader.RowAddress(y);
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint8_t* const p = row + 3 * static_cast<std::ptrdiff_t>(x);
      Bin& bin = bins[(static_cast<std::size_t>(p[2] >> shift) << (2 * bits)) |
                      (static_cast<std::size_t>(p[1] >> shift) << bits) | (p[0] >> shift)];
      ++bin.count;
      bin.red += p[2] & low;
      bin.green += p[1] & low;
      bin.blue += p[0] & low;
    }
  }
  std::vector<Sample> samples;
  const std::size_t mask = (std::size_t{1} << bits) - 1;
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const Bin& bin = bins[i];
    if (bin.count == 0) continue;
    const double n = bin.count;
    samples.push_back({static_cast<float>(static_cast<double>((i >> (2 * bits)) << shift) + bin.red / n),
                       static_cast<float>(static_cast<double>(((i >> bits) & mask) << shift) + bin.green / n),
                       static_cast<float>(static_cast<double>((i & mask) << shift) + bin.blue / n),
                       static_cast<float>(n)});
  }
  return samples;
}

// The first palette: the color cube, in cells of 5 bits per channel, is cut into boxes. The box whose
// pixels are farthest (squared) from its mean is cut next, across the axis and at the place where the
// two halves' error is least.
class VarianceSplit {
 public:
  explicit VarianceSplit(const std::vector<Sample>& samples) {
    for (auto* m : {&w_, &r_, &g_, &b_, &q_}) m->assign(kSide * kSide * kSide, 0.0);
    for (const Sample& s : samples) {
      const std::size_t cell = CellOf(s);
      const std::size_t at = Index(static_cast<int>(cell >> 10) + 1, static_cast<int>((cell >> 5) & 31) + 1,
                                   static_cast<int>(cell & 31) + 1);
      const double w = s.weight;
      w_[at] += w;
      r_[at] += w * s.red;
      g_[at] += w * s.green;
      b_[at] += w * s.blue;
      q_[at] += w * (static_cast<double>(s.red) * s.red + static_cast<double>(s.green) * s.green +
                     static_cast<double>(s.blue) * s.blue);
    }
    // Sums over every cell up to (i, j, k), so that any box's sum takes eight reads.
    for (auto* m : {&w_, &r_, &g_, &b_, &q_}) {
      std::vector<double>& v = *m;
      for (int i = 1; i < kSide; ++i)
        for (int j = 1; j < kSide; ++j)
          for (int k = 1; k < kSide; ++k) v[Index(i, j, k)] += v[Index(i, j, k - 1)];
      for (int i = 1; i < kSide; ++i)
        for (int j = 1; j < kSide; ++j)
          for (int k = 1; k < kSide; ++k) v[Index(i, j, k)] += v[Index(i, j - 1, k)];
      for (int i = 1; i < kSide; ++i)
        for (int j = 1; j < kSide; ++j)
          for (int k = 1; k < kSide; ++k) v[Index(i, j, k)] += v[Index(i - 1, j, k)];
    }
  }

  // The mean colors of at most count boxes; owners receives the center of the box each sample is in.
  std::vector<Sample> Centers(std::size_t count, const std::vector<Sample>& samples,
                              std::vector<std::uint32_t>& owners) const {
    std::vector<Box> boxes{Box{{0, 0, 0}, {kSide - 1, kSide - 1, kSide - 1}, 0}};
    boxes[0].error = Error(boxes[0]);
    while (boxes.size() < count) {
      std::size_t worst = 0;
      for (std::size_t i = 1; i < boxes.size(); ++i)
        if (boxes[i].error > boxes[worst].error) worst = i;
      if (boxes[worst].error <= 0) break;
      Box upper;
      if (!Cut(boxes[worst], upper)) {
        boxes[worst].error = 0;  // one cell, or all its pixels on one side: it stays as it is
        continue;
      }
      boxes[worst].error = Error(boxes[worst]);
      upper.error = Error(upper);
      boxes.push_back(upper);
    }
    std::vector<Sample> centers;
    std::vector<std::uint32_t> centerOfCell(std::size_t{32 * 32 * 32}, 0);
    for (const Box& box : boxes) {
      const double w = Sum(w_, box);
      if (w <= 0) continue;
      for (int r = box.low[0]; r < box.high[0]; ++r)
        for (int g = box.low[1]; g < box.high[1]; ++g)
          for (int b = box.low[2]; b < box.high[2]; ++b)
            centerOfCell[(static_cast<std::size_t>(r) * 32 + static_cast<std::size_t>(g)) * 32 +
                         static_cast<std::size_t>(b)] = static_cast<std::uint32_t>(centers.size());
      centers.push_back({static_cast<float>(Sum(r_, box) / w), static_cast<float>(Sum(g_, box) / w),
                         static_cast<float>(Sum(b_, box) / w), static_cast<float>(w)});
    }
    owners.resize(samples.size());
    for (std::size_t s = 0; s < samples.size(); ++s) owners[s] = centerOfCell[CellOf(samples[s])];
    return centers;
  }

 private:
  static constexpr int kSide = 33;  // cell 0 of each axis is the zero border of the running sums
  struct Box {
    int low[3];   // exclusive
    int high[3];  // inclusive
    double error;
  };

  // The cell of 5 bits per channel a sample is counted in.
  static std::size_t CellOf(const Sample& s) {
    return (static_cast<std::size_t>(s.red) / 8 << 10) | (static_cast<std::size_t>(s.green) / 8 << 5) |
           (static_cast<std::size_t>(s.blue) / 8);
  }
  static std::size_t Index(int r, int g, int b) {
    return (static_cast<std::size_t>(r) * kSide + static_cast<std::size_t>(g)) * kSide +
           static_cast<std::size_t>(b);
  }
  static double Sum(const std::vector<double>& m, const Box& x) {
    const int r0 = x.low[0], r1 = x.high[0], g0 = x.low[1], g1 = x.high[1], b0 = x.low[2], b1 = x.high[2];
    return m[Index(r1, g1, b1)] - m[Index(r1, g1, b0)] - m[Index(r1, g0, b1)] + m[Index(r1, g0, b0)] -
           m[Index(r0, g1, b1)] + m[Index(r0, g1, b0)] + m[Index(r0, g0, b1)] - m[Index(r0, g0, b0)];
  }
  double Error(const Box& box) const {
    const double w = Sum(w_, box);
    if (w <= 0) return 0;
    const double r = Sum(r_, box), g = Sum(g_, box), b = Sum(b_, box);
    return Sum(q_, box) - (r * r + g * g + b * b) / w;
  }
  // Cuts box into box (the lower part) and upper; false when no cut leaves pixels on both sides.
  bool Cut(Box& box, Box& upper) const {
    const double w = Sum(w_, box), r = Sum(r_, box), g = Sum(g_, box), b = Sum(b_, box);
    double best = (r * r + g * g + b * b) / w;  // a cut must do better than no cut
    int bestAxis = -1, bestAt = 0;
    for (int axis = 0; axis < 3; ++axis) {
      for (int at = box.low[axis] + 1; at < box.high[axis]; ++at) {
        Box lower = box;
        lower.high[axis] = at;
        const double wl = Sum(w_, lower);
        if (wl <= 0 || wl >= w) continue;
        const double rl = Sum(r_, lower), gl = Sum(g_, lower), bl = Sum(b_, lower);
        const double ru = r - rl, gu = g - gl, bu = b - bl;
        const double score = (rl * rl + gl * gl + bl * bl) / wl + (ru * ru + gu * gu + bu * bu) / (w - wl);
        if (score > best) {
          best = score;
          bestAxis = axis;
          bestAt = at;
        }
      }
    }
    if (bestAxis < 0) return false;
    upper = box;
    upper.low[bestAxis] = bestAt;
    box.high[bestAxis] = bestAt;
    return true;
  }

  std::vector<double> w_, r_, g_, b_, q_;  // running sums of weight, color and squared color
};

// Rounds of k-means over the samples: each sample goes to its nearest center, each center moves to the
// weighted mean of its samples. The nearest center is searched among the centers sorted along one axis,
// outward from the sample's place on it, starting with the center the sample had before.
class KMeans {
 public:
  // owners: a first center for each sample.
  KMeans(const std::vector<Sample>& samples, std::vector<Sample> centers, std::vector<std::uint32_t> owners)
      : samples_(samples), centers_(std::move(centers)), owner_(std::move(owners)) {}

  // Runs at most `rounds` rounds, fewer when a round improves the error by less than a thousandth.
  void Run(int rounds) {
    double previous = -1;
    for (int round = 0; round < rounds; ++round) {
      const double error = Round();
      if (previous >= 0 && previous - error < previous * 1e-3) break;
      previous = error;
    }
  }

  const std::vector<Sample>& Centers() const { return centers_; }

 private:
  double Round() {
    const std::size_t k = centers_.size();
    // The axis along which the centers spread most prunes the search best.
    float spread[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
      float least = 1e30f, most = -1e30f;
      for (const Sample& center : centers_) {
        least = std::min(least, Channel(center, c));
        most = std::max(most, Channel(center, c));
      }
      spread[c] = most - least;
    }
    const int axis = spread[0] >= spread[1] && spread[0] >= spread[2] ? 0 : (spread[1] >= spread[2] ? 1 : 2);
    std::vector<std::uint32_t> order(k);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const float ka = Channel(centers_[a], axis), kb = Channel(centers_[b], axis);
      return ka < kb || (ka == kb && a < b);
    });
    std::vector<float> keys(k);
    for (std::size_t i = 0; i < k; ++i) keys[i] = Channel(centers_[order[i]], axis);

    // Squared distance from each center to the nearest other one.
    std::vector<float> clearance(k, 3e30f);
    for (std::size_t a = 0; a < k; ++a)
      for (std::size_t b = a + 1; b < k; ++b) {
        const float d = SquaredDistance(centers_[a], centers_[b]);
        clearance[a] = std::min(clearance[a], d);
        clearance[b] = std::min(clearance[b], d);
      }

    std::vector<std::array<double, 4>> sums(k, std::array<double, 4>{0, 0, 0, 0});
    std::vector<float> errors(samples_.size());
    double total = 0;
    for (std::size_t s = 0; s < samples_.size(); ++s) {
      const Sample& p = samples_[s];
      std::uint32_t best = owner_[s];
      float bestDistance = SquaredDistance(p, centers_[best]);
      // A sample within half the distance from its center to that center's nearest neighbour keeps it.
      if (4 * bestDistance > clearance[best]) {
        const float key = Channel(p, axis);
        const std::size_t start =
            static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
        for (std::size_t i = start; i < k; ++i) {
          const float dr = keys[i] - key;
          if (dr * dr >= bestDistance) break;
          const float d = SquaredDistance(p, centers_[order[i]]);
          if (d < bestDistance) {
            bestDistance = d;
            best = order[i];
          }
        }
        for (std::size_t i = start; i-- > 0;) {
          const float dr = key - keys[i];
          if (dr * dr >= bestDistance) break;
          const float d = SquaredDistance(p, centers_[order[i]]);
          if (d < bestDistance) {
            bestDistance = d;
            best = order[i];
          }
        }
      }
      owner_[s] = best;
      std::array<double, 4>& sum = sums[best];
      sum[0] += static_cast<double>(p.weight) * p.red;
      sum[1] += static_cast<double>(p.weight) * p.green;
      sum[2] += static_cast<double>(p.weight) * p.blue;
      sum[3] += p.weight;
      errors[s] = bestDistance * p.weight;
      total += errors[s];
    }

    // Centers without samples move to the samples that are farthest from their centers.
    std::vector<std::uint32_t> farthest;
    for (std::size_t c = 0; c < k; ++c) {
      if (sums[c][3] > 0) {
        centers_[c] = {static_cast<float>(sums[c][0] / sums[c][3]),
                       static_cast<float>(sums[c][1] / sums[c][3]),
                       static_cast<float>(sums[c][2] / sums[c][3]), static_cast<float>(sums[c][3])};
        continue;
      }
      if (farthest.empty()) {
        farthest.resize(samples_.size());
        std::iota(farthest.begin(), farthest.end(), 0u);
        std::sort(farthest.begin(), farthest.end(), [&](std::uint32_t a, std::uint32_t b) {
          return errors[a] > errors[b] || (errors[a] == errors[b] && a < b);
        });
        std::reverse(farthest.begin(), farthest.end());  // taken from the back
      }
      while (!farthest.empty() && errors[farthest.back()] <= 0) farthest.clear();
      if (farthest.empty()) continue;
      const std::uint32_t s = farthest.back();
      farthest.pop_back();
      centers_[c] = samples_[s];
      owner_[s] = static_cast<std::uint32_t>(c);
    }
    return total;
  }

  const std::vector<Sample>& samples_;
  std::vector<Sample> centers_;
  std::vector<std::uint32_t> owner_;  // the center each sample went to in the last round
};

// More samples than centers, when the variance split gave fewer centers than wanted (samples sharing
// few cells): the samples farthest from the first centers join them.
void AddCenters(const std::vector<Sample>& samples, std::vector<Sample>& centers, std::size_t count) {
  if (centers.size() >= count || samples.size() <= centers.size()) return;
  std::vector<float> nearest(samples.size());
  for (std::size_t s = 0; s < samples.size(); ++s) {
    float best = 1e30f;
    for (const Sample& c : centers) best = std::min(best, SquaredDistance(samples[s], c));
    nearest[s] = best;
  }
  while (centers.size() < count) {
    std::size_t far = 0;
    for (std::size_t s = 1; s < samples.size(); ++s)
      if (nearest[s] * samples[s].weight > nearest[far] * samples[far].weight) far = s;
    if (nearest[far] <= 0) break;
    centers.push_back(samples[far]);
    for (std::size_t s = 0; s < samples.size(); ++s)
      nearest[s] = std::min(nearest[s], SquaredDistance(samples[s], centers.back()));
  }
}

// One round of k-means over the pixels themselves (every step-th pixel of every step-th row): each goes
// to its exactly nearest entry, each entry moves to the mean of its pixels.
void RefineOnPixels(TDIBReader& reader, std::int32_t width, std::int32_t height, std::int32_t step,
                    std::vector<TPaletteEntry>& entries) {
  const auto palette = CreatePalette(entries.data(), static_cast<int>(entries.size()));
  TNearestColorLookup lookup(palette.get());
  std::vector<std::array<std::uint64_t, 4>> sums(entries.size(), std::array<std::uint64_t, 4>{0, 0, 0, 0});
  for (std::int32_t y = 0; y < height; y += step) {
    const std::uint8_t* const row = reader.RowAddress(y);
    for (std::int32_t x = (y / step) % step; x < width; x += step) {
      const std::uint8_t* const p = row + 3 * static_cast<std::ptrdiff_t>(x);
      std::uint8_t r, g, b;
      const std::uint8_t i = lookup.MatchColor(p[2], p[1], p[0], r, g, b);
      std::array<std::uint64_t, 4>& sum = sums[i];
      sum[0] += p[2];
      sum[1] += p[1];
      sum[2] += p[0];
      ++sum[3];
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::array<std::uint64_t, 4>& sum = sums[i];
    if (sum[3] == 0) continue;
    const auto mean = [&](std::uint64_t s) {  // rounded to nearest
      return static_cast<std::uint8_t>((2 * s + sum[3]) / (2 * sum[3]));
    };
    entries[i] = {mean(sum[0]), mean(sum[1]), mean(sum[2]), 0};
  }
}

std::uint8_t ChannelByte(float value) {
  return static_cast<std::uint8_t>(std::clamp(static_cast<int>(value + 0.5f), 0, 255));
}

// Pictures with at most this many colors are clustered by their exact colors instead of bins.
constexpr std::size_t kExactSampleLimit = 4096;
constexpr std::size_t kFewBinsPerColor = 32;
constexpr int kRounds = 8;  // over the histogram
constexpr int kPixelRounds = 4;
constexpr std::int32_t kPixelStep = 3;  // one pixel in 3 x 3

}  // namespace

std::unique_ptr<GdiPalette> BestPaletteFromReader(TDIBReader& reader, std::int32_t colorCount) {
  const std::size_t count = static_cast<std::size_t>(std::clamp(colorCount, 1, 256));
  const std::int32_t width = reader.Target().GetWidth();
  const std::int32_t height = reader.Target().GetHeight();
  std::vector<TPaletteEntry> entries;

  DistinctColors distinct(kExactSampleLimit);
  const bool few = CollectDistinct(reader, width, height, distinct);
  if (few && distinct.Colors().size() <= count) {
    // Its own colors, in the order they were met.
    for (const std::uint32_t color : distinct.Colors())
      entries.push_back({static_cast<std::uint8_t>(color >> 16), static_cast<std::uint8_t>(color >> 8),
                         static_cast<std::uint8_t>(color), 0});
    return CreatePalette(entries.data(), static_cast<int>(entries.size()));
  }
  std::vector<Sample> samples;
  if (few) {
    for (std::size_t i = 0; i < distinct.Colors().size(); ++i) {
      const std::uint32_t color = distinct.Colors()[i];
      samples.push_back({static_cast<float>(color >> 16), static_cast<float>((color >> 8) & 0xFF),
                         static_cast<float>(color & 0xFF), static_cast<float>(distinct.Counts()[i])});
    }
  } else {
    // Pictures of a narrow range of colors (a sky) fill few bins: they are counted in finer ones.
    samples = BinnedSamples(reader, width, height, 6);
    if (samples.size() < kFewBinsPerColor * count) samples = BinnedSamples(reader, width, height, 7);
  }
  std::vector<std::uint32_t> owners;
  std::vector<Sample> centers = VarianceSplit(samples).Centers(count, samples, owners);
  AddCenters(samples, centers, count);
  KMeans kmeans(samples, std::move(centers), std::move(owners));
  kmeans.Run(kRounds);
  for (const Sample& c : kmeans.Centers())
    entries.push_back({ChannelByte(c.red), ChannelByte(c.green), ChannelByte(c.blue), 0});
  // The bins hide how their pixels spread: the last rounds look at pixels.
  for (int round = 0; round < kPixelRounds; ++round)
    RefineOnPixels(reader, width, height, kPixelStep, entries);
  return CreatePalette(entries.data(), static_cast<int>(entries.size()));
}
