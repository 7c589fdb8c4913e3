#include "OmbryUnit.h"

namespace
{
constexpr double placeholderGain = 2.0; // undoes the engine's fixed output trim of 0.5
}

void OmbryUnit::prepare (double)
{
    transportPlaying = false;
    transportBpm = 120.0;
    transportPosition = 0.0;
    reset();
}

void OmbryUnit::reset() noexcept
{
    for (int i = 0; i < blockLength; ++i)
        delayL[i] = delayR[i] = 0.0;
    delayIndex = 0;
}

void OmbryUnit::setParameter (int, float) noexcept {}

void OmbryUnit::process (double* left, double* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const double l = delayL[delayIndex];
        const double r = delayR[delayIndex];
        delayL[delayIndex] = left[i];
        delayR[delayIndex] = right[i];
        delayIndex = (delayIndex + 1) % blockLength;
        left[i] = l * placeholderGain;
        right[i] = r * placeholderGain;
    }
}
