#pragma once

#include "../dsp/DelayLine.h"
#include "../dsp/Floor.h"

#include <cstdint>
#include <limits>

// A two-tap delay-line pitch shifter: two taps half a window apart sweep through a
// 50 ms window, each faded by a sine window that is zero where the tap jumps back.
struct PitchShifter
{
    static constexpr double tapOffset = 3.0; // the taps stay at least this far behind the write position

    DelayLine lineL, lineR;
    double phase = 0.0;    // 0..1
    int32_t window = 2205; // window length in samples (50 ms at 44100 Hz until prepare)
    double stepRatio = std::numeric_limits<double>::quiet_NaN(); // the ratio step was worked out for (none yet)
    double step = 0.0;     // (1 - ratio) / window, the phase's advance per sample

    void prepare (double sampleRate);
    void reset() noexcept;

    // Shifts one stereo sample in place by the pitch ratio (0.5 = an octave down).
    void process (double ratio, double& left, double& right) noexcept;

    // process without the output, for a caller that does not use it: the lines and
    // the phase move on just the same.
    void feed (double ratio, double left, double right) noexcept
    {
        advancePhase (ratio);
        lineL.write (left);
        lineR.write (right);
    }

private:
    void advancePhase (double ratio) noexcept
    {
        if (ratio != stepRatio) // the division only when the ratio moves
        {
            stepRatio = ratio;
            step = (1.0 - ratio) / window;
        }
        const double advanced = phase + step;
        phase = advanced - floorOf (advanced);
        if (! (phase >= 0.0 && phase < 1.0))
            phase = 0.0; // a non-finite ratio must not leave the window
    }
};
