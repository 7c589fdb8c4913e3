#include "SkerrinUnit.h"

void SkerrinUnit::prepare (double) {}
void SkerrinUnit::reset() noexcept {}

void SkerrinUnit::setParameter (int index, double value) noexcept
{
    if (index >= 0 && index < numParameters)
        target[index] = value;
}

void SkerrinUnit::process (const float* inL, const float* inR, float* outL, float* outR, int numSamples, double, double) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        outL[i] = inL[i];
        outR[i] = inR[i];
    }
}
