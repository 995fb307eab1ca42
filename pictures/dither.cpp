/*
 * Turns a colour picture into black and white by one of three rules and can count the shades that
 * came out white. Dithering builds its result from luminances and carried errors, while the other
 * two rules judge each pixel of a copy by itself. The count compares source and result index by
 * index, which works because both have the same size, and it has to run before the inversion swaps
 * the whites it looks for.
 */
#include "pictures/dither.h"

#include "pictures/packed_codec.h"

#include <cstdint>
#include <vector>

namespace x35 {

namespace {

// Luminance and error are carried in sixteenths, so that the four shares add up to the whole error
// and none of it is lost to rounding.
constexpr int kUnit = 16;

Picture ditherPicture(const Picture& source) {
    Picture out = Picture::filled(source.width, source.height, kWhite);
    const int w = source.width;
    // One spare cell on either side takes the shares that fall off the edges.
    std::vector<int32_t> here(static_cast<size_t>(w) + 2, 0), below(static_cast<size_t>(w) + 2, 0);
    for (int y = 0; y < source.height; ++y) {
        const bool leftToRight = y % 2 == 0;
        const int step = leftToRight ? 1 : -1;
        for (int i = 0; i < w; ++i) {
            const int x = leftToRight ? i : w - 1 - i;
            // Column 0 uses cell 1, so c - step and c + step stay inside the w + 2 cells at both
            // ends of a row.
            const size_t c = static_cast<size_t>(x) + 1;
            const int32_t value = luminanceOf(source.pixel(x, y)) * kUnit + here[c];
            const bool white = value >= 128 * kUnit;
            out.setPixel(x, y, white ? kWhite : kBlack);
            const int32_t error = value - (white ? 255 * kUnit : 0);
            // The divisions drop fractions, so the fourth share is taken as the remainder: an
            // error of 100 splits into 43, 18 and 31, which leaves 8.
            const int32_t ahead = error * 7 / 16, behindBelow = error * 3 / 16,
                          straightBelow = error * 5 / 16;
            here[c + step] += ahead;
            below[c - step] += behindBelow;
            below[c] += straightBelow;
            below[c + step] += error - ahead - behindBelow - straightBelow;
        }
        // The errors gathered for the row below become the current ones; the used buffer must be
        // cleared, or old errors would be added again.
        here.swap(below);
        std::fill(below.begin(), below.end(), 0);
    }
    return out;
}

} // namespace

Picture ConvertPicture(const Picture& source, const ConversionRule& rule, size_t* greyToWhite) {
    if (greyToWhite != nullptr)
        *greyToWhite = 0;
    if (source.empty())
        return {};
    Picture out;
    if (rule.kind == ConversionRule::Kind::Dither) {
        out = ditherPicture(source);
    } else {
        out = source;
        for (uint32_t& rgb : out.pixels) {
            const bool black = rule.kind == ConversionRule::Kind::Threshold
                                   ? luminanceOf(rgb) < rule.threshold
                                   : (rgb & 0xFFFFFF) == kBlack;
            rgb = black ? kBlack : kWhite;
        }
    }
    if (greyToWhite != nullptr)
        for (size_t i = 0; i < out.pixels.size(); ++i) {
            const uint32_t rgb = source.pixels[i] & 0xFFFFFF;
            *greyToWhite += rgb != kBlack && rgb != kWhite && out.pixels[i] == kWhite ? 1 : 0;
        }
    if (rule.invert)
        for (uint32_t& rgb : out.pixels)
            rgb = rgb == kBlack ? kWhite : kBlack;
    return out;
}

} // namespace x35
