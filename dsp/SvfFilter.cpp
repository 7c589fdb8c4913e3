/*
 * Derives the gains process() applies to each sample from cutoff and damping.
 */
#include "SvfFilter.h"

#include <algorithm>
#include <cmath>

void SvfFilter::setup (double sampleRate, double cutoff, double damping) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    // The ceiling keeps tan short of its pole at half the sample rate.
    const double fc = std::clamp (cutoff, 10.0, 0.45 * sampleRate);
    g = std::tan (pi * fc / sampleRate);
    k = damping;
    a1 = 1.0 / (1.0 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}
