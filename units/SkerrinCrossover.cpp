/*
 * Designs, clears and checks the filter stages that split() runs in the header. prepare() gives
 * both stages of each pair the same coefficients and ends in reset(), so a change of rate drops
 * the old filter memory along with the old design. The two maintenance calls and reset() walk the
 * same twelve stages; a stage added to the struct has to join all three lists.
 */
#include "SkerrinCrossover.h"

#include "SkerrinDetector.h"


#include <initializer_list>

namespace
{
// At its corner a stage passes 0.7071 of the level, so two in series pass 0.5 and the two sides of
// a split add back to 1.
constexpr double butterworthQ = 0.7071;
constexpr double lowSplitHz = 140.0, highSplitHz = 3500.0;

BiquadCoeffs butterworth (int shape, double hz, double sampleRate) noexcept
{
    BiquadCoeffs c;
    designBiquad (shape, hz, sampleRate, butterworthQ, 0.0, c);
    return c;
}
} // namespace

void SkerrinCrossover::prepare (double sampleRate) noexcept
{
    for (int k = 0; k < 2; ++k)
    {
        kickLowPass[k].setCoeffs (butterworth (LowPass, lowSplitHz, sampleRate));
        upperHighPass[k].setCoeffs (butterworth (HighPass, lowSplitHz, sampleRate));
        snareLowPass[k].setCoeffs (butterworth (LowPass, highSplitHz, sampleRate));
        compensationLowPass[k].setCoeffs (butterworth (LowPass, highSplitHz, sampleRate));
        hatsHighPass[k].setCoeffs (butterworth (HighPass, highSplitHz, sampleRate));
        compensationHighPass[k].setCoeffs (butterworth (HighPass, highSplitHz, sampleRate));
    }
    reset();
}

void SkerrinCrossover::reset() noexcept
{
    for (int k = 0; k < 2; ++k)
        for (auto* s : { &kickLowPass[k], &upperHighPass[k], &snareLowPass[k], &hatsHighPass[k], &compensationLowPass[k],
                         &compensationHighPass[k] })
            s->reset();
}

void SkerrinCrossover::flushQuietStates() noexcept
{
    for (int k = 0; k < 2; ++k)
        for (auto* s : { &kickLowPass[k], &upperHighPass[k], &snareLowPass[k], &hatsHighPass[k], &compensationLowPass[k],
                         &compensationHighPass[k] })
            s->flushQuietStates (skerrin::quietState);
}

bool SkerrinCrossover::stateIsFinite() const noexcept
{
    double sum = 0.0;
    for (int k = 0; k < 2; ++k)
        for (const auto* s : { &kickLowPass[k], &upperHighPass[k], &snareLowPass[k], &hatsHighPass[k],
                               &compensationLowPass[k], &compensationHighPass[k] })
            sum += s->nonFinite();
    // One NaN in the sum also makes this comparison false.
    return sum == 0.0;
}
