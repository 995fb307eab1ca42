#pragma once

#include "pictures/picture.h"

namespace x35 {

// Where a source of sourceWidth x sourceHeight lands inside a width x height picture when fitted: the
// largest size with the source's aspect ratio that fits (at least 1 x 1), centred (an odd pixel left
// over goes right and below).
struct FitPlace {
    int x = 0, y = 0, width = 0, height = 0;
};
FitPlace fitPlace(int sourceWidth, int sourceHeight, int width, int height);

// The source scaled into its fitPlace inside a width x height picture of pure white. Each pixel of the
// place is the area-weighted mean of the source pixels under it, channel by channel and rounded, in
// integers: a pixel stays pure black only where everything under it is pure black, and an enlargement by
// a whole factor repeats pixels exactly. The colours are kept; the rule that makes them black and white
// (the import's pure black, or ConvertPicture's dither) is applied to the result. An empty source gives
// a white picture; a size of 0 an empty one.
Picture FitPicture(const Picture& source, int width, int height);

} // namespace x35
