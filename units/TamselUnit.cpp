#include "TamselUnit.h"

#include "../dsp/FastSin.h"
#include "../dsp/Finite.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr double halfPi = 0.5 * pi;

constexpr int controlInterval = 32;
constexpr int numRates = 5;
constexpr double beatsPerTurn[numRates] = { 8.0, 4.0, 2.0, 1.0, 0.5 }; // 2 bars, 1 bar, 1/2, 1/4, 1/8
constexpr double bandOffset[TamselUnit::numBands] = { 0.0, 2.09, 4.19 }; // radians, about a third of a turn apart

constexpr double sunBaseHz = 60.0;
constexpr double sunSpanHz = 190.0; // Sun 0..1 gives 60..250 Hz
constexpr double crackLowHz = 1000.0;
constexpr double airLowHz = 5000.0;
constexpr double crossoverQDb = 0.6; // Q 1.0715
constexpr double distanceQDb = 1.0;  // Q 1.1220
constexpr double distanceOpenHz = 18000.0;
constexpr double distanceFloorHz = 300.0;
constexpr double behindDarkening = 0.92;
constexpr double panLawDip = 0.29;
constexpr double behindDip = 0.45;
constexpr double wetGain = 1.25;

constexpr double minFrequencyHz = 10.0;
constexpr double maxFrequencyRatio = 0.49;

constexpr double defaultTilt = 0.45;
constexpr double defaultSun = 0.4;
constexpr int defaultBodyRate = 1, defaultCrackRate = 2, defaultAirRate = 3;
constexpr double defaultBodyWidth = 0.5, defaultCrackWidth = 0.65, defaultAirWidth = 0.85;
constexpr double defaultMix = 1.0;

// Written so that a NaN frequency lands on the bottom limit instead of reaching the filter.
double limitFrequency (double frequency, double sampleRate) noexcept
{
    return frequency > minFrequencyHz ? std::min (frequency, maxFrequencyRatio * sampleRate) : minFrequencyHz;
}

// RBJ low-pass and high-pass with the frequency limited to 10 Hz .. 0.49 fs and
// Q = 10^(qDb / 20).
void designLowPass (BiquadCoeffs& out, double sampleRate, double frequency, double qDb) noexcept
{
    designBiquadAt (LowPass, limitFrequency (frequency, sampleRate), sampleRate, std::pow (10.0, qDb / 20.0), 0.0, out);
}

void designHighPass (BiquadCoeffs& out, double sampleRate, double frequency, double qDb) noexcept
{
    designBiquadAt (HighPass, limitFrequency (frequency, sampleRate), sampleRate, std::pow (10.0, qDb / 20.0), 0.0, out);
}

int clampRate (int rate) noexcept { return std::clamp (rate, 0, numRates - 1); }
} // namespace

void TamselUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    for (int ch = 0; ch < 2; ++ch)
    {
        designHighPass (bandHighPass[1][ch].coeffs, sampleRate, crackLowHz, crossoverQDb);
        designHighPass (bandHighPass[2][ch].coeffs, sampleRate, airLowHz, crossoverQDb);
        designLowPass (bandLowPass[0][ch].coeffs, sampleRate, crackLowHz, crossoverQDb);
        designLowPass (bandLowPass[1][ch].coeffs, sampleRate, airLowHz, crossoverQDb);

        for (auto& band : distance)
            designLowPass (band[ch].coeffs, sampleRate, std::min (distanceOpenHz, maxFrequencyRatio * sampleRate),
                           distanceQDb);
    }

    setParameters (defaultTilt, defaultSun, defaultBodyRate, defaultBodyWidth, defaultCrackRate, defaultCrackWidth,
                   defaultAirRate, defaultAirWidth, defaultMix);
    reset();
}

void TamselUnit::reset() noexcept
{
    // The pan and gain ramps keep their values: the next control update glides on from
    // them. Ramps that are no numbers would never glide anywhere: they start centred.
    if (! FiniteCheck().add (pan).add (gain).add (panStep).add (gainStep).allFinite())
    {
        for (int i = 0; i < numBands; ++i)
        {
            pan[i] = panStep[i] = gainStep[i] = 0.0;
            gain[i] = 1.0;
        }
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        sunLowPass[ch].reset();
        for (int band = 0; band < numBands; ++band)
        {
            bandHighPass[band][ch].reset();
            distance[band][ch].reset();
        }
        bandLowPass[0][ch].reset();
        bandLowPass[1][ch].reset();
    }
    tick = 0;
}

void TamselUnit::setParameters (double newTilt, double sun, int newBodyRate, double newBodyWidth, int newCrackRate,
                                double newCrackWidth, int newAirRate, double newAirWidth, double newMix)
{
    tilt = unitRange (newTilt);
    bodyRate = newBodyRate;
    bodyWidth = unitRange (newBodyWidth);
    crackRate = newCrackRate;
    crackWidth = unitRange (newCrackWidth);
    airRate = newAirRate;
    airWidth = unitRange (newAirWidth);
    mix = unitRange (newMix);

    const double sunHz = sunBaseHz + sunSpanHz * unitRange (sun);
    for (int ch = 0; ch < 2; ++ch)
    {
        designLowPass (sunLowPass[ch].coeffs, sampleRate, sunHz, crossoverQDb);
        designHighPass (bandHighPass[0][ch].coeffs, sampleRate, sunHz, crossoverQDb);
    }
}

void TamselUnit::updateControls (double beatPosition) noexcept
{
    // A position that is not a number (a NaN or infinite tempo upstream) holds every
    // band where it is instead of poisoning the ramps for good.
    if (! std::isfinite (beatPosition))
    {
        for (int i = 0; i < numBands; ++i)
            panStep[i] = gainStep[i] = 0.0;
        return;
    }

    const double widths[numBands] = { bodyWidth, crackWidth, airWidth };
    const int rates[numBands] = { bodyRate, crackRate, airRate };

    for (int i = 0; i < numBands; ++i)
    {
        const double w = widths[i];
        const double turn = beatsPerTurn[clampRate (rates[i])];

        // Folding to one turn first is exact and keeps the angle precise (and finite)
        // at any finite position, however large or negative.
        const double angle = twoPi * std::fmod (beatPosition, turn) / turn + bandOffset[i];
        const double behind = std::max (-std::sin (angle), 0.0) * tilt * w;

        const double p = std::clamp (std::cos (angle) * w, -1.0, 1.0);
        panStep[i] = (p - pan[i]) / controlInterval;

        const double targetGain = (1.0 - panLawDip * std::abs (p)) * (1.0 - behindDip * behind);
        gainStep[i] = (targetGain - gain[i]) / controlInterval;

        const double open = 1.0 - behindDarkening * behind;
        const double cutoff = open * open * open * distanceOpenHz + distanceFloorHz;
        for (int ch = 0; ch < 2; ++ch)
            designLowPass (distance[i][ch].coeffs, sampleRate, cutoff, distanceQDb);
    }
}

void TamselUnit::process (double& left, double& right, double beatPosition) noexcept
{
    if (tick == 0)
        updateControls (beatPosition);
    tick = (tick + 1) % controlInterval;

    const double xL = left;
    const double xR = right;
    double coreL = sunLowPass[0].process (xL);
    double coreR = sunLowPass[1].process (xR);

    for (int i = 0; i < numBands; ++i)
    {
        pan[i] += panStep[i];
        gain[i] += gainStep[i];

        double bL = bandHighPass[i][0].process (xL);
        double bR = bandHighPass[i][1].process (xR);
        if (i < 2)
        {
            bL = bandLowPass[i][0].process (bL);
            bR = bandLowPass[i][1].process (bR);
        }
        bL = distance[i][0].process (bL) * gain[i];
        bR = distance[i][1].process (bR) * gain[i];

        // Towards +1 the left band moves into the right channel, towards -1 the right
        // band into the left; at 0 both pass straight.
        const double c = std::clamp (pan[i], -1.0, 1.0);
        double oL, oR;
        // The pan law's angle is a quarter turn times c (or c + 1): cos and sin of it in
        // turns, within 1e-15 of the library's.
        if (c > 0.0)
        {
            const double turn = 0.25 * c;
            oL = cosTurns (turn) * bL;
            oR = bR + sinTurns (turn) * bL;
        }
        else
        {
            const double turn = 0.25 * (c + 1.0);
            oL = bL + cosTurns (turn) * bR;
            oR = sinTurns (turn) * bR;
        }

        coreL += oL;
        coreR += oR;
    }

    left = mix * coreL * wetGain + (1.0 - mix) * xL;
    right = mix * coreR * wetGain + (1.0 - mix) * xR;
}

bool TamselUnit::stateIsFinite() const noexcept
{
    return FiniteCheck()
        .add (sunLowPass)
        .add (bandHighPass)
        .add (bandLowPass)
        .add (distance)
        .add (pan)
        .add (gain)
        .add (panStep)
        .add (gainStep)
        .allFinite();
}
