/*
 * Computes pixelwise, neighbourhood, region-growing and statistics operators over ive_image views,
 * plus signed matrix products and row ranking on plain buffers. Neighbourhood operators copy the
 * source into a pixels object, whose at repeats the border, and then fill the destination in
 * raster order through each. hysteresis and label mark starting pixels and let grow spread from
 * them, while canny, filter and correlate share one 5x5 correlation. No state outlives a call
 * except the background model, which the caller owns. Sizes, divisors and counts are not checked
 * here, so they must be valid on entry.
 */
#include "modules/ive/ive_operators.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace tirm::sim::card_detail::ive_ops {
namespace {

// The pixels of a one-plane source image (8 or 16 bits: no operator reads a
// wider source), copied so that a destination may overlap it.
class pixels {
  public:
    // Rows are packed without padding, and the size is computed in std::size_t so that width times
    // height does not wrap in 32 bits.
    explicit pixels(const ive_image& s) : width_(s.width), height_(s.height) {
        values_.resize(std::size_t{width_} * height_);
        for (std::uint32_t y = 0; y < height_; ++y) {
            for (std::uint32_t x = 0; x < width_; ++x) {
                values_[std::size_t{y} * width_ + x] = static_cast<std::int32_t>(s.get(x, y));
            }
        }
    }
    // The pixel at (x, y), beyond the border the nearest border pixel.
    std::int64_t at(std::int64_t x, std::int64_t y) const {
        // Needs a width and height of at least 1, since width_ - 1 is unsigned and wraps at 0. On
        // a row of 10 pixels, x = -2 reads column 0 and x = 11 reads column 9.
        x = std::clamp<std::int64_t>(x, 0, width_ - 1);
        y = std::clamp<std::int64_t>(y, 0, height_ - 1);
        return values_[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)];
    }

  private:
    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<std::int32_t> values_;
};

// d(x, y) = f(x, y) for every pixel of d.
template <typename F>
void each(const ive_image& d, F f) {
    // Each result is stored before f runs for the next pixel, so an f that reads neighbours from
    // memory shared with d must read them from a copy.
    for (std::uint32_t y = 0; y < d.height; ++y) {
        for (std::uint32_t x = 0; x < d.width; ++x) {
            d.put(x, y, f(x, y));
        }
    }
}

// d = f(a, b) pixel by pixel.
template <typename F>
void pixelwise(const ive_image& a, const ive_image& b, const ive_image& d, F f) {
    // The loop bounds come from d, so a and b must be at least as large. Both are read at (x, y)
    // before d is written there, so d may be the same image as a or b.
    each(d, [&](std::uint32_t x, std::uint32_t y) { return f(a.get(x, y), b.get(x, y)); });
}

// Grows regions from the pixels in open (indices y x width + x): each pixel
// taken from it is passed to taken, and each of its 8-connected neighbours
// that joins (which marks it) is added to it.
template <typename Taken, typename Joins>
void grow(std::vector<std::size_t>& open, std::uint32_t width, std::uint32_t height, Taken taken,
          Joins joins) {
    // joins must accept a pixel at most once, and callers mark their starting pixels beforehand;
    // otherwise pixels would be pushed again and the loop might not end.
    while (!open.empty()) {
        const std::size_t at = open.back();
        open.pop_back();
        taken(at);
        const auto x = static_cast<std::int64_t>(at % width);
        const auto y = static_cast<std::int64_t>(at / width);
        // Signed arithmetic lets y - 1 on row 0 become -1 and be raised to 0 instead of wrapping.
        for (std::int64_t ny = std::max<std::int64_t>(y - 1, 0);
             ny <= std::min<std::int64_t>(y + 1, height - 1); ++ny) {
            for (std::int64_t nx = std::max<std::int64_t>(x - 1, 0);
                 nx <= std::min<std::int64_t>(x + 1, width - 1); ++nx) {
                const std::size_t n =
                    static_cast<std::size_t>(ny) * width + static_cast<std::size_t>(nx);
                // The pixel itself is among the candidates; it is already marked, so joins turns
                // it down.
                if (joins(n)) {
                    open.push_back(n);
                }
            }
        }
    }
}

// Mask entry j * 5 + i weighs the pixel at offset (i - 2, j - 2), so entry 12 lies on (x, y)
// itself. The mask is not flipped, as a convolution would do.
std::int64_t correlation(const pixels& p, std::uint32_t x, std::uint32_t y, const mask& m) {
    std::int64_t sum = 0;
    for (int j = 0; j < 5; ++j) {
        for (int i = 0; i < 5; ++i) {
            sum += m[static_cast<std::size_t>(j * 5 + i)] *
                   p.at(std::int64_t{x} + i - 2, std::int64_t{y} + j - 2);
        }
    }
    return sum;
}

// Transposes the mask. The Sobel 2 at entry 13 (row 2, column 3) moves to entry 17 (row 3, column
// 2), so the result responds to change down the image.
mask vertical_of(const mask& m) {
    mask t{};
    for (std::size_t j = 0; j < 5; ++j) {
        for (std::size_t i = 0; i < 5; ++i) {
            t[i * 5 + j] = m[j * 5 + i];
        }
    }
    return t;
}

}  // namespace

void add(const ive_image& a, const ive_image& b, const ive_image& d, std::uint32_t wx,
         std::uint32_t wy) {
    // Adding 127 before the division rounds to nearest. With both weights 128, the pixels 100 and
    // 50 give (12800 + 6400 + 127) / 255 = 75.
    pixelwise(a, b, d,
              [&](std::int64_t p, std::int64_t q) { return (wx * p + wy * q + 127) / 255; });
}

void sub(const ive_image& a, const ive_image& b, const ive_image& d, bool absolute) {
    pixelwise(a, b, d, [&](std::int64_t p, std::int64_t q) {
        return absolute ? std::abs(p - q) : std::max<std::int64_t>(p - q, 0);
    });
}

void bitwise(const ive_image& a, const ive_image& b, const ive_image& d, logic op) {
    pixelwise(a, b, d, [&](std::int64_t p, std::int64_t q) {
        // Whatever is neither and_ nor or_ ends in the exclusive or, so a further logic value
        // would need its own case here.
        return op == logic::and_ ? (p & q) : op == logic::or_ ? (p | q) : (p ^ q);
    });
}

void mse(const ive_image& a, const ive_image& b, const ive_image& d, std::uint32_t divisor) {
    // The divisor must not be 0. The quotient is cut, not rounded: a difference of 10 with divisor
    // 8 gives 100 / 8 = 12.
    pixelwise(a, b, d, [&](std::int64_t p, std::int64_t q) { return (p - q) * (p - q) / divisor; });
}

void hysteresis(const ive_image& magnitude, const ive_image& d, std::int64_t low,
                std::int64_t high) {
    const pixels p(magnitude);
    const std::uint32_t w = magnitude.width;
    // Serves as the result and as the visited mark that keeps grow from adding a pixel twice.
    std::vector<std::uint8_t> edge(std::size_t{w} * magnitude.height, 0);
    std::vector<std::size_t> open;
    for (std::uint32_t y = 0; y < magnitude.height; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            if (p.at(x, y) >= high) {
                edge[std::size_t{y} * w + x] = 255;
                open.push_back(std::size_t{y} * w + x);
            }
        }
    }
    // With low 50 and high 100, a single row 120 60 55 40 70 becomes 255 255 255 0 0: the 70
    // reaches low, but the 40 cuts it off from the seed.
    grow(
        open, w, magnitude.height, [](std::size_t) {},
        [&](std::size_t n) {
            if (edge[n] != 0 || p.at(n % w, n / w) < low) {
                return false;
            }
            edge[n] = 255;
            return true;
        });
    each(d, [&](std::uint32_t x, std::uint32_t y) { return edge[std::size_t{y} * w + x]; });
}

void canny(const ive_image& s, const ive_image& d, std::uint32_t threshold) {
    const pixels p(s);
    const mask h = sobel_horizontal();
    const mask v = vertical_of(h);
    each(d, [&](std::uint32_t x, std::uint32_t y) {
        // A step from 0 to 100 across x gives |gx| = (1 + 2 + 1) * 100 = 400 and gy = 0. Threshold
        // 50 asks for 400, so the pixel is an edge; threshold 51 asks for 408, so it is not.
        const std::int64_t l1 =
            std::abs(correlation(p, x, y, h)) + std::abs(correlation(p, x, y, v));
        return l1 >= 8 * std::int64_t{threshold} ? 255 : 0;
    });
}

std::vector<std::uint32_t> label(const ive_image& s, const ive_image& d) {
    const pixels p(s);
    const std::uint32_t w = s.width;
    std::vector<std::uint32_t> labels(std::size_t{w} * s.height, 0);
    std::vector<std::uint32_t> areas;
    std::vector<std::size_t> open;
    // grow labels a whole region before the scan moves on, so its later pixels are skipped and
    // each region is counted once.
    for (std::size_t start = 0; start < labels.size(); ++start) {
        if (labels[start] != 0 || p.at(start % w, start / w) == 0) {
            continue;
        }
        areas.push_back(0);
        // Taken after the push, so ids start at 1, 0 stays free for unlabelled pixels, and the
        // area of region id is areas[id - 1].
        const auto id = static_cast<std::uint32_t>(areas.size());
        labels[start] = id;
        open.push_back(start);
        // The last entry of areas belongs to the region being grown. The start pixel is counted
        // here too, when it is taken from open.
        grow(
            open, w, s.height, [&](std::size_t) { ++areas.back(); },
            [&](std::size_t n) {
                if (labels[n] != 0 || p.at(n % w, n / w) == 0) {
                    return false;
                }
                labels[n] = id;
                return true;
            });
    }
    each(d, [&](std::uint32_t x, std::uint32_t y) { return labels[std::size_t{y} * w + x]; });
    return areas;
}

void morphology(const ive_image& s, const ive_image& d, const std::array<std::uint8_t, 25>& m,
                bool dilate) {
    const pixels p(s);
    each(d, [&](std::uint32_t x, std::uint32_t y) {
        // The first selected pixel replaces this start value. The mask needs at least one non-zero
        // entry, or the start value itself would be passed to the destination.
        std::int64_t best = dilate ? INT64_MIN : INT64_MAX;
        for (int j = 0; j < 5; ++j) {
            for (int i = 0; i < 5; ++i) {
                if (m[static_cast<std::size_t>(j * 5 + i)] != 0) {
                    const std::int64_t v = p.at(std::int64_t{x} + i - 2, std::int64_t{y} + j - 2);
                    best = dilate ? std::max(best, v) : std::min(best, v);
                }
            }
        }
        return best;
    });
}

void filter(const ive_image& s, const ive_image& d, const mask& m, std::uint32_t shift) {
    const pixels p(s);
    each(d, [&](std::uint32_t x, std::uint32_t y) {
        const std::int64_t sum = correlation(p, x, y, m);
        // Negative sums become 0 before the shift, which then just drops the fraction: a sum of
        // 100 with shift 4 gives 6.
        return sum < 0 ? 0 : sum >> shift;
    });
}

void correlate(const ive_image& s, const ive_image& d, const mask& m) {
    const pixels p(s);
    each(d, [&](std::uint32_t x, std::uint32_t y) { return correlation(p, x, y, m); });
}

// Rows 1 to 3 and columns 1 to 3 hold the kernel; the outer ring stays 0. The right column is
// positive, so brightness rising with x gives a positive sum.
mask sobel_horizontal() {
    mask m{};
    m[6] = -1;
    m[8] = 1;
    m[11] = -2;
    m[13] = 2;
    m[16] = -1;
    m[18] = 1;
    return m;
}

void magnitude_angle(const ive_image& gx, const ive_image& gy, const ive_image& mag,
                     const ive_image& ang) {
    // Both gradients are copied before the first write, so mag or ang may share memory with gx or
    // gy.
    const pixels px(gx);
    const pixels py(gy);
    each(mag, [&](std::uint32_t x, std::uint32_t y) {
        return std::abs(px.at(x, y)) + std::abs(py.at(x, y));
    });
    each(ang, [&](std::uint32_t x, std::uint32_t y) {
        const double turn =
            std::atan2(static_cast<double>(py.at(x, y)), static_cast<double>(px.at(x, y))) /
            (2 * M_PI);
        // turn * 256 lies between -128 and 128, and the mask folds negative values into the upper
        // half. gx = 0 with gy > 0 gives 64, gx < 0 with gy = 0 gives 128, and gx = 0 with gy < 0
        // gives -64, stored as 192.
        return static_cast<std::int64_t>(std::lround(turn * 256)) & 0xFF;
    });
}

std::array<std::uint32_t, 256> histogram(const ive_image& s) {
    std::array<std::uint32_t, 256> counts{};
    for (std::uint32_t y = 0; y < s.height; ++y) {
        for (std::uint32_t x = 0; x < s.width; ++x) {
            // The value is an index into 256 entries and is not checked, so the image must be an
            // 8-bit unsigned one.
            ++counts[static_cast<std::size_t>(s.get(x, y))];
        }
    }
    return counts;
}

std::array<std::uint8_t, 256> equalize_map(const ive_image& s) {
    const std::array<std::uint32_t, 256> counts = histogram(s);
    const std::uint64_t n = std::uint64_t{s.width} * s.height;
    std::array<std::uint8_t, 256> map{};
    std::uint64_t cdf = 0;
    for (std::size_t v = 0; v < counts.size(); ++v) {
        cdf += counts[v];
        // cdf counts the pixels of value v or less and never exceeds n, so the result fits a byte.
        // For the pixels 10, 10, 20, 30, value 10 maps to (510 + 2) / 4 = 128 and value 30 to 255.
        // An empty image would divide by 0.
        map[v] = static_cast<std::uint8_t>((cdf * 255 + n / 2) / n);
    }
    return map;
}

void integral(const ive_image& s, const ive_image& d, bool squares) {
    std::vector<std::int64_t> above(s.width, 0);
    const pixels p(s);
    for (std::uint32_t y = 0; y < s.height; ++y) {
        std::int64_t row = 0;
        for (std::uint32_t x = 0; x < s.width; ++x) {
            const std::int64_t v = p.at(x, y);
            row += squares ? v * v : v;
            // Until this addition, above[x] holds the result of the previous row. The rows 1 2 and
            // 3 4 give 1 3 and then 4 10, where the 10 is the row sum 7 plus the 3 above it.
            above[x] += row;
            d.put(x, y, above[x]);
        }
    }
}

void background(const ive_image& s, const ive_image& fg, const ive_image& bg, std::uint8_t* model,
                std::uint32_t threshold) {
    const pixels p(s);
    for (std::uint32_t y = 0; y < s.height; ++y) {
        for (std::uint32_t x = 0; x < s.width; ++x) {
            // A reference into the caller's model, packed at s.width bytes per row, so the
            // assignment below carries over to the next call.
            std::uint8_t& b = model[std::size_t{y} * s.width + x];
            const std::int64_t v = p.at(x, y);
            // Must come before the update, since it compares with the old background. A difference
            // equal to threshold still counts as background.
            fg.put(x, y, std::abs(v - b) > threshold ? 255 : 0);
            // A background of 100 and a pixel of 110 give 211 / 2 = 105. Halves round up, so a
            // pixel of 99 leaves a background of 100 unchanged.
            b = static_cast<std::uint8_t>((b + v + 1) / 2);
            bg.put(x, y, b);
        }
    }
}

bool threshold(const ive_image& s, const ive_image& d, const thresholds& t) {
    namespace c = ive::ctrl;
    // Tested before the first write, so a refused mode leaves d untouched.
    if (t.mode > c::k_thresh_three) {
        return false;
    }
    const pixels p(s);
    each(d, [&](std::uint32_t x, std::uint32_t y) -> std::int64_t {
        const std::int64_t v = p.at(x, y);
        switch (t.mode) {
            case c::k_thresh_binary:
                return v <= t.low ? t.min : t.max;
            case c::k_thresh_trunc:
                return v <= t.low ? v : t.max;
            case c::k_thresh_to_min:
                return v <= t.low ? t.min : v;
            default:
                return v <= t.low ? t.min : v <= t.high ? t.mid : t.max;
        }
    });
    return true;
}

void to_8bit(const ive_image& s, const ive_image& d, std::int64_t numerator,
             std::int64_t denominator, std::int64_t bias) {
    const pixels p(s);
    each(d, [&](std::uint32_t x, std::uint32_t y) {
        // Multiplying first keeps precision: 300 * 1 / 4 + 10 is 85. The division cuts toward
        // zero, and denominator must not be 0.
        return p.at(x, y) * numerator / denominator + bias;
    });
}

void yuv_to_rgb(const ive_image& s, const ive_image& d) {
    const std::uint32_t down = s.type == ive::k_yuv420sp ? 2 : 1;
    const auto sat = [](std::int64_t v) {
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
    };
    for (std::uint32_t y = 0; y < s.height; ++y) {
        for (std::uint32_t x = 0; x < s.width; ++x) {
            const std::int64_t l = *s.plane[0].at(x, y);
            // One U, V pair serves two pixels across, so x = 6 and x = 7 both read pair 3; with
            // down = 2 it serves two rows as well.
            const std::uint8_t* uv = s.plane[1].at(x / 2, y / down);
            const std::int64_t u = std::int64_t{uv[0]} - 128;
            const std::int64_t v = std::int64_t{uv[1]} - 128;
            // Y = 100, U = 128, V = 228 gives u = 0 and v = 100, so R = 100 + 140 = 240, G = 100 -
            // 71 = 29 and B = 100.
            std::uint8_t* rgb = d.plane[0].at(x, y);
            // Division, not a shift, so that negative terms round the same way on every build.
            rgb[0] = sat(l + 359 * v / 256);
            rgb[1] = sat(l - (88 * u + 183 * v) / 256);
            rgb[2] = sat(l + 454 * u / 256);
        }
    }
}

void resize(const ive_image& s, const region& r, const ive_image& d, const region& dr) {
    for (std::uint32_t i = 0; i < s.planes; ++i) {
        const ive_plane& sp = s.plane[i];
        const ive_plane& dp = d.plane[i];
        // The plane's share of the image: its elements per pixel across and down.
        const std::uint32_t across = s.width / sp.width;
        const std::uint32_t down = s.height / sp.height;
        // A 320x240 chroma plane in a 640x480 image has across = down = 2, so x = 64 becomes
        // element 32.
        const region from{r.x / across, r.y / down, r.width / across, r.height / down};
        // The ratios come from the source's planes, so both images need the same plane layout.
        const region to{dr.x / across, dr.y / down, dr.width / across, dr.height / down};
        // The source region is copied out first, so the two regions may overlap.
        std::vector<std::uint8_t> copy(std::size_t{from.width} * from.height * sp.element);
        for (std::uint32_t y = 0; y < from.height; ++y) {
            std::memcpy(&copy[std::size_t{y} * from.width * sp.element], sp.at(from.x, from.y + y),
                        std::size_t{from.width} * sp.element);
        }
        for (std::uint32_t y = 0; y < to.height; ++y) {
            // Scaling 4 rows to 2 picks rows 0 and 2; scaling 2 rows to 4 picks 0, 0, 1, 1. As y <
            // to.height, sy stays below from.height.
            const std::uint64_t sy = std::uint64_t{y} * from.height / to.height;
            for (std::uint32_t x = 0; x < to.width; ++x) {
                const std::uint64_t sx = std::uint64_t{x} * from.width / to.width;
                std::memcpy(dp.at(to.x + x, to.y + y), &copy[(sy * from.width + sx) * sp.element],
                            sp.element);
            }
        }
    }
}

void matmul(const std::int8_t* a, const std::int8_t* b, std::uint8_t* c, std::uint32_t m,
            std::uint32_t k, std::uint32_t n) {
    // Into a copy first: the product may overlap an operand.
    std::vector<std::int32_t> product(std::size_t{m} * n, 0);
    // Each entry of a scales one row of b into row i of the product. With k = 0 the product stays
    // zero.
    for (std::uint32_t i = 0; i < m; ++i) {
        for (std::uint32_t t = 0; t < k; ++t) {
            const std::int32_t x = a[std::size_t{i} * k + t];
            for (std::uint32_t j = 0; j < n; ++j) {
                product[std::size_t{i} * n + j] += x * b[std::size_t{t} * n + j];
            }
        }
    }
    std::memcpy(c, product.data(), product.size() * sizeof(std::int32_t));
}

void top_n(const std::uint8_t* c, std::uint32_t m, std::uint32_t n, std::uint32_t top,
           std::uint8_t* indices) {
    std::vector<std::int32_t> row(n);
    std::vector<std::uint32_t> order(n);
    std::vector<std::uint32_t> all;
    all.reserve(std::size_t{m} * top);
    for (std::uint32_t i = 0; i < m; ++i) {
        std::memcpy(row.data(), c + std::size_t{i} * n * 4, std::size_t{n} * 4);
        // The indices start in ascending order and the stable sort keeps that order among equals:
        // a row 3 7 7 1 with top 2 gives columns 1 and 2.
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(),
                         [&row](std::uint32_t x, std::uint32_t y) { return row[x] > row[y]; });
        // top must not exceed n, or this would read past the end of order.
        all.insert(all.end(), order.begin(), order.begin() + top);
    }
    // Written after the last row has been ranked, so indices may overlap c.
    std::memcpy(indices, all.data(), all.size() * 4);
}

}  // namespace tirm::sim::card_detail::ive_ops
