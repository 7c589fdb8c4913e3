#include "BrannowUnit.h"

void BrannowUnit::prepare (double) {}
void BrannowUnit::reset() noexcept {}
void BrannowUnit::setParameter (int, double) noexcept {}

void BrannowUnit::process (const float* inL, const float* inR, float* outL, float* outR, int numSamples, double, double) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        outL[i] = inL[i];
        outR[i] = inR[i];
    }
}
