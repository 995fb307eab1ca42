#pragma once

#include "pictures/picture.h"

#include <cstddef>

namespace x35 {

// How the colours of a picture file become the flash's black and white.
struct ConversionRule {
    enum class Kind {
        PureBlack, // only 0x000000 is black, as in the window
        Threshold, // a luminance below threshold is black
        Dither,    // Floyd-Steinberg error diffusion on luminance, serpentine order
    };
    Kind kind = Kind::PureBlack;
    int threshold = 128; // 0..256, for Kind::Threshold
    bool invert = false; // black and white swapped after the conversion
};

// A picture of the same size holding only kBlack and kWhite.
//
// Dither: each pixel's luminance (luminanceOf) plus the error carried to it is compared with 128; at
// and above it the pixel is white (255), below it black (0), and the difference is passed on with the
// weights 7/16 to the next pixel of the row, 3/16, 5/16 and 1/16 to the three below it. Rows are walked
// left to right and right to left in turn, so that the error does not drift to one side. Pure black
// and pure white carry no error, so a picture of only those two stays as it is.
//
// When greyToWhite is given it receives how many pixels were neither pure black nor pure white and came
// out white (before any inversion): the shades a rule dropped, which the user may want to keep.
Picture ConvertPicture(const Picture& source, const ConversionRule& rule, size_t* greyToWhite = nullptr);

} // namespace x35
