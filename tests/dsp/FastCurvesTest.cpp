#include "dsp/FastSin.h"
#include "dsp/FastTanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace
{
int64_t ulpsApart (double a, double b)
{
    int64_t ia, ib;
    std::memcpy (&ia, &a, sizeof (ia));
    std::memcpy (&ib, &b, sizeof (ib));
    return ia > ib ? ia - ib : ib - ia;
}

double lane (double x, int which)
{
    double a = x, b = -0.5 * x;
    fastTanhPair (a, b);
    return which == 0 ? a : b;
}
} // namespace

// The saturators' curve: std::tanh within 4 ulp over the whole range, exact at the
// ends, NaN kept, and a pair of lanes exactly what one value gives.
TEST (FastTanh, FollowsTheLibraryTanhWithinFourUlp)
{
    std::mt19937_64 random (7);
    std::uniform_real_distribution<double> exponent (-300.0, 1.5), unit (-1.0, 1.0), wide (-30.0, 30.0);
    for (int i = 0; i < 1000000; ++i)
    {
        const double x = i % 3 == 0 ? unit (random) : (i % 3 == 1 ? wide (random) : std::copysign (std::pow (10.0, exponent (random)), unit (random)));
        ASSERT_LE (ulpsApart (fastTanh (x), std::tanh (x)), 4) << x;
        ASSERT_EQ (ulpsApart (lane (x, 0), fastTanh (x)), 0) << x;
        ASSERT_EQ (ulpsApart (lane (x, 1), fastTanh (-0.5 * x)), 0) << x;
    }
    for (const double x : { 0.0, -0.0, 22.0, -22.0, 40.0, -1.0e300, std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity() })
        EXPECT_EQ (ulpsApart (fastTanh (x), std::tanh (x)), 0) << x;
    EXPECT_TRUE (std::isnan (fastTanh (std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE (std::isnan (lane (std::numeric_limits<double>::quiet_NaN(), 0)));
}

// The oscillators' and windows' sine: std::sin (2 pi x) within 1e-15 over a turn and
// small turns, zero where the turn crosses, and any turn wrapped into one.
TEST (FastSin, FollowsTheLibrarySineWithin1e15)
{
    constexpr double twoPi = 6.28318530717958647692;
    std::mt19937_64 random (11);
    std::uniform_real_distribution<double> turn (0.0, 1.0), small (0.0, 1.0e-3);
    for (int i = 0; i < 1000000; ++i)
    {
        const double x = i % 2 == 0 ? turn (random) : small (random);
        ASSERT_NEAR (sinTurns (x), std::sin (twoPi * x), 1.0e-15) << x;
        ASSERT_NEAR (cosTurns (x), std::cos (twoPi * x), 1.0e-15) << x;
        if (i % 2 != 0)
        {
            ASSERT_NEAR (sinTurns (x) / std::sin (twoPi * x), 1.0, 1.0e-15) << x;
        }
    }
    for (const double x : { 0.0, 0.5 })
        EXPECT_EQ (sinTurns (x), 0.0) << x;
    EXPECT_EQ (sinTurns (0.25), 1.0);
    EXPECT_EQ (sinTurns (0.75), -1.0);
    EXPECT_EQ (cosTurns (0.0), 1.0);
    EXPECT_EQ (cosTurns (0.25), 0.0);
    EXPECT_EQ (sinTurns (3.125), sinTurns (0.125));
    EXPECT_EQ (sinTurns (-0.875), sinTurns (0.125));
}

// The gains' exponential: std::exp within 4 ulp over the range it serves, 1 at 0.
TEST (FastExp, FollowsTheLibraryExponentialWithinFourUlp)
{
    std::mt19937_64 random (5);
    std::uniform_real_distribution<double> wide (-700.0, 700.0), gains (-30.0, 5.0), small (-1.0e-3, 1.0e-3);
    for (int i = 0; i < 1000000; ++i)
    {
        const double x = i % 3 == 0 ? wide (random) : (i % 3 == 1 ? gains (random) : small (random));
        ASSERT_LE (ulpsApart (fastExp (x), std::exp (x)), 4) << x;
    }
    EXPECT_EQ (fastExp (0.0), 1.0);
    EXPECT_TRUE (std::isnan (fastExp (std::numeric_limits<double>::quiet_NaN())));
}
