#include "PitchShifter.h"

#include "../dsp/FastSin.h"

#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double windowSeconds = 0.05;
constexpr int lineLength = 65536; // the smallest power of two not below 32771
constexpr double tapOffset = 3.0;
} // namespace

void PitchShifter::prepare (double sampleRate)
{
    window = (int32_t) (windowSeconds * sampleRate);
    lineL.prepare (lineLength);
    lineR.prepare (lineLength);
    phase = 0.0;
}

void PitchShifter::reset() noexcept
{
    lineL.reset();
    lineR.reset();
    phase = 0.0;
}

void PitchShifter::process (double ratio, double& left, double& right) noexcept
{
    const double advanced = phase + (1.0 - ratio) / window;
    phase = advanced - floorOf (advanced);
    if (! (phase >= 0.0 && phase < 1.0))
        phase = 0.0; // a non-finite ratio must not leave the window

    double phaseB = phase + 0.5;
    if (phaseB >= 1.0)
        phaseB -= 1.0;
    const double gainA = sinTurns (0.5 * phase); // sin (pi x phase)
    const double gainB = sinTurns (0.5 * phaseB);

    lineL.write (left);
    lineR.write (right);

    const double tapA = window * phase + tapOffset;
    const double tapB = window * phaseB + tapOffset;
    // Each tap is 3 to window + 3 samples behind the write position: inside the ring,
    // unless the window is one the ring cannot hold (no real rate), read with the guard.
    if (window + tapOffset >= lineL.mask)
    {
        left = lineL.readInterpolated (tapA) * gainA + lineL.readInterpolated (tapB) * gainB;
        right = lineR.readInterpolated (tapA) * gainA + lineR.readInterpolated (tapB) * gainB;
        return;
    }

    left = lineL.readWithin (tapA) * gainA + lineL.readWithin (tapB) * gainB;
    right = lineR.readWithin (tapA) * gainA + lineR.readWithin (tapB) * gainB;
}
