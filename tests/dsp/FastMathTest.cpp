// The quick exp, tanh and sin against the standard library's, over the ranges the
// units feed them and beyond.

#include "dsp/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Evenly spread points from lo to hi, both included.
template <typename Check>
void across (double lo, double hi, int points, Check check)
{
    // Runs points + 1 times. An odd count over a symmetric range never lands on zero (200001 would
    // need i = 100000.5), so zero needs its own check.
    for (int i = 0; i <= points; ++i)
        check (lo + (hi - lo) * i / points);
}

TEST (FastMath, ExpIsWithinItsRelativeError)
{
    // Dividing by the exact value makes the bound relative, and 699 keeps std::exp clear of
    // overflow and subnormals. A failed ASSERT leaves only the lambda, so the sweep goes on.
    across (-699.0, 699.0, 200001, [] (double x) {
        const double exact = std::exp (x);
        ASSERT_NEAR (fastmath::exp (x) / exact, 1.0, 1e-9) << x;
    });
    EXPECT_EQ (fastmath::exp (0.0), 1.0);
    EXPECT_EQ (fastmath::exp (-1000.0), 0.0);
    EXPECT_TRUE (std::isinf (fastmath::exp (1000.0)));
    EXPECT_TRUE (std::isnan (fastmath::exp (std::numeric_limits<double>::quiet_NaN())));
    EXPECT_NEAR (fastmath::dbToGain (-6.0), std::pow (10.0, -6.0 / 20.0), 1e-12);
}

TEST (FastMath, TanhIsWithinItsRelativeErrorAndOddAndBounded)
{
    across (-30.0, 30.0, 600001, [] (double x) {
        const double exact = std::tanh (x);
        // The bound scales with the result; the tiny constant keeps it above zero.
        ASSERT_NEAR (fastmath::tanh (x), exact, 1e-9 * std::abs (exact) + 1e-300) << x;
        ASSERT_EQ (fastmath::tanh (-x), -fastmath::tanh (x)) << x;
        ASSERT_LE (std::abs (fastmath::tanh (x)), 1.0) << x;
    });
    EXPECT_EQ (fastmath::tanh (1.0e300), 1.0);
    EXPECT_TRUE (std::isnan (fastmath::tanh (std::numeric_limits<double>::quiet_NaN())));
}

TEST (FastMath, Log10IsWithinItsAbsoluteError)
{
    // The sweep runs over the decimal exponent, so tiny and huge inputs get equal weight.
    across (-300.0, 300.0, 300001, [] (double e) {
        const double x = std::pow (10.0, e) * 1.2345;
        ASSERT_NEAR (fastmath::log10 (x), std::log10 (x), 1e-12) << x;
    });
    // Around 1 the logarithm passes through zero, so a tighter absolute bound applies.
    across (0.5, 2.0, 100001, [] (double x) { ASSERT_NEAR (fastmath::log10 (x), std::log10 (x), 1e-14) << x; });
    EXPECT_TRUE (std::isinf (fastmath::log10 (0.0)));
    EXPECT_TRUE (std::isnan (fastmath::log10 (-1.0)));
}

TEST (FastMath, PairTanhIsTheScalarOneOnEachChannel)
{
    // The factor gives the channels different sizes and opposite signs (25 and -9.25), so swapped
    // channels would fail.
    across (-25.0, 25.0, 100001, [] (double x) {
        const StereoPair t = fastmath::tanh (StereoPair { x, -0.37 * x });
        ASSERT_NEAR (t[0], fastmath::tanh (x), 1e-15 + 1e-12 * std::abs (x)) << x;
        ASSERT_NEAR (t[1], fastmath::tanh (-0.37 * x), 1e-15 + 1e-12 * std::abs (x)) << x;
    });
    // A NaN in one channel must not spread to the other.
    const StereoPair bad = fastmath::tanh (StereoPair { std::numeric_limits<double>::quiet_NaN(), 1.0e300 });
    EXPECT_TRUE (std::isnan (bad[0]));
    EXPECT_EQ (bad[1], 1.0);
}

TEST (FastMath, SinIsWithinItsAbsoluteErrorForAnyPhase)
{
    // The bound is absolute because sine crosses zero; 1000 radians is about 159 turns.
    across (-1000.0, 1000.0, 400001, [] (double x) { ASSERT_NEAR (fastmath::sin (x), std::sin (x), 1e-13) << x; });
    EXPECT_EQ (fastmath::sin (0.0), 0.0);
}
} // namespace
