#pragma once

#include <cmath>
#include <cstdint>

// cos and sin of a phase (radians) that its owner advances by a step per sample:
// computed exactly every resyncSteps calls (counted here, so any slicing of the host's
// blocks gives the same values) and rotated by the step in between, a drift of a few
// ulps at most. A caller that skips samples calls restart(), so the next call is exact.
struct QuadraturePhasor
{
    static constexpr int resyncSteps = 64;

    double cosine = 1.0, sine = 0.0;
    double step = 0.0, stepCos = 1.0, stepSin = 0.0;
    int32_t count = 0;

    // The step by which the phase advanced before the next advanceTo().
    void setStep (double radians) noexcept
    {
        if (radians != step)
        {
            step = radians;
            stepCos = std::cos (radians);
            stepSin = std::sin (radians);
        }
    }

    void restart() noexcept { count = 0; }

    // cos and sin of `phase`, which has advanced by the step since the last call.
    void advanceTo (double phase) noexcept
    {
        if (count == 0)
        {
            cosine = std::cos (phase);
            sine = std::sin (phase);
        }
        else
        {
            const double c = cosine * stepCos - sine * stepSin;
            sine = sine * stepCos + cosine * stepSin;
            cosine = c;
        }
        if (++count == resyncSteps)
            count = 0;
    }
};
