#pragma once

#include <cstdint>

// Finds kick, snare and hat onsets sample by sample: three bands from one-pole
// filters, an envelope per band, a slow average of each envelope, and an onset when
// the envelope jumps well above its average; then the band holds off for 70 ms.
struct DrumHitDetector
{
    enum Band
    {
        kickBit = 1,
        snareBit = 2,
        hatBit = 4
    };

    struct HitStrengths
    {
        double kick = 0.0, snare = 0.0, hat = 0.0;
    };

    double kickCoeff = 0.0;
    double snareLowCoeff = 0.0;
    double snareHighCoeff = 0.0;
    double hatCoeff = 0.0;
    double attack = 0.0;
    double release = 0.0;
    double averageCoeff = 0.0;
    double kickLow1 = 0.0, kickLow2 = 0.0;
    double snareHigh = 0.0;
    double snareLow = 0.0;
    double hatLow = 0.0;
    double kickEnv = 0.0, snareEnv = 0.0, hatEnv = 0.0;
    double kickAverage = 0.0, snareAverage = 0.0, hatAverage = 0.0;
    int32_t kickHold = 0, snareHold = 0, hatHold = 0;
    int32_t holdLength = 3000;

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // Returns a mask of the bands that fired (kickBit, snareBit, hatBit) and writes
    // the strength of each of those into out; the other members are left as they were.
    // A sample that is not finite reads as 0.
    int detect (double x, HitStrengths& out) noexcept;

    // The strength of an onset whose envelope is e: linear in dB from 0.15 to 1.
    static double strengthOf (double envelope) noexcept;
};
