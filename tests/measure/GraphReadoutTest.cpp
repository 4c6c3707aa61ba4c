// What the hover readouts of the video and roll graphs show.
#include "measure/GraphReadout.h"

#include <gtest/gtest.h>

using namespace kvox::measure;

// nearestSample returns the index of the x closest to the probe. A probe exactly halfway between
// two samples goes to the lower index, so 2.0 between 0 and 4 gives 0 while 2.1 gives 1. Probes
// past either end clamp to the first or last index, and a count of 0 gives -1.
TEST(GraphReadout, NearestSample)
{
    const double xs[] = {0.0, 4.0, 8.0, 12.0};
    struct Case {
        double x;
        int index;
    };
    const Case cases[] = {{-100.0, 0}, {0.0, 0}, {1.9, 0}, {2.0, 0}, {2.1, 1}, {7.0, 2}, {12.0, 3}, {1e9, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(nearestSample(xs, 4, c.x), c.index) << c.x;
    EXPECT_EQ(nearestSample(xs, 0, 3.0), -1);
}

TEST(GraphReadout, VideoInPixelsAndMillimetres)
{
    kvox::hardware::VideoXTable xPixel{};
    kvox::hardware::VideoXTable xMm{};
    VideoTable signal{};
    VideoTable threshold{};
    for (std::size_t i = 0; i < 256; ++i) {
        xPixel[i] = 4.0 * static_cast<double>(i);
        xMm[i] = static_cast<double>(i) / 32.0;
        signal[i] = static_cast<uint16_t>(i % 200);
        threshold[i] = 100;
    }
    // Pixel x values step by 4. The probe 813 lies nearest 812 at index 203, and the signal there
    // is 203 % 200 = 3.
    GraphReadout r = videoReadout(xPixel.data(), 256, signal, threshold, xPixel, false, 813.0);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.index, 203);
    EXPECT_EQ(r.x, 812.0);
    EXPECT_EQ(r.y, 3.0); // 203 % 200
    EXPECT_EQ(r.text, QStringLiteral("pixel 812  intensity 3  threshold 100"));
    // 5000 lies beyond the last x, 4 x 255 = 1020, so the readout clamps to the last index.
    EXPECT_EQ(videoReadout(xPixel.data(), 256, signal, threshold, xPixel, false, 5000.0).index, 255);

    // In millimetre mode the search runs over xMm. Index 8 gives 8 / 32 = 0.25 mm, and the text
    // still names the pixel x from xPixel, 4 x 8 = 32.
    r = videoReadout(xMm.data(), 256, signal, threshold, xPixel, true, 0.26);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.index, 8); // 0.25 is nearest to 0.26
    EXPECT_EQ(r.text, QStringLiteral("0.250 mm (pixel 32)  intensity 8  threshold 100"));

    EXPECT_FALSE(videoReadout(nullptr, 0, signal, threshold, xPixel, false, 10.0).valid); // nothing drawn yet
}

TEST(GraphReadout, RollShowsOnlyStoredPoints)
{
    RollBuffer buffer;
    EXPECT_FALSE(rollReadout(buffer, 50.0).valid);
    // The two pushes land on samples 98 and 99, the newest at 99. The fourth value is what the
    // readout calls M-VALUE, and the flag chooses whether it is written in mm or in pixel.
    buffer.push({3540, 3340, 3440, 3662, 0, 0}, false);
    buffer.push({28.8, 27.2, 28.0, 29.75, 0, 0}, true);

    GraphReadout r = rollReadout(buffer, 99.2);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.index, 99);
    EXPECT_EQ(r.y, 29.75);
    EXPECT_EQ(r.text, QStringLiteral("sample 99  M-VALUE 29.750 mm"));

    // Left of the stored points the oldest stored one is shown.
    r = rollReadout(buffer, 10.0);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.index, 98);
    EXPECT_EQ(r.text, QStringLiteral("sample 98  M-VALUE 3662 pixel"));
    // A huge x clamps to the newest stored sample, but NaN matches nothing and gives an invalid
    // readout.
    EXPECT_TRUE(rollReadout(buffer, 1e300).valid);
    EXPECT_FALSE(rollReadout(buffer, std::numeric_limits<double>::quiet_NaN()).valid);
}
