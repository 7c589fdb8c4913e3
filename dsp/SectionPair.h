#pragma once

#include "BiquadFilter.h"
#include "StereoPair.h"

// A left and a right BiquadSection stepped side by side in the two lanes of a pair:
// coefficients and states held over a run, the states written back at its end.
struct SectionPair
{
    StereoPair b0, b1, b2, a1, a2, z1, z2;

    SectionPair (const BiquadSection& l, const BiquadSection& r) noexcept
        : b0 (pairOf (l.coeffs.b0, r.coeffs.b0)), b1 (pairOf (l.coeffs.b1, r.coeffs.b1)),
          b2 (pairOf (l.coeffs.b2, r.coeffs.b2)), a1 (pairOf (l.coeffs.a1, r.coeffs.a1)),
          a2 (pairOf (l.coeffs.a2, r.coeffs.a2)), z1 (pairOf (l.z1, r.z1)), z2 (pairOf (l.z2, r.z2))
    {
    }

    StereoPair process (StereoPair x) noexcept
    {
        return process (x, [] (StereoPair state) noexcept { return state; });
    }

    // The same step with each new state passed through keep (a flush of tiny values).
    template <typename Keep>
    StereoPair process (StereoPair x, Keep keep) noexcept
    {
        const StereoPair y = b0 * x + z1;
        z1 = keep (b1 * x - a1 * y + z2);
        z2 = keep (b2 * x - a2 * y);
        return y;
    }

    void storeInto (BiquadSection& l, BiquadSection& r) const noexcept
    {
        l.z1 = z1[0];
        r.z1 = z1[1];
        l.z2 = z2[0];
        r.z2 = z2[1];
    }
};
