/*
 * Resizes a rectangle of a picture in two passes, first across and then down. Each axis gets a
 * table that lists, for every output position, which inputs contribute and how much. The
 * intermediate rows stay in floating point, so values are rounded and clamped once, at the end.
 */
#include "engine/media/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plumwick::media {

namespace {

// Weight at distance x from the centre: a tent reaching 1, or else a Lanczos window reaching 3.
// The latter is sinc(x) * sinc(x / 3), and the test near zero avoids dividing 0 by 0.
double scale_kernel(ScaleFilter f, double x) {
  x = std::abs(x);
  if (f == ScaleFilter::triangle) return x < 1 ? 1 - x : 0;
  if (x >= 3) return 0;
  if (x < 1e-8) return 1;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// For each output position, the first input index and its weights.
struct ScaleTaps {
  // Indices count from the start of the cropped range, not of the source picture.
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // `stride` per output position
  std::size_t stride = 0;
};

// Builds the weights for one axis; `in` must be at least 1. Shrinking stretches the kernel so that
// each input still contributes, while enlarging keeps its natural width. From 100 to 25 with the
// triangle, ratio and support are 4, and output 1 has its centre at 6 and reads inputs 2 to 9.
ScaleTaps scale_taps(std::uint32_t in, std::uint32_t out, ScaleFilter f) {
  const double ratio = double(in) / out;
  const double scale = std::max(1.0, ratio);
  const double support = (f == ScaleFilter::triangle ? 1.0 : 3.0) * scale;
  ScaleTaps t;
  // The extra 2 makes room for rounding the window outwards at both ends.
  t.stride = static_cast<std::size_t>(std::ceil(support * 2)) + 2;
  t.first.resize(out);
  t.count.resize(out);
  t.weights.assign(t.stride * out, 0.f);
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * ratio;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    // Cuts the window at the borders but leaves at least one input.
    const std::int64_t a = std::clamp<std::int64_t>(lo, 0, in - 1), b = std::clamp<std::int64_t>(hi, a + 1, in);
    double sum = 0;
    std::vector<double> w;
    for (std::int64_t i = a; i < b; ++i) {
      w.push_back(scale_kernel(f, (double(i) + 0.5 - centre) / scale));
      sum += w.back();
    }
    std::size_t n = std::min(w.size(), t.stride);
    t.first[o] = static_cast<std::uint32_t>(a);
    t.count[o] = static_cast<std::uint32_t>(n);
    // Dividing by the sum makes the weights add up to 1, so flat areas keep their value even where
    // the window was cut. If the sum is 0, the first input is taken alone.
    for (std::size_t k = 0; k < n; ++k)
      t.weights[o * t.stride + k] = static_cast<float>(sum != 0 ? w[k] / sum : (k == 0 ? 1 : 0));
  }
  return t;
}

// The Lanczos weights can be negative, so sums may fall outside 0 to 255.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

// `from` must lie inside `src`, because nothing here checks it.
Picture resample(const Picture& src, PixelRect from, std::uint32_t width, std::uint32_t height, ScaleFilter filter) {
  const ScaleTaps hx = scale_taps(from.width, width, filter);
  const ScaleTaps vy = scale_taps(from.height, height, filter);
  // Horizontal pass over the rows the vertical pass will read.
  const std::size_t rows = from.height;
  std::vector<float> mid(rows * width * 4);
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* line = src.rgba.data() + ((from.y + y) * std::size_t{src.width} + from.x) * 4;
    float* out = mid.data() + y * width * 4;
    for (std::uint32_t o = 0; o < width; ++o) {
      const float* w = hx.weights.data() + o * hx.stride;
      const std::uint8_t* p = line + std::size_t{hx.first[o]} * 4;
      float r = 0, g = 0, b = 0, a = 0;
      for (std::uint32_t k = 0; k < hx.count[o]; ++k, p += 4) {
        r += w[k] * p[0];
        g += w[k] * p[1];
        b += w[k] * p[2];
        a += w[k] * p[3];
      }
      out[o * 4] = r, out[o * 4 + 1] = g, out[o * 4 + 2] = b, out[o * 4 + 3] = a;
    }
  }
  Picture dst;
  dst.width = width;
  dst.height = height;
  dst.rgba.resize(std::size_t{width} * height * 4);
  std::vector<float> acc(std::size_t{width} * 4);
  // Adds up whole weighted rows instead of going column by column, so the intermediate buffer is
  // read in memory order.
  for (std::uint32_t o = 0; o < height; ++o) {
    std::fill(acc.begin(), acc.end(), 0.f);
    const float* w = vy.weights.data() + o * vy.stride;
    for (std::uint32_t k = 0; k < vy.count[o]; ++k) {
      const float* row = mid.data() + (std::size_t{vy.first[o]} + k) * width * 4;
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += w[k] * row[i];
    }
    std::uint8_t* out = dst.rgba.data() + std::size_t{o} * width * 4;
    for (std::size_t i = 0; i < acc.size(); ++i) out[i] = to_byte(acc[i]);
  }
  return dst;
}

}  // namespace plumwick::media
