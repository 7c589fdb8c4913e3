#include "ZephrinUnit.h"

void ZephrinUnit::prepare (double) {}
void ZephrinUnit::reset() noexcept {}
void ZephrinUnit::setParameter (int, double) noexcept {}

void ZephrinUnit::process (const float* inL, const float* inR, float* outL, float* outR, int numSamples, double, double) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        outL[i] = inL[i];
        outR[i] = inR[i];
    }
}
