// The interpolating ring: read-then-write semantics, linear interpolation, wrapping,
// and reads at delays that are not numbers or far outside the ring.

#include "dsp/DelayLine.h"
#include "dsp/FractionalDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr int ringSize = 8;

// A ring whose slot s holds 10 s, so that a read names the slots it interpolates.
FractionalDelay slotNumberedRing (int writeIndex)
{
    FractionalDelay d;
    d.prepare (ringSize);
    for (int s = 0; s < ringSize; ++s)
        d.data[(size_t) s] = 10.0 * s;
    d.writeIndex = writeIndex;
    return d;
}

const double awkwardDelays[] = {
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    1.0e300,
    -1.0e300,
    1.0e18,
    -1.0e18,
    2147483648.5,
    -2147483649.5,
    std::numeric_limits<double>::denorm_min(),
};
} // namespace

TEST (FractionalDelay, ReadsBeforeTheWriteSoOneIsThePreviousSample)
{
    FractionalDelay d;
    d.prepare (ringSize);
    for (int n = 1; n <= 3 * ringSize; ++n)
    {
        d.write (n);
        // Reading before the next write: read(k) is the sample written k steps earlier.
        for (int k = 1; k <= std::min (n, ringSize); ++k)
            ASSERT_EQ (d.read (k), n + 1 - k) << "after " << n << " writes, delay " << k;
        ASSERT_EQ (d.read (1.5), n - 0.5) << "after " << n << " writes"; // unwritten slots hold 0
    }
}

TEST (FractionalDelay, InterpolatesLinearlyBetweenNeighbouringSlots)
{
    struct Case
    {
        int writeIndex;
        double delay, expected;
    };
    const Case cases[] = {
        { 0, 2.5, 55.0 },  // p = -2.5 wraps to 5.5: halfway between slots 5 and 6
        { 3, 0.25, 27.5 }, // between slots 2 and 3
        { 3, 1.0, 20.0 },
        { 0, 0.5, 35.0 },  // between the last slot and the first: 70 and 0
        { 5, 5.0, 0.0 },
        { 2, 8.0, 20.0 },  // a whole ring back is the slot about to be written
    };
    for (const auto& c : cases)
    {
        const auto d = slotNumberedRing (c.writeIndex);
        EXPECT_DOUBLE_EQ (d.read (c.delay), c.expected) << "writeIndex " << c.writeIndex << ", delay " << c.delay;
    }
}

TEST (FractionalDelay, DelaysWholeRingsApartReadTheSame)
{
    const auto d = slotNumberedRing (6);
    for (double delay : { 0.0, 2.5, 7.75 })
        for (double rings : { 1.0, 3.0, 1000.0, 1.0e6 })
            EXPECT_EQ (d.read (delay + rings * ringSize), d.read (delay)) << "delay " << delay << " + " << rings << " rings";
}

TEST (FractionalDelay, NonFiniteAndHugeDelaysReturnAStoredValue)
{
    for (int writeIndex : { 0, 5 })
    {
        const auto d = slotNumberedRing (writeIndex);
        for (double delay : awkwardDelays)
        {
            const double y = d.read (delay);
            EXPECT_TRUE (std::isfinite (y)) << "delay " << delay;
            EXPECT_GE (y, 0.0) << "delay " << delay;
            EXPECT_LE (y, 10.0 * (ringSize - 1)) << "delay " << delay;
        }
    }
}

// A delay split once into a tap reads what a read at that delay reads, in range and
// beyond it (a delay outside the ring folds into it), from every write position.
TEST (FractionalDelay, ASplitTapReadsLikeTheDelayItWasSplitFrom)
{
    for (int writeIndex = 0; writeIndex < ringSize; ++writeIndex)
    {
        const auto d = slotNumberedRing (writeIndex);
        for (double delay : { 0.0, 0.25, 1.0, 2.5, 6.999, 7.0, 7.5, 8.0, 11.25, 29.0, -0.5, -3.0, -13.75 })
            EXPECT_NEAR (d.read (d.tapOf (delay)), d.read (delay), 1.0e-9) << "delay " << delay << ", write index " << writeIndex;
        for (double delay : awkwardDelays)
        {
            const double y = d.read (d.tapOf (delay));
            EXPECT_TRUE (std::isfinite (y) && y >= 0.0 && y <= 10.0 * (ringSize - 1)) << "delay " << delay;
        }
    }
}

TEST (FractionalDelay, PowerOfTwoDelayLineTapsInterpolatesAndReadsAnyPosition)
{
    DelayLine line;
    line.prepare (100);
    ASSERT_EQ (line.buffer.size(), 128u);
    for (int n = 1; n <= 300; ++n)
        line.write (n);
    EXPECT_EQ (line.tap (1), 300.0);
    EXPECT_EQ (line.tap (128), 173.0);
    EXPECT_DOUBLE_EQ (line.readInterpolated (1.5), 299.5);
    EXPECT_DOUBLE_EQ (line.readInterpolated (100.25), 200.75);

    for (double delay : awkwardDelays)
    {
        const double y = line.readInterpolated (delay);
        EXPECT_TRUE (std::isfinite (y)) << "delay " << delay;
        EXPECT_GE (y, 173.0) << "delay " << delay;
        EXPECT_LE (y, 300.0) << "delay " << delay;
    }
}
