#include "pictures/picture_fit.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace x35 {

namespace {

// How much of source cell k (cells of `target` units) lies under target cell i (cells of `source`
// units), for both axes: in these units both rows of cells span source * target.
struct Share {
    int first = 0;             // the first source cell under the target cell
    std::vector<int64_t> part; // its units and those of the cells after it
};

std::vector<Share> sharesOf(int source, int target) {
    std::vector<Share> shares(static_cast<size_t>(target));
    for (int i = 0; i < target; ++i) {
        const int64_t begin = int64_t{i} * source, end = begin + source;
        Share& s = shares[static_cast<size_t>(i)];
        s.first = static_cast<int>(begin / target);
        for (int64_t k = s.first; k * target < end; ++k)
            s.part.push_back(std::min(end, (k + 1) * target) - std::max(begin, k * target));
    }
    return shares;
}

} // namespace

FitPlace fitPlace(int sourceWidth, int sourceHeight, int width, int height) {
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0)
        return {};
    // Compared as products so that the ratio is never rounded before it decides the side that binds.
    FitPlace place;
    if (int64_t{width} * sourceHeight <= int64_t{height} * sourceWidth) {
        place.width = width;
        place.height =
            static_cast<int>((int64_t{sourceHeight} * width * 2 + sourceWidth) / (2 * sourceWidth));
    } else {
        place.height = height;
        place.width =
            static_cast<int>((int64_t{sourceWidth} * height * 2 + sourceHeight) / (2 * sourceHeight));
    }
    place.width = std::clamp(place.width, 1, width);
    place.height = std::clamp(place.height, 1, height);
    place.x = (width - place.width) / 2;
    place.y = (height - place.height) / 2;
    return place;
}

Picture FitPicture(const Picture& source, int width, int height) {
    if (width <= 0 || height <= 0)
        return {};
    Picture out = Picture::filled(width, height, kWhite);
    if (source.empty())
        return out;
    const FitPlace place = fitPlace(source.width, source.height, width, height);
    const std::vector<Share> across = sharesOf(source.width, place.width);
    const std::vector<Share> down = sharesOf(source.height, place.height);
    // Every target cell covers source.width * source.height square units in all.
    const uint64_t whole = uint64_t(source.width) * uint64_t(source.height);
    for (int j = 0; j < place.height; ++j) {
        const Share& dy = down[static_cast<size_t>(j)];
        for (int i = 0; i < place.width; ++i) {
            const Share& dx = across[static_cast<size_t>(i)];
            uint64_t sum[3] = {0, 0, 0};
            for (size_t b = 0; b < dy.part.size(); ++b)
                for (size_t a = 0; a < dx.part.size(); ++a) {
                    const uint32_t rgb =
                        source.pixel(dx.first + static_cast<int>(a), dy.first + static_cast<int>(b));
                    const auto weight = static_cast<uint64_t>(dx.part[a] * dy.part[b]);
                    sum[0] += (rgb >> 16 & 0xFF) * weight;
                    sum[1] += (rgb >> 8 & 0xFF) * weight;
                    sum[2] += (rgb & 0xFF) * weight;
                }
            uint32_t rgb = 0;
            for (const uint64_t channel : sum)
                rgb = rgb << 8 | static_cast<uint32_t>((channel + whole / 2) / whole);
            out.setPixel(place.x + i, place.y + j, rgb);
        }
    }
    return out;
}

} // namespace x35
