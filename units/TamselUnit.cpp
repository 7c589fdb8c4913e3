#include "TamselUnit.h"

#include "../dsp/FastSin.h"
#include "../dsp/Finite.h"
#include "../dsp/LanePair.h"
#include "../dsp/StereoPair.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr double halfPi = 0.5 * pi;

constexpr int controlInterval = TamselUnit::controlInterval;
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

// The two Qs, 10^(qDb / 20), worked out once rather than at every control update.
const double crossoverQ = std::pow (10.0, crossoverQDb / 20.0);
const double distanceQ = std::pow (10.0, distanceQDb / 20.0);

// RBJ low-pass and high-pass with the frequency limited to 10 Hz .. 0.49 fs.
void designLowPass (BiquadCoeffs& out, double sampleRate, double frequency, double q) noexcept
{
    designBiquadAt (LowPass, limitFrequency (frequency, sampleRate), sampleRate, q, 0.0, out);
}

void designHighPass (BiquadCoeffs& out, double sampleRate, double frequency, double q) noexcept
{
    designBiquadAt (HighPass, limitFrequency (frequency, sampleRate), sampleRate, q, 0.0, out);
}

int clampRate (int rate) noexcept { return std::clamp (rate, 0, numRates - 1); }

// sinTurns (x) and cosTurns (x) of numTurns turns together, each exactly what its own
// call gives. The sine and the cosine polynomial each run on the turns side by side in
// pairs of lanes (the sine's shorter series led by a zero term, which leaves it unchanged); per
// turn, one of its two results takes the sine polynomial and the other the cosine one,
// as its quarter and half decide.
constexpr int numTurns = 8;

void sinCosTurnsTogether (const double* x, double* sine, double* cosine) noexcept
{
    constexpr int numPairs = numTurns / 2;
    constexpr double halfPi = 1.57079632679489661923;
    constexpr double sinTerms[] = { 0.0,
                                    1.0 / 355687428096000.0,
                                    -1.0 / 1307674368000.0,
                                    1.0 / 6227020800.0,
                                    -1.0 / 39916800.0,
                                    1.0 / 362880.0,
                                    -1.0 / 5040.0,
                                    1.0 / 120.0,
                                    -1.0 / 6.0,
                                    1.0 };
    constexpr double cosTerms[] = { -1.0 / 6402373705728000.0, 1.0 / 20922789888000.0, -1.0 / 87178291200.0,
                                    1.0 / 479001600.0,         -1.0 / 3628800.0,       1.0 / 40320.0,
                                    -1.0 / 720.0,              1.0 / 24.0,             -1.0 / 2.0,
                                    1.0 };
    constexpr int numTerms = (int) (sizeof (cosTerms) / sizeof (cosTerms[0]));
    static_assert (sizeof (sinTerms) == sizeof (cosTerms), "the two series side by side");

    int whole[numTurns];
    bool upperHalf[numTurns];
    double z[numTurns];
    for (int k = 0; k < numTurns; ++k)
    {
        const double turn = x[k] - floorOf (x[k]);
        const double quarters = turn * 4.0;
        whole[k] = (int) quarters;
        const double f = quarters - whole[k];
        upperHalf[k] = f > 0.5;
        z[k] = (upperHalf[k] ? 1.0 - f : f) * halfPi;
    }
    StereoPair zz[numPairs], z2[numPairs], sinValue[numPairs], cosValue[numPairs];
    for (int j = 0; j < numPairs; ++j)
    {
        zz[j] = pairOf (z[2 * j], z[2 * j + 1]);
        z2[j] = zz[j] * zz[j];
        sinValue[j] = pairOf (sinTerms[0], sinTerms[0]);
        cosValue[j] = pairOf (cosTerms[0], cosTerms[0]);
    }
    for (int i = 1; i < numTerms; ++i)
    {
        for (int j = 0; j < numPairs; ++j)
        {
            sinValue[j] = sinValue[j] * z2[j] + pairOf (sinTerms[i], sinTerms[i]);
            cosValue[j] = cosValue[j] * z2[j] + pairOf (cosTerms[i], cosTerms[i]);
        }
    }
    for (int j = 0; j < numPairs; ++j)
        sinValue[j] *= zz[j];

    for (int k = 0; k < numTurns; ++k)
    {
        // The sine takes the sine polynomial where its quarter (whole) and the half
        // agree; the cosine's quarter is one on, so it takes the other.
        const bool sineTakesSine = upperHalf[k] == ((whole[k] & 1) != 0);
        const double sinResult = sinValue[k / 2][k % 2], cosResult = cosValue[k / 2][k % 2];
        const double s = sineTakesSine ? sinResult : cosResult;
        const double c = sineTakesSine ? cosResult : sinResult;
        sine[k] = (whole[k] & 2) != 0 ? -s : s;
        cosine[k] = ((whole[k] + 1) & 2) != 0 ? -c : c;
    }
}

// One biquad's states held in lanes over a run, written back when the run ends.
struct PairSection
{
    const BiquadCoeffs& k;
    LanePair z1, z2;

    explicit PairSection (const StereoBiquad& s) noexcept : k (s.coeffs), z1 (LanePair::load (s.z1)), z2 (LanePair::load (s.z2)) {}

    LanePair process (LanePair x) noexcept
    {
        const LanePair y = x * k.b0 + z1;
        z1 = x * k.b1 - y * k.a1 + z2;
        z2 = x * k.b2 - y * k.a2;
        return y;
    }

    void storeTo (StereoBiquad& s) const noexcept
    {
        z1.store (s.z1);
        z2.store (s.z2);
    }
};
} // namespace

void TamselUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    designHighPass (bandHighPass[1].coeffs, sampleRate, crackLowHz, crossoverQ);
    designHighPass (bandHighPass[2].coeffs, sampleRate, airLowHz, crossoverQ);
    designLowPass (bandLowPass[0].coeffs, sampleRate, crackLowHz, crossoverQ);
    designLowPass (bandLowPass[1].coeffs, sampleRate, airLowHz, crossoverQ);
    for (auto& band : distance)
        designLowPass (band.coeffs, sampleRate, std::min (distanceOpenHz, maxFrequencyRatio * sampleRate), distanceQ);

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
    sunLowPass.reset();
    for (int band = 0; band < numBands; ++band)
    {
        bandHighPass[band].reset();
        distance[band].reset();
    }
    bandLowPass[0].reset();
    bandLowPass[1].reset();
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
    designLowPass (sunLowPass.coeffs, sampleRate, sunHz, crossoverQ);
    designHighPass (bandHighPass[0].coeffs, sampleRate, sunHz, crossoverQ);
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
        designLowPass (distance[i].coeffs, sampleRate, cutoff, distanceQ);
    }
}

// The pan ramps step by step as process moves them, and the pan law of each step. The
// angle is a quarter turn times the pan (or the pan + 1 left of centre).
void TamselUnit::planPanLaws() noexcept
{
    static_assert (controlInterval % numTurns == 0, "the pan laws are worked out a few steps at a time");
    for (int i = 0; i < numBands; ++i)
    {
        double turns[controlInterval];
        double p = pan[i];
        for (int n = 0; n < controlInterval; ++n)
        {
            p += panStep[i];
            const double c = std::clamp (p, -1.0, 1.0);
            panRight[i][n] = c > 0.0;
            turns[n] = c > 0.0 ? 0.25 * c : 0.25 * (c + 1.0);
        }
        for (int n = 0; n < controlInterval; n += numTurns)
            sinCosTurnsTogether (turns + n, panSin[i] + n, panCos[i] + n);
    }
}

void TamselUnit::process (double& left, double& right, double beatPosition) noexcept
{
    processBlock (&left, &right, 1, beatPosition, 0.0);
}

void TamselUnit::processBlock (double* left, double* right, int numSamples, double beatPosition,
                               double beatsPerSample) noexcept
{
    for (int start = 0; start < numSamples;)
    {
        if (tick == 0)
        {
            updateControls (beatPosition + start * beatsPerSample);
            planPanLaws();
        }
        const int count = std::min (numSamples - start, controlInterval - tick);
        processRun (left + start, right + start, count, tick);
        tick = (tick + count) % controlInterval;
        start += count;
    }
}

// The steps firstStep .. firstStep + count - 1 of the control interval, stage by stage:
// the core first, then each band's chain added in band order, as process adds them.
void TamselUnit::processRun (double* left, double* right, int count, int firstStep) noexcept
{
    // All sections in one pass, so that their recursions overlap; each band's output,
    // after its gain ramp, is kept for the pan laws.
    double sumL[controlInterval], sumR[controlInterval];
    double bandL[numBands][controlInterval], bandR[numBands][controlInterval];
    {
        PairSection core (sunLowPass);
        PairSection high0 (bandHighPass[0]), high1 (bandHighPass[1]), high2 (bandHighPass[2]);
        PairSection low0 (bandLowPass[0]), low1 (bandLowPass[1]);
        PairSection far0 (distance[0]), far1 (distance[1]), far2 (distance[2]);
        double g0 = gain[0], g1 = gain[1], g2 = gain[2];
        const double gStep0 = gainStep[0], gStep1 = gainStep[1], gStep2 = gainStep[2];

        for (int n = 0; n < count; ++n)
        {
            const LanePair x = LanePair::of (left[n], right[n]);
            const LanePair y = core.process (x);
            sumL[n] = y.left();
            sumR[n] = y.right();

            g0 += gStep0;
            g1 += gStep1;
            g2 += gStep2;
            const LanePair body = far0.process (low0.process (high0.process (x))) * g0;
            const LanePair crack = far1.process (low1.process (high1.process (x))) * g1;
            const LanePair air = far2.process (high2.process (x)) * g2;
            bandL[0][n] = body.left();
            bandR[0][n] = body.right();
            bandL[1][n] = crack.left();
            bandR[1][n] = crack.right();
            bandL[2][n] = air.left();
            bandR[2][n] = air.right();
        }

        core.storeTo (sunLowPass);
        high0.storeTo (bandHighPass[0]);
        high1.storeTo (bandHighPass[1]);
        high2.storeTo (bandHighPass[2]);
        low0.storeTo (bandLowPass[0]);
        low1.storeTo (bandLowPass[1]);
        far0.storeTo (distance[0]);
        far1.storeTo (distance[1]);
        far2.storeTo (distance[2]);
        gain[0] = g0;
        gain[1] = g1;
        gain[2] = g2;
    }

    for (int i = 0; i < numBands; ++i)
    {
        double p = pan[i];
        const double pStep = panStep[i];
        for (int n = 0; n < count; ++n)
            p += pStep;
        pan[i] = p;

        const double* lawCos = panCos[i] + firstStep;
        const double* lawSin = panSin[i] + firstStep;
        const bool* lawRight = panRight[i] + firstStep;
        for (int n = 0; n < count; ++n)
        {
            const double bL = bandL[i][n], bR = bandR[i][n];
            // Towards +1 the left band moves into the right channel, towards -1 the
            // right band into the left; at 0 both pass straight.
            double oL, oR;
            if (lawRight[n])
            {
                oL = lawCos[n] * bL;
                oR = bR + lawSin[n] * bL;
            }
            else
            {
                oL = bL + lawCos[n] * bR;
                oR = lawSin[n] * bR;
            }
            sumL[n] += oL;
            sumR[n] += oR;
        }
    }

    const double wet = mix, dry = 1.0 - mix;
    for (int n = 0; n < count; ++n)
    {
        left[n] = wet * sumL[n] * wetGain + dry * left[n];
        right[n] = wet * sumR[n] * wetGain + dry * right[n];
    }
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
