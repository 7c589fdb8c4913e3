#pragma once

#include "SkerrinStereo.h"

#include "../dsp/BiquadFilter.h"
#include "../dsp/Glide.h"

#include <algorithm>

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
    double panMatrix[2][2] = { { 1.0, 0.0 }, { 0.0, 1.0 } }; // each output channel from (left, right)
    double depthGain = 1.0;
    double depthMix = 0.0; // 0 at the front edge: no depth filtering
    double roomSend = 0.0;

    // Clears every state and the followers.
    void reset() noexcept;

    // Place on the map from the pan (x) and depth (y) settings, 0..1 each, and the room
    // send from the humidity.
    void place (double x, double y, double humidity, double sampleRate) noexcept;

    // One step of the storm and wind amounts toward their targets.
    void follow (double coefficient) noexcept
    {
        glideToward (stormNow, stormTarget, coefficient, settleDistance);
        glideToward (windNow, windTarget, coefficient, settleDistance);
    }

    // The station's share of one stereo sample: driven, set back, panned.
    void voice (const double in[2], double out[2]) noexcept
    {
        // The storm's drive: a clean share that thins as the storm grows, plus a share
        // driven hard into a tanh curve (flat beyond an input of +-0.2). Both channels
        // take the same steps side by side.
        double shaped[2], driven[2], filtered[2];
        for (int ch = 0; ch < 2; ++ch)
            shaped[ch] = std::min (1.0, std::max (-1.0, driveInput * in[ch]));
        for (int ch = 0; ch < 2; ++ch)
            shaped[ch] = boundedTanh (driveCurve * shaped[ch]) * driveCurveScale;
        for (int ch = 0; ch < 2; ++ch)
            driven[ch] = filtered[ch] = in[ch] * (1.0 - cleanLoss * stormNow) + shaped[ch] * driveLevel * stormNow;

        depthLowPass.step (filtered);
        double d[2];
        for (int ch = 0; ch < 2; ++ch)
            d[ch] = (driven[ch] + (filtered[ch] - driven[ch]) * depthMix) * depthGain;
        for (int ch = 0; ch < 2; ++ch)
            out[ch] = panMatrix[ch][0] * d[0] + panMatrix[ch][1] * d[1];
    }

    void flushQuietStates() noexcept;
    bool stateIsFinite() const noexcept;

private:
    static constexpr double settleDistance = 1.0e-12; // a follower this close lands on its target
    static constexpr double driveInput = 5.0, driveCurve = 2.6, driveLevel = 0.75, cleanLoss = 0.5;
    static constexpr double driveCurveScale = 1.0 / 0.9890274022010992; // 1 / tanh (driveCurve): the curve ends at 1

    // tanh for |x| <= driveCurve, within 2e-12 of it: a convergent of its continued
    // fraction, one division instead of a library call.
    static double boundedTanh (double x) noexcept
    {
        const double z = x * x;
        const double n = 654729075.0 + z * (91891800.0 + z * (2837835.0 + z * (25740.0 + z * 55.0)));
        const double d = 654729075.0 + z * (310134825.0 + z * (18918900.0 + z * (315315.0 + z * (1485.0 + z))));
        return x * n / d;
    }
};
