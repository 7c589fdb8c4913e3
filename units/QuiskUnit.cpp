#include "QuiskUnit.h"
#include "QuiskRunStages.h"

#include "../dsp/Floor.h"
#include "../dsp/Finite.h"
#include "../dsp/LanePair.h"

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
#if KOLM_QUISK_AVX2
    useAvx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#endif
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
    for (auto& row : lowPassHistory)
        std::fill (std::begin (row), std::end (row), 0.0);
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

// Reads the four echo lines at the delay and runs each through its low-pass, the lines
// side by side in two lane pairs: (tap 0 left, tap 0 right) and (tap 1 left, tap 1 right).
// All four lines have one size and one write position (they are written together), so
// the read position and its interpolation weights are worked out once per sample.
void QuiskUnit::readAndDarken (double (*echo)[maxRunLength], int length, double delay) noexcept
{
    const DelayLine& first = taps[0].echoLine[0];
    const int mask = first.mask, w = first.writeIndex;
    const float* const ring0 = taps[0].echoLine[0].buffer.data();
    const float* const ring1 = taps[0].echoLine[1].buffer.data();
    const float* const ring2 = taps[1].echoLine[0].buffer.data();
    const float* const ring3 = taps[1].echoLine[1].buffer.data();

#if KOLM_QUISK_AVX2
    if (useAvx2)
    {
        const float* const rings[4] = { ring0, ring1, ring2, ring3 };
        const BiquadSection* const stages[4] = { &taps[0].bleedLowPass[0], &taps[0].bleedLowPass[1],
                                                 &taps[1].bleedLowPass[0], &taps[1].bleedLowPass[1] };
        quiskStages::readAndDarkenAvx2 (rings, stages, lowPassHistory, mask, w, delay, echo[0], maxRunLength,
                                        length);
        return;
    }
#endif

    BiquadSection& s0 = taps[0].bleedLowPass[0];
    BiquadSection& s1 = taps[0].bleedLowPass[1];
    BiquadSection& s2 = taps[1].bleedLowPass[0];
    BiquadSection& s3 = taps[1].bleedLowPass[1];
    const auto lanes = [] (const BiquadSection& a, const BiquadSection& b, double BiquadCoeffs::*c)
    { return LanePair::of (a.coeffs.*c, b.coeffs.*c); };
    const LanePair b0A = lanes (s0, s1, &BiquadCoeffs::b0), b0B = lanes (s2, s3, &BiquadCoeffs::b0);
    const LanePair b1A = lanes (s0, s1, &BiquadCoeffs::b1), b1B = lanes (s2, s3, &BiquadCoeffs::b1);
    const LanePair b2A = lanes (s0, s1, &BiquadCoeffs::b2), b2B = lanes (s2, s3, &BiquadCoeffs::b2);
    const LanePair a1A = lanes (s0, s1, &BiquadCoeffs::a1), a1B = lanes (s2, s3, &BiquadCoeffs::a1);
    const LanePair a2A = lanes (s0, s1, &BiquadCoeffs::a2), a2B = lanes (s2, s3, &BiquadCoeffs::a2);
    LanePair z1A = LanePair::of (s0.z1, s1.z1), z2A = LanePair::of (s0.z2, s1.z2);
    LanePair z1B = LanePair::of (s2.z1, s3.z1), z2B = LanePair::of (s2.z2, s3.z2);

    for (int j = 0; j < length; ++j)
    {
        // DelayLine::readAt without its guard: with the delay inside 1..mask every
        // position is already inside the ring's range.
        const double position = (double) ((w + j) & mask) - delay;
        const double whole = floorOf (position);
        const double t = position - whole;
        const int i = (int) whole;
        const int at = i & mask, next = (i + 1) & mask;
        const LanePair before = LanePair::both (1.0 - t), after = LanePair::both (t);
        const LanePair xA = LanePair::of (ring0[at], ring1[at]) * before + LanePair::of (ring0[next], ring1[next]) * after;
        const LanePair xB = LanePair::of (ring2[at], ring3[at]) * before + LanePair::of (ring2[next], ring3[next]) * after;

        // BiquadSection::process in each lane.
        const LanePair yA = b0A * xA + z1A;
        const LanePair yB = b0B * xB + z1B;
        z1A = b1A * xA - a1A * yA + z2A;
        z1B = b1B * xB - a1B * yB + z2B;
        z2A = b2A * xA - a2A * yA;
        z2B = b2B * xB - a2B * yB;

        echo[0][j] = yA.left();
        echo[1][j] = yA.right();
        echo[2][j] = yB.left();
        echo[3][j] = yB.right();
    }

    s0.z1 = z1A.left(), s1.z1 = z1A.right(), s2.z1 = z1B.left(), s3.z1 = z1B.right();
    s0.z2 = z2A.left(), s1.z2 = z2A.right(), s2.z2 = z2B.left(), s3.z2 = z2B.right();
}

// Whether no read or write of the line's diffuser wraps round its ring within the
// next `length` samples.
bool QuiskUnit::diffuseInOneGo (const DelayLine (&diffuser)[QuiskTap::numAllpasses], int line,
                                int length) const noexcept
{
    for (int k = 0; k < QuiskTap::numAllpasses; ++k)
    {
        const DelayLine& allpass = diffuser[k];
        const int w = allpass.writeIndex;
        const int readFrom = (w - allpassBase[k] - rightAllpassOffset * line) & allpass.mask;
        if (readFrom + length > allpass.mask + 1 || w + length > allpass.mask + 1)
            return false;
    }
    return true;
}

void QuiskUnit::processRun (double* left, double* right, int length, double delay) noexcept
{
    // Lines in the order (tap 0, left), (tap 0, right), (tap 1, left), (tap 1, right).
    constexpr int numLines = 4;
    double echo[numLines][maxRunLength];
    double diffused[maxRunLength];

    readAndDarken (echo, length, delay);

    for (int q = 0; q < numLines; ++q)
    {
        QuiskTap& tap = taps[q / 2];
        const int line = q % 2;
        double* const o = echo[q];

#if KOLM_QUISK_AVX2
        if (useAvx2 && diffuseInOneGo (tap.diffuser[line], line, length))
        {
            const float* delayed[QuiskTap::numAllpasses];
            float* stored[QuiskTap::numAllpasses];
            for (int k = 0; k < QuiskTap::numAllpasses; ++k)
            {
                DelayLine& allpass = tap.diffuser[line][k];
                const int w = allpass.writeIndex;
                delayed[k] = allpass.buffer.data() + ((w - allpassBase[k] - rightAllpassOffset * line) & allpass.mask);
                stored[k] = allpass.buffer.data() + w;
                allpass.writeIndex = (w + length) & allpass.mask;
            }
            quiskStages::allpassChainAvx2 (delayed, stored, o, diffused, length, allpassGain);
            quiskStages::runAvx2 (o, diffused, length, diffuse, saturationDrive);
            continue;
        }
#endif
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
#if KOLM_QUISK_AVX2
                if (useAvx2)
                    quiskStages::allpassAvx2 (ring + readFrom, ring + writeAt, diffused + j, stretch, allpassGain);
                else
#endif
                    quiskStages::allpass (ring + readFrom, ring + writeAt, diffused + j, stretch, allpassGain);
                j += stretch;
            }
            allpass.writeIndex = (w + length) & mask;
        }
#if KOLM_QUISK_AVX2
        if (useAvx2)
            quiskStages::runAvx2 (o, diffused, length, diffuse, saturationDrive);
        else
#endif
            quiskStages::run (o, diffused, length, diffuse, saturationDrive);
    }

    // The four lines are written at one position, as readAndDarken reads them; in
    // stretches that do not wrap round the rings.
    const int mask = taps[0].echoLine[0].mask, w = taps[0].echoLine[0].writeIndex;
    float* const rings[4] = { taps[0].echoLine[0].buffer.data(), taps[0].echoLine[1].buffer.data(),
                              taps[1].echoLine[0].buffer.data(), taps[1].echoLine[1].buffer.data() };
    const quiskStages::EchoMix mix { echoLevel, feedback, inputGain, washGain, { panToRight[0], panToRight[1] },
                                     { panCos[0], panCos[1] }, { panSin[0], panSin[1] } };
    for (int j = 0; j < length;)
    {
        const int writeAt = (w + j) & mask;
        const int stretch = std::min (length - j, mask + 1 - writeAt);
#if KOLM_QUISK_AVX2
        if (useAvx2)
            quiskStages::mixAvx2 (mix, echo[0] + j, maxRunLength, left + j, right + j, rings, writeAt, stretch);
        else
#endif
            quiskStages::mix (mix, echo[0] + j, maxRunLength, left + j, right + j, rings, writeAt, stretch);
        j += stretch;
    }
    for (auto& tap : taps)
        for (auto& line : tap.echoLine)
            line.writeIndex = (w + length) & mask;
}

bool QuiskUnit::stateIsFinite() const noexcept
{
    FiniteCheck check;
    for (const auto& tap : taps)
        check.add (tap.bleedLowPass);
    for (const auto& row : lowPassHistory)
        check.add (row);
    return check.allFinite();
}
