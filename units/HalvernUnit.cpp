#include "HalvernUnit.h"

void HalvernUnit::prepare (double) {}
void HalvernUnit::reset() noexcept {}

void HalvernUnit::setParameter (int index, double value) noexcept
{
    if (index >= 0 && index < numParameters)
        target[index] = value;
}

void HalvernUnit::process (const float* inL, const float* inR, float* outL, float* outR, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        outL[i] = inL[i];
        outR[i] = inR[i];
    }
}
