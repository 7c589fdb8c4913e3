#include "PitchShifter.h"

#include "../dsp/FastSin.h"
#include "../dsp/Floor.h"

#include <cmath>
#include <limits>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double windowSeconds = 0.05;
constexpr int lineLength = 65536; // the smallest power of two not below 32771
constexpr double tapOffset = PitchShifter::tapOffset;
} // namespace

void PitchShifter::prepare (double sampleRate)
{
    window = (int32_t) (windowSeconds * sampleRate);
    stepRatio = std::numeric_limits<double>::quiet_NaN(); // the step is for the old window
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
    advancePhase (ratio);

    double phaseB = phase + 0.5;
    if (phaseB >= 1.0)
        phaseB -= 1.0;
    const double gainA = sinTurns (0.5 * phase); // sin (pi x phase)
    const double gainB = sinTurns (0.5 * phaseB);

    lineL.write (left);
    lineR.write (right);

    const double tapA = window * phase + tapOffset;
    const double tapB = window * phaseB + tapOffset;
    if (window + tapOffset >= lineL.mask) // a window the ring cannot hold (no real rate): the guarded reads
    {
        left = lineL.readInterpolated (tapA) * gainA + lineL.readInterpolated (tapB) * gainB;
        right = lineR.readInterpolated (tapA) * gainA + lineR.readInterpolated (tapB) * gainB;
        return;
    }

    // Both lines advance together, so one position serves both; each read is
    // DelayLine::readInterpolated, whose range guard every tap here already meets
    // (a tap is 3 to window + 3 samples behind the write position).
    const float* const ringL = lineL.buffer.data();
    const float* const ringR = lineR.buffer.data();
    const int mask = lineL.mask;
    double out[2][2]; // [tap][channel]
    const double taps[2] = { tapA, tapB };
    for (int k = 0; k < 2; ++k)
    {
        const double position = (double) lineL.writeIndex - taps[k];
        const double whole = floorOf (position);
        const double t = position - whole;
        const int i = (int) whole;
        out[k][0] = ringL[i & mask] * (1.0 - t) + ringL[(i + 1) & mask] * t;
        out[k][1] = ringR[i & mask] * (1.0 - t) + ringR[(i + 1) & mask] * t;
    }
    left = out[0][0] * gainA + out[1][0] * gainB;
    right = out[0][1] * gainA + out[1][1] * gainB;
}
