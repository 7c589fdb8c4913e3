#include "QuiskUnit.h"

#include "../dsp/FastTanh.h"
#include "../dsp/Floor.h"
#include "../dsp/Finite.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double halfPi = 0.5 * pi;

constexpr int numTimes = 6;
constexpr double beatsOfTime[numTimes] = { 0.25, 0.5, 0.75, 1.0, 1.5, 2.0 };
constexpr double slowestTempo = 20.0;
constexpr double longestDelaySeconds = 3.9;
constexpr double echoLineSeconds = 4.0;
constexpr int lineHeadroom = 4;
// A read one sample behind the write position is the newest sample the ring holds;
// anything shorter would read the oldest one instead.
constexpr double shortestDelay = 1.0;

constexpr double allpassSeconds[QuiskTap::numAllpasses] = { 0.0047, 0.0113, 0.0191, 0.0317 };
constexpr int rightAllpassOffset = 7; // decorrelates the right line
constexpr double allpassGain = 0.6;

constexpr double feedbackScale = 0.92;
constexpr double washScale = 1.6;
constexpr double inputGain = 0.9;
constexpr double saturationDrive = 2.0;
constexpr double echoLevel = 0.5;

constexpr double bleedLowest = 1500.0;
constexpr double bleedSpan = 12000.0;
constexpr double lowestCutoff = 10.0;
constexpr double highestCutoffRatio = 0.49;
constexpr double bleedQ = 1.1220184543019633; // 10^0.05

} // namespace

void QuiskUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    for (int k = 0; k < QuiskTap::numAllpasses; ++k)
        allpassBase[k] = (int32_t) (allpassSeconds[k] * sampleRate);

    for (auto& tap : taps)
    {
        for (int line = 0; line < 2; ++line)
        {
            tap.echoLine[line].prepare ((int) (echoLineSeconds * sampleRate) + lineHeadroom);
            for (int k = 0; k < QuiskTap::numAllpasses; ++k)
                tap.diffuser[line][k].prepare (allpassBase[k] + rightAllpassOffset * line + lineHeadroom);
        }
    }
    updatePan();
    reset();
}

void QuiskUnit::reset() noexcept
{
    for (auto& tap : taps)
    {
        for (int line = 0; line < 2; ++line)
        {
            tap.echoLine[line].reset();
            tap.bleedLowPass[line].reset();
            for (auto& allpass : tap.diffuser[line])
                allpass.reset();
        }
    }
}

void QuiskUnit::setParameters (int time, double rings, double diffuseAmount, double bleed, double brush, double wash,
                               double bpm)
{
    const double beats = beatsOfTime[std::clamp (time, (int) Sixteenth, (int) Half)];
    const double tempo = std::isnan (bpm) ? slowestTempo : std::max (bpm, slowestTempo);
    delaySamples = std::min (60.0 / tempo * beats, longestDelaySeconds) * sampleRate;

    feedback = feedbackScale * unitRange (rings);
    diffuse = unitRange (diffuseAmount);
    spread = unitRange (brush);
    updatePan();
    washGain = washScale * unitRange (wash);

    const double b = unitRange (bleed);
    const double cutoff = std::min (std::max (bleedLowest + bleedSpan * b * b, lowestCutoff),
                                    highestCutoffRatio * sampleRate);
    BiquadCoeffs lowPass;
    designBiquadAt (LowPass, cutoff, sampleRate, bleedQ, 0.0, lowPass); // up to 0.49 fs, past the general limit
    for (auto& tap : taps)
        for (auto& stage : tap.bleedLowPass)
            stage.coeffs = lowPass;
}

// The pan law of each tap depends on the spread alone: worked out when it changes
// (the same cos and sin of the same angles the law names).
void QuiskUnit::updatePan() noexcept
{
    for (int t = 0; t < 2; ++t)
    {
        const double p = std::clamp (t == 0 ? -spread : spread, -1.0, 1.0);
        panToRight[t] = p > 0.0;
        const double a = panToRight[t] ? p * halfPi : (p + 1.0) * halfPi;
        panCos[t] = std::cos (a);
        panSin[t] = std::sin (a);
    }
}

void QuiskUnit::process (double& left, double& right) noexcept { processBlock (&left, &right, 1); }

// Sample by sample as process describes, in runs short enough that no read of a run
// reaches a sample written in the same run (shorter than the echo delay and than
// every allpass delay, and clear of the ring's wrap): each line then takes the run's
// samples one after another, stage by stage. Every value is computed by the same
// operations as sample by sample.
void QuiskUnit::processBlock (double* left, double* right, int numSamples) noexcept
{
    if (taps[0].echoLine[0].buffer.empty())
        return; // not prepared yet: the dry signal passes

    // Every read stays inside its ring, whatever tempo or rate set the delay.
    const int echoMask = taps[0].echoLine[0].mask;
    const double delay = std::clamp (delaySamples, shortestDelay, (double) echoMask);

    int runLength = std::min ((int) maxRunLength, (int) std::floor (delay) - 1);
    runLength = std::min (runLength, echoMask - 1 - (int) std::ceil (delay));
    for (int k = 0; k < QuiskTap::numAllpasses; ++k)
        runLength = std::min (runLength, (int) allpassBase[k]);
    runLength = std::max (runLength, 1);

    for (int start = 0; start < numSamples; start += runLength)
        processRun (left + start, right + start, std::min (runLength, numSamples - start), delay);
}

// One allpass of the diffuser over a stretch of samples: the delayed samples come in
// through `delayed`, what the line stores goes out through `stored` (never the same
// samples), and the signal in `signal` is replaced by the allpass's output.
void QuiskUnit::diffuseStretch (const float* __restrict delayed, float* __restrict stored, double* __restrict signal,
                                int count) noexcept
{
    for (int j = 0; j < count; ++j)
    {
        const double d = delayed[j];
        const double x = signal[j] + allpassGain * d;
        stored[j] = (float) x;
        signal[j] = d - allpassGain * x;
    }
}

void QuiskUnit::processRun (double* left, double* right, int length, double delay) noexcept
{
    // Lines in the order (tap 0, left), (tap 0, right), (tap 1, left), (tap 1, right).
    constexpr int numLines = 4;
    double echo[numLines][maxRunLength];
    double diffused[maxRunLength];

    for (int q = 0; q < numLines; ++q)
    {
        QuiskTap& tap = taps[q / 2];
        const int line = q % 2;
        const DelayLine& echoLine = tap.echoLine[line];
        double* const o = echo[q];
        {
            // DelayLine::readAt for each sample of the run, without its guard: with the
            // delay inside 1..mask every position is already inside the ring's range.
            const float* const ring = echoLine.buffer.data();
            const int mask = echoLine.mask, w = echoLine.writeIndex;
            for (int j = 0; j < length; ++j)
            {
                const double position = (double) ((w + j) & mask) - delay;
                const double whole = floorOf (position);
                const double t = position - whole;
                const int i = (int) whole;
                o[j] = ring[i & mask] * (1.0 - t) + ring[(i + 1) & mask] * t;
            }
        }
        for (int j = 0; j < length; ++j)
            o[j] = tap.bleedLowPass[line].process (o[j]);

        std::copy (o, o + length, diffused);
        for (int k = 0; k < QuiskTap::numAllpasses; ++k)
        {
            DelayLine& allpass = tap.diffuser[line][k];
            float* const ring = allpass.buffer.data();
            const int mask = allpass.mask, w = allpass.writeIndex;
            const int allpassDelay = allpassBase[k] + rightAllpassOffset * line;
            // In stretches where neither the reads nor the writes wrap round the ring;
            // a run is shorter than the delay, so its reads never meet its writes.
            for (int j = 0; j < length;)
            {
                const int readFrom = (w + j - allpassDelay) & mask, writeAt = (w + j) & mask;
                const int stretch = std::min ({ length - j, mask + 1 - readFrom, mask + 1 - writeAt });
                diffuseStretch (ring + readFrom, ring + writeAt, diffused + j, stretch);
                j += stretch;
            }
            allpass.writeIndex = (w + length) & mask;
        }
        for (int j = 0; j < length; ++j)
            o[j] = saturationDrive * ((1.0 - diffuse) * o[j] + diffuse * diffused[j]);
        for (int j = 0; j + 1 < length; j += 2)
            fastTanhPair (o[j], o[j + 1]);
        if (length % 2 != 0)
            o[length - 1] = fastTanh (o[length - 1]);
    }

    for (int j = 0; j < length; ++j)
    {
        const double xL = left[j];
        const double xR = right[j];
        double e[2][2]; // [tap][line]
        double sumL = 0.0;
        double sumR = 0.0;
        for (int t = 0; t < 2; ++t)
        {
            const double eL = echo[2 * t][j] * echoLevel;
            const double eR = echo[2 * t + 1][j] * echoLevel;
            e[t][0] = eL;
            e[t][1] = eR;
            if (panToRight[t])
            {
                sumL += panCos[t] * eL;
                sumR += eR + panSin[t] * eL;
            }
            else
            {
                sumL += eL + panCos[t] * eR;
                sumR += panSin[t] * eR;
            }
        }

        taps[0].echoLine[0].write (inputGain * xL + e[1][0] * feedback);
        taps[1].echoLine[0].write (e[0][0] * feedback);
        taps[0].echoLine[1].write (inputGain * xR + e[1][1] * feedback);
        taps[1].echoLine[1].write (e[0][1] * feedback);

        left[j] = xL + washGain * sumL;
        right[j] = xR + washGain * sumR;
    }
}

bool QuiskUnit::stateIsFinite() const noexcept
{
    FiniteCheck check;
    for (const auto& tap : taps)
        check.add (tap.bleedLowPass);
    return check.allFinite();
}
