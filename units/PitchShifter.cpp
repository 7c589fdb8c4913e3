#include "PitchShifter.h"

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
    phase = advanced - std::floor (advanced);
    if (! (phase >= 0.0 && phase < 1.0))
        phase = 0.0; // a non-finite ratio must not leave the window

    double phaseB = phase + 0.5;
    if (phaseB >= 1.0)
        phaseB -= 1.0;
    const double gainA = std::sin (pi * phase);
    const double gainB = std::sin (pi * phaseB);

    lineL.write (left);
    lineR.write (right);

    const double tapA = window * phase + tapOffset;
    const double tapB = window * phaseB + tapOffset;
    left = lineL.readInterpolated (tapA) * gainA + lineL.readInterpolated (tapB) * gainB;
    right = lineR.readInterpolated (tapA) * gainA + lineR.readInterpolated (tapB) * gainB;
}
