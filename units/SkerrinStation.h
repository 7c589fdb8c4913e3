#pragma once

#include "SkerrinStereo.h"

#include "../dsp/BiquadFilter.h"

#include <cmath>

// One of SKERRIN's three stations (Kick, Snare, Hats): how hard the storm drives its
// drum, how far back it stands (a darker, quieter, filtered sound) and where it sits
// in the stereo image; and how much of it goes to the wind and to the room.
struct SkerrinStation
{
    enum Kind
    {
        kickStation = 0,
        snareStation = 1,
        hatsStation = 2,
        numStations = 3
    };

    skerrin::PairBiquad depthLowPass;

    double stormNow = 0.0, windNow = 0.0; // followed per sample
    double stormTarget = 0.0, windTarget = 0.0;
    double pan = 0.0; // -1 left .. 1 right
    // The output pair is panRow0 x left + panRow1 x right (left and right after depth).
    alignas (16) double panRow0[2] = { 1.0, 0.0 };
    alignas (16) double panRow1[2] = { 0.0, 1.0 };
    double depthGain = 1.0;
    double depthMix = 0.0; // 0 at the front edge: no depth filtering
    double roomSend = 0.0;

    // Clears every state and the followers.
    void reset() noexcept;

    // Place on the map from the pan (x) and depth (y) settings, 0..1 each, and the room
    // send from the humidity.
    void place (double x, double y, double humidity, double sampleRate) noexcept;

    // One step of the storm and wind amounts toward their targets (per sample).
    void follow (double coefficient) noexcept
    {
        stormNow += (stormTarget - stormNow) * coefficient;
        windNow += (windTarget - windNow) * coefficient;
    }

    // Lands the amounts on targets they have all but reached (once in a while: they
    // would otherwise creep on toward them for ever).
    void settle() noexcept
    {
        landIfClose (stormNow, stormTarget);
        landIfClose (windNow, windTarget);
    }

    // The station's share of one stereo sample: driven, set back, panned.
    skerrin::Pair voice (skerrin::Pair in) noexcept
    {
        using skerrin::Pair;
        // The storm's drive: a clean share that thins as the storm grows, plus a share
        // driven hard into a tanh curve (flat beyond an input of +-0.2).
        const Pair shaped = boundedTanh (Pair::both (driveCurve) * (Pair::both (driveInput) * in).clampedTo (Pair::both (-1.0), Pair::both (1.0)))
                            * Pair::both (driveCurveScale);
        const Pair driven = in * Pair::both (1.0 - cleanLoss * stormNow) + shaped * Pair::both (driveLevel * stormNow);

        // Depth: part of the way to its low-passed self, and quieter.
        const Pair filtered = depthLowPass.step (driven);
        const Pair d = (driven + (filtered - driven) * Pair::both (depthMix)) * Pair::both (depthGain);

        return Pair::load (panRow0) * Pair::both (d.first()) + Pair::load (panRow1) * Pair::both (d.second());
    }

    void flushQuietStates() noexcept;
    bool stateIsFinite() const noexcept;

private:
    static constexpr double settleDistance = 1.0e-12; // a follower this close lands on its target

    static void landIfClose (double& now, double target) noexcept
    {
        if (std::abs (target - now) <= settleDistance)
            now = target;
    }
    static constexpr double driveInput = 5.0, driveCurve = 2.6, driveLevel = 0.75, cleanLoss = 0.5;
    static constexpr double driveCurveScale = 1.0 / 0.9890274022010992; // 1 / tanh (driveCurve): the curve ends at 1

    // tanh for |x| <= driveCurve, within 2e-12 of it: a convergent of its continued
    // fraction, one division instead of a library call.
    static skerrin::Pair boundedTanh (skerrin::Pair x) noexcept
    {
        using skerrin::Pair;
        const Pair z = x * x;
        auto c = [] (double k) { return Pair::both (k); };
        const Pair n = c (654729075.0) + z * (c (91891800.0) + z * (c (2837835.0) + z * (c (25740.0) + z * c (55.0))));
        const Pair d = c (654729075.0) + z * (c (310134825.0) + z * (c (18918900.0) + z * (c (315315.0) + z * (c (1485.0) + z))));
        return x * n / d;
    }
};
