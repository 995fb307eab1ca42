#include "pictures/dither.h"
#include "pictures/packed_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace x35 {
namespace {

using Kind = ConversionRule::Kind;

uint32_t grey(int v) {
    return static_cast<uint32_t>(v) * 0x010101u;
}

// Columns 0..255 of luminance 0..255, the same in every row.
Picture greyRamp(int height) {
    Picture p = Picture::filled(256, height, kWhite);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 256; ++x)
            p.setPixel(x, y, grey(x));
    return p;
}

// Stripes, a checkerboard and a lone pixel of pure black on pure white.
Picture blackAndWhite() {
    Picture p = Picture::filled(37, 23, kWhite);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (x % 5 == 0 || (x > 20 && (x + y) % 2 == 0))
                p.setPixel(x, y, kBlack);
    p.setPixel(12, 11, kBlack);
    return p;
}

TEST(Dither, GreyRampGivesTheExpectedBlackShareInEveryBand) {
    const Picture ramp = greyRamp(64);
    const Picture out = ConvertPicture(ramp, {Kind::Dither});
    ASSERT_EQ(out.width, 256);
    ASSERT_EQ(out.height, 64);
    constexpr int kBand = 32;
    for (int band = 0; band < 256 / kBand; ++band) {
        int black = 0;
        double expected = 0;
        for (int x = band * kBand; x < (band + 1) * kBand; ++x) {
            expected += (255.0 - x) / 255.0 * out.height;
            for (int y = 0; y < out.height; ++y) {
                ASSERT_TRUE(out.pixel(x, y) == kBlack || out.pixel(x, y) == kWhite);
                black += out.pixel(x, y) == kBlack;
            }
        }
        const double cells = kBand * out.height;
        EXPECT_NEAR(black / cells, expected / cells, 0.03) << "columns " << band * kBand << "..";
    }
    // A flat mid grey: half black, in either half of the picture, so no error piles up at one edge.
    const Picture flat = ConvertPicture(Picture::filled(64, 64, grey(128)), {Kind::Dither});
    int left = 0, right = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 32; ++x) {
            left += flat.pixel(x, y) == kBlack;
            right += flat.pixel(x + 32, y) == kBlack;
        }
    EXPECT_NEAR(left, 32 * 64 / 2, 32 * 64 / 20);
    EXPECT_NEAR(right, 32 * 64 / 2, 32 * 64 / 20);
}

TEST(Dither, RulesAgreeOnPureBlackAndWhite) {
    const Picture bw = blackAndWhite();
    for (const ConversionRule& rule : {ConversionRule{Kind::Dither}, ConversionRule{Kind::PureBlack},
                                       ConversionRule{Kind::Threshold, 128}})
        EXPECT_EQ(ConvertPicture(bw, rule), bw) << static_cast<int>(rule.kind);
}

TEST(Dither, InvertingTwiceIsTheIdentity) {
    const Picture ramp = greyRamp(16);
    for (const Kind kind : {Kind::PureBlack, Kind::Threshold, Kind::Dither}) {
        const Picture once = ConvertPicture(ramp, {kind, 100, false});
        const Picture inverted = ConvertPicture(ramp, {kind, 100, true});
        ASSERT_EQ(inverted.pixels.size(), once.pixels.size());
        for (size_t i = 0; i < once.pixels.size(); ++i)
            ASSERT_NE(inverted.pixels[i], once.pixels[i]) << i;
        EXPECT_EQ(ConvertPicture(inverted, {Kind::PureBlack, 128, true}), once) << static_cast<int>(kind);
    }
}

TEST(Dither, ThresholdRuleIsTheCodecsThreshold) {
    const Picture ramp = greyRamp(2);
    for (const int threshold : {0, 1, 128, 255, 256})
        EXPECT_EQ(EncodePicture(ConvertPicture(ramp, {Kind::Threshold, threshold})),
                  EncodePicture(ramp, threshold))
            << threshold;
    EXPECT_TRUE(ConvertPicture(Picture{}, {Kind::Dither}).empty());
}

// The count of shades a rule dropped to white, which the command line reports: on a ramp of one row,
// pure black (column 0) and pure white (column 255) never count, and inversion comes after counting.
TEST(Dither, CountsTheShadesThatBecameWhite) {
    struct Case {
        ConversionRule rule;
        size_t expected;
    };
    const Case cases[] = {
        {{Kind::PureBlack, 128, false}, 254}, // every shade between them turns white
        {{Kind::PureBlack, 128, true}, 254},  // counted before the inversion
        {{Kind::Threshold, 100, false}, 155}, // shades 100..254 reach white
        {{Kind::Threshold, 256, false}, 0},   // everything is black
    };
    for (const Case& c : cases) {
        size_t count = 99;
        ConvertPicture(greyRamp(1), c.rule, &count);
        EXPECT_EQ(count, c.expected) << static_cast<int>(c.rule.kind) << " " << c.rule.threshold;
    }
    size_t none = 99;
    ConvertPicture(blackAndWhite(), {}, &none);
    EXPECT_EQ(none, 0u);
}

} // namespace
} // namespace x35
