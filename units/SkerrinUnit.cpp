#include "SkerrinUnit.h"

#include "SkerrinRain.h"

#include "../dsp/Finite.h"
#include "../dsp/Glide.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
using namespace skerrin;

constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

constexpr double antiDenormal = 1.0e-18; // keeps recursive states out of the subnormal range
constexpr double settleDistance = 1.0e-12; // a follower this close lands on its target
constexpr double splitThreshold = 1.0e-4;  // at or below: the crossover is not run
constexpr double glideSeconds = 0.03;
constexpr double splitSeconds = 0.02, followSeconds = 0.03;
constexpr double lookaheadSeconds = 0.022;
constexpr int lookaheadHeadroom = 12;

// Pressure.
constexpr double compAttackSeconds = 0.004, compReleaseSeconds = 0.12;
constexpr double thresholdTopDb = -3.0, thresholdSpanDb = 32.0;
constexpr double lowestRatio = 1.3, ratioSpan = 11.0;
constexpr double kneeDb = 6.0;
constexpr double makeupSpan = 1.6;
constexpr double levelFloor = 1.0e-9;
constexpr double decibelToNeper = 0.11512925464970228; // ln 10 / 20: 10^(-x/20) = exp(-x x this)
constexpr double decibelsPerNeper = 1.0 / decibelToNeper; // 20 log10 x = this x ln x

// Strike.
constexpr double fastAttackSeconds = 0.0004, fastReleaseSeconds = 0.025;
constexpr double slowAttackSeconds = 0.012, slowReleaseSeconds = 0.14;
constexpr double strikeScale = 0.9, strikeOffset = 0.1, strikeDepth = 3.2, strikeLargestGain = 5.0;
constexpr double strikeFloor = 1.0e-5;

// Temperature.
constexpr double lowShelfHz = 200.0, highShelfHz = 4000.0, tiltSpanDb = 12.0;

// Storm on the stations.
constexpr double leastExposure = 0.12, exposureSpan = 0.88;
constexpr double windFromStill = 0.15, windFromStorm = 0.85;
constexpr double rainFromStill = 0.4, rainFromStorm = 1.6, rainScale = 1.6;

// Wind.
constexpr double windRingSeconds = 0.03;
constexpr int windRingHeadroom = 4;
constexpr double slowestWindHz = 0.05, windHzSpan = 3.0;
constexpr double leastWindDepth = 0.0004, windDepthSpan = 0.0032;
constexpr double windFeedbackSpan = 0.7;
constexpr double leastWindWet = 0.2, windWetSpan = 0.6;
constexpr double windCentreSeconds = 0.004;

// Humidity.
constexpr double roomInputGain = 0.015;

// Rain.
constexpr double rainHpHz = 4000.0, rainKeyHz = 12.0, rainNoiseHz = 2500.0;
constexpr double dropChance = 0.02, dropLevel = 1.0, drizzleLevel = 0.32;
constexpr double rainRightShare = 0.35, rainRightNoise = 0.3;

// Output.
constexpr double outputSpanDb = 24.0;
constexpr double ceilingStart = 0.8, ceilingWidth = 0.2;

double coefficientOf (double seconds, double sampleRate) noexcept { return std::exp (-1.0 / (seconds * sampleRate)); }
double followOf (double seconds, double sampleRate) noexcept { return 1.0 - std::exp (-1.0 / (seconds * sampleRate)); }
double onePoleOf (double hz, double sampleRate) noexcept { return 1.0 - std::exp (-twoPi * hz / sampleRate); }

// What the unit takes from its input: a number, within +-inputLimit.
double limited (float x) noexcept
{
    if (std::isnan (x))
        return 0.0;
    return std::clamp ((double) x, -SkerrinUnit::inputLimit, SkerrinUnit::inputLimit);
}

// An envelope that rises with one coefficient and falls with the other.
void follow (double& state, double a, double attack, double release) noexcept
{
    const double k = a > state ? attack : release;
    state = a * (1.0 - k) + state * k;
}

// A follower this close to its target lands on it.
void landIfClose (double& now, double target) noexcept
{
    if (std::abs (target - now) <= settleDistance)
        now = target;
}

double ceiling (double x) noexcept
{
    const double m = std::abs (x);
    if (m <= ceilingStart)
        return x;
    return std::copysign (ceilingStart + ceilingWidth * std::tanh ((m - ceilingStart) / ceilingWidth), x);
}

// The pan (x) and depth (y) settings of each station.
constexpr int panOf[SkerrinStation::numStations] = { kx, sx, hx };
constexpr int depthOf[SkerrinStation::numStations] = { ky, sy, hy };
} // namespace

SkerrinUnit::SkerrinUnit() noexcept
{
    std::copy (std::begin (defaults), std::end (defaults), target);
    std::copy (std::begin (defaults), std::end (defaults), current);
}

void SkerrinUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const double fs = sampleRate;

    std::copy (std::begin (defaults), std::end (defaults), target);
    std::copy (std::begin (defaults), std::end (defaults), current);
    glideCoeff = 1.0 - std::exp (-controlInterval / (glideSeconds * fs));
    compAttack = coefficientOf (compAttackSeconds, fs);
    compRelease = coefficientOf (compReleaseSeconds, fs);
    trFastAttack = coefficientOf (fastAttackSeconds, fs);
    trFastRelease = coefficientOf (fastReleaseSeconds, fs);
    trSlowAttack = coefficientOf (slowAttackSeconds, fs);
    trSlowRelease = coefficientOf (slowReleaseSeconds, fs);

    lookaheadSamples = (int32_t) std::lround (lookaheadSeconds * fs);
    for (auto* ring : { &aheadL, &aheadR, &dryL, &dryR })
        ring->prepare (lookaheadSamples + lookaheadHeadroom);

    crossover.prepare (fs);
    splitCoeff = followOf (splitSeconds, fs);
    followCoeff = followOf (followSeconds, fs);

    const int windRing = (int) std::ceil (windRingSeconds * fs) + windRingHeadroom;
    windL.prepare (windRing);
    windR.prepare (windRing);

#if KOLM_SKERRIN_AVX
    stationsInQuads = __builtin_cpu_supports ("avx");
    stationsInOcts = __builtin_cpu_supports ("avx512f");
#endif

    room.prepare (fs);
    rainHpCoeff = onePoleOf (rainHpHz, fs);
    rainKeyCoeff = onePoleOf (rainKeyHz, fs);
    rainNoiseCoeff = onePoleOf (rainNoiseHz, fs);

    clearSignalState();
    tickPosition = 0;
    derivedValid = false;
    updateCoefficients();
}

void SkerrinUnit::clearSignalState() noexcept
{
    compEnv = grDb = 0.0;
    trFast = trSlow = 0.0;
    lowShelf.reset();
    highShelf.reset();
    detector.prepare (sampleRate);
    for (auto* ring : { &aheadL, &aheadR, &dryL, &dryR, &windL, &windR })
        ring->reset();
    for (auto& station : stations)
        station.reset();
    crossover.reset();
    splitNow = target[split] >= 0.5 ? 1.0 : 0.0;
    windPhase = windOutL = windOutR = 0.0;
    room.reset();
    rainHp1 = rainHp2 = rainKey = rainAmount = 0.0;
    mixNow = std::clamp (target[mix], 0.0, 1.0);
    mixDry = std::cos (mixNow * pi / 2.0);
    mixWet = std::sin (mixNow * pi / 2.0);
}

void SkerrinUnit::reset() noexcept { updateCoefficients(); }

void SkerrinUnit::setParameter (int index, double value) noexcept
{
    if (index < 0 || index >= numParameters || ! std::isfinite (value))
        return;
    target[index] = std::clamp (value, 0.0, largest (index));
    if (snaps (index))
        current[index] = target[index];
}

void SkerrinUnit::updateCoefficients() noexcept
{
    const double fs = sampleRate;
    const double* t = target;
    double* c = current;

    for (int i = 0; i < numParameters; ++i)
    {
        if (glides (i))
            glideToward (c[i], t[i], glideCoeff, settleDistance);
        else
            c[i] = t[i];
    }

    // sin (windPhase) is taken afresh at every update, and turned per sample after it.
    windSin = std::sin (windPhase);
    windCos = std::cos (windPhase);

    // The rest follows from the settings alone: nothing to do while they stand still.
    if (derivedValid && std::equal (c, c + numParameters, derivedFromCurrent)
        && std::equal (t, t + numParameters, derivedFromTarget))
        return;
    std::copy (c, c + numParameters, derivedFromCurrent);
    std::copy (t, t + numParameters, derivedFromTarget);
    derivedValid = true;

    const double lowPressure = 1.0 - c[pressure];
    thresholdDb = thresholdTopDb - thresholdSpanDb * lowPressure;
    ratio = lowestRatio + ratioSpan * lowPressure;
    knee = kneeDb;
    makeup = 1.0 + makeupSpan * lowPressure;
    compSlope = 1.0 - 1.0 / ratio;
    kneeStart = std::pow (10.0, (thresholdDb - knee / 2.0) / 20.0);
    strikeAmount = strikeScale * c[strike] - strikeOffset;

    BiquadCoeffs shelf;
    designLowShelf (shelf, fs, lowShelfHz, (c[temp] - 0.5) * tiltSpanDb);
    lowShelf.setCoeffs (shelf);
    designHighShelf (shelf, fs, highShelfHz, (0.5 - c[temp]) * tiltSpanDb);
    highShelf.setCoeffs (shelf);

    splitTarget = t[split] >= 0.5;

    for (int s = 0; s < SkerrinStation::numStations; ++s)
        stations[s].place (t[panOf[s]], t[depthOf[s]], c[humidity], fs);

    const double w = c[wind];
    windStep = twoPi * (slowestWindHz + windHzSpan * w) / fs;
    windDepth = leastWindDepth + windDepthSpan * w;
    windFeedback = windFeedbackSpan * w;
    windWet = leastWindWet + windWetSpan * w;
    stepSin = std::sin (windStep);
    stepCos = std::cos (windStep);

    room.setHumidity (c[humidity], fs);

    outputGain = std::pow (10.0, (c[output] - 0.5) * outputSpanDb / 20.0);
    mixTarget = std::clamp (t[mix], 0.0, 1.0);
}

void SkerrinUnit::controlTick (double beat) noexcept
{
    updateCoefficients();

    stormAt = stormPosition (target, drawnPoints, mapOn, beat);
    double felt[SkerrinStation::numStations];
    for (int s = 0; s < SkerrinStation::numStations; ++s)
    {
        const Point station { mapCoordinate (target[panOf[s]]), mapCoordinate (target[depthOf[s]]) };
        exposures[s] = exposure (target, station, stormAt);
        felt[s] = leastExposure + exposureSpan * exposures[s];
        stations[s].stormTarget = current[storm] * felt[s];
        stations[s].windTarget = current[wind] * (windFromStill + windFromStorm * felt[s]);
    }
    rainTarget = current[storm] * current[storm] * (rainFromStill + rainFromStorm * felt[SkerrinStation::hatsStation])
                 * rainScale;

    // The per-sample followers land on targets they have all but reached.
    for (auto& station : stations)
        station.settle();
    landIfClose (splitNow, splitTarget ? 1.0 : 0.0);
    landIfClose (rainAmount, rainTarget);
    const double mixBefore = mixNow;
    landIfClose (mixNow, mixTarget);
    if (mixNow != mixBefore)
    {
        mixDry = std::cos (mixNow * pi / 2.0);
        mixWet = std::sin (mixNow * pi / 2.0);
    }

    flushQuietStates();
}

// The pressure's gain for the level, after its envelope `env` took the level in.
inline double SkerrinUnit::compressorGain (double env, double& reductionDb) const noexcept
{
    if (env + levelFloor <= kneeStart)
    {
        reductionDb = 0.0;
        return makeup; // below the knee: no reduction, and no logarithm to take
    }
    const double over = decibelsPerNeper * std::log (env + levelFloor) - thresholdDb;
    const double slope = compSlope, halfKnee = knee / 2.0;
    double reduction = 0.0;
    if (over > halfKnee)
        reduction = over * slope;
    else if (over > -halfKnee)
        reduction = slope * (over + halfKnee) * (over + halfKnee) / (2.0 * knee);
    reductionDb = -reduction;
    return std::exp (-reduction * decibelToNeper) * makeup;
}

// The strike's gain from its two envelopes.
inline double SkerrinUnit::strikeGain (double fast, double slow) const noexcept
{
    const double tr = std::max (0.0, fast - slow) / (fast + strikeFloor);
    return std::clamp (1.0 + strikeAmount * tr * strikeDepth, 0.0, strikeLargestGain);
}

void SkerrinUnit::shapeStage (const float* inL, const float* inR, int n) noexcept
{
    // The recursive states in locals over the run (the compiler keeps them in registers).
    double env = compEnv, fast = trFast, slow = trSlow, reductionDb = grDb;
    Pair lowZ1 = Pair::load (lowShelf.z1), lowZ2 = Pair::load (lowShelf.z2);
    Pair highZ1 = Pair::load (highShelf.z1), highZ2 = Pair::load (highShelf.z2);
    const Pair lowB0 = Pair::load (lowShelf.b0), lowB1 = Pair::load (lowShelf.b1), lowB2 = Pair::load (lowShelf.b2);
    const Pair lowA1 = Pair::load (lowShelf.a1), lowA2 = Pair::load (lowShelf.a2);
    const Pair highB0 = Pair::load (highShelf.b0), highB1 = Pair::load (highShelf.b1), highB2 = Pair::load (highShelf.b2);
    const Pair highA1 = Pair::load (highShelf.a1), highA2 = Pair::load (highShelf.a2);
    double* const dryDataL = dryL.data.data();
    double* const dryDataR = dryR.data.data();
    const int drySize = dryL.size;
    int dryWrite = dryL.writeIndex;
    int dryRead = dryWrite - lookaheadSamples; // the write position's sample lookaheadSamples back, after the write
    if (dryRead < 0)
        dryRead += drySize;

    // Three passes, each sample taking the same operations: the input and the pressure's
    // envelope (a short recursion), the pressure's gains (a logarithm and an exponential
    // each, none waiting on another), then strike and temperature.
    double envelope[maxRun];
    for (int i = 0; i < n; ++i)
    {
        const double l = limited (inL[i]) + antiDenormal;
        const double r = limited (inR[i]) + antiDenormal;
        dryDataL[dryWrite] = l;
        dryDataR[dryWrite] = r;
        if (++dryWrite >= drySize)
            dryWrite = 0;
        if (++dryRead >= drySize)
            dryRead = 0;
        work.dry[i][0] = dryDataL[dryRead];
        work.dry[i][1] = dryDataR[dryRead];
        work.shaped[i][0] = l;
        work.shaped[i][1] = r;
        follow (env, std::max (std::abs (l), std::abs (r)), compAttack, compRelease);
        envelope[i] = env;
    }

    double pressureGain[maxRun];
    for (int i = 0; i < n; ++i)
        pressureGain[i] = compressorGain (envelope[i], reductionDb);

    for (int i = 0; i < n; ++i)
    {
        const double l = work.shaped[i][0] * pressureGain[i];
        const double r = work.shaped[i][1] * pressureGain[i];
        const double level = std::max (std::abs (l), std::abs (r));
        follow (fast, level, trFastAttack, trFastRelease);
        follow (slow, level, trSlowAttack, trSlowRelease);
        const double strikeFactor = strikeGain (fast, slow);

        const Pair x = Pair::of (l * strikeFactor, r * strikeFactor);
        const Pair lowY = lowB0 * x + lowZ1;
        lowZ1 = lowB1 * x - lowA1 * lowY + lowZ2;
        lowZ2 = lowB2 * x - lowA2 * lowY;
        const Pair highY = highB0 * lowY + highZ1;
        highZ1 = highB1 * lowY - highA1 * highY + highZ2;
        highZ2 = highB2 * lowY - highA2 * highY;
        highY.store (work.shaped[i]);
    }

    compEnv = env;
    trFast = fast;
    trSlow = slow;
    grDb = reductionDb;
    lowZ1.store (lowShelf.z1);
    lowZ2.store (lowShelf.z2);
    highZ1.store (highShelf.z1);
    highZ2.store (highShelf.z2);
    dryL.writeIndex = dryR.writeIndex = dryWrite;
}

void SkerrinUnit::detectAndLookAhead (int n) noexcept
{
    double mono[maxRun];
    for (int i = 0; i < n; ++i)
        mono[i] = (work.shaped[i][0] + work.shaped[i][1]) / 2.0;
    detector.runMany (mono, n, work.gates, nullptr);

    double* const aheadDataL = aheadL.data.data();
    double* const aheadDataR = aheadR.data.data();
    const int aheadSize = aheadL.size;
    int aheadWrite = aheadL.writeIndex;
    int aheadRead = aheadWrite - lookaheadSamples; // as in shapeStage
    if (aheadRead < 0)
        aheadRead += aheadSize;
    double hp = rainHp1, key = rainKey, splitState = splitNow;
    const double splitGoal = splitTarget ? 1.0 : 0.0;

    for (int i = 0; i < n; ++i)
    {
        aheadDataL[aheadWrite] = work.shaped[i][0];
        aheadDataR[aheadWrite] = work.shaped[i][1];
        if (++aheadWrite >= aheadSize)
            aheadWrite = 0;
        if (++aheadRead >= aheadSize)
            aheadRead = 0;
        const double xl = aheadDataL[aheadRead], xr = aheadDataR[aheadRead];
        work.ahead[i][0] = xl;
        work.ahead[i][1] = xr;

        const double m = (xl + xr) / 2.0;
        hp += rainHpCoeff * (m - hp);
        key += rainKeyCoeff * (std::abs (m - hp) - key);
        work.rainKey[i] = key;

        splitState += (splitGoal - splitState) * splitCoeff;
        work.split[i] = splitState;
    }

    aheadL.writeIndex = aheadR.writeIndex = aheadWrite;
    rainHp1 = hp;
    rainKey = key;
    splitNow = splitState;
}

void SkerrinUnit::stationStage (int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const Pair x = Pair::load (work.ahead[i]);
        const double splitShare = work.split[i];
        const double gateShare = 1.0 - splitShare;

        // The crossover runs only while it is faded in; otherwise its bands stand for
        // the whole signal (and are weighed by a share of at most 1e-4).
        Pair bands[SkerrinCrossover::numBands] = { x, x, x };
        if (splitShare > splitThreshold)
            crossover.split (x, bands);

        Pair bus = Pair::both (0.0), send = Pair::both (0.0);
        double room = 0.0;
        for (int s = 0; s < SkerrinStation::numStations; ++s)
        {
            auto& station = stations[s];
            station.follow (followCoeff);
            const double gated = work.gates[s][i] * gateShare;
            const Pair v = station.voice (x * Pair::both (gated) + bands[s] * Pair::both (splitShare));
            bus = bus + v;
            send = send + v * Pair::both (station.windNow);
            room += (v.first() + v.second()) / 2.0 * station.roomSend;
        }

        // What no gate claims passes as it is.
        const double residual = work.gates[numDrums][i] * gateShare;
        (bus + x * Pair::both (residual)).store (work.bus[i]);
        send.store (work.send[i]);
        work.room[i] = room;
    }
}

#if KOLM_SKERRIN_AVX
// stationStage with the crossover's stages two by two (Kick's 140 Hz low-pass beside the
// upper 140 Hz high-pass, the compensation low- beside high-pass, Snare's 3.5 kHz
// low-pass beside Hats' high-pass) and the Kick and Snare stations side by side: the
// same operations lane for lane, in the same order, so the same samples.
__attribute__ ((target ("avx"))) void SkerrinUnit::stationStageInQuads (int n) noexcept
{
    QuadBiquad lowSplit[2], kickPhase[2], highSplit[2];
    for (int k = 0; k < 2; ++k)
    {
        loadQuad (lowSplit[k], crossover.kickLowPass[k], crossover.upperHighPass[k]);
        loadQuad (kickPhase[k], crossover.compensationLowPass[k], crossover.compensationHighPass[k]);
        loadQuad (highSplit[k], crossover.snareLowPass[k], crossover.hatsHighPass[k]);
    }
    SkerrinStation::Two front;
    front.load (stations[SkerrinStation::kickStation], stations[SkerrinStation::snareStation]);
    auto& hats = stations[SkerrinStation::hatsStation];
    const __m256d follow = _mm256_set1_pd (followCoeff);

    // The bands first (Kick and Snare side by side, then Hats) with the stations'
    // followers (chains of their own, worked beside the bands' chains), then the
    // stations' inputs, then their drive (no state of its own) over every lane of the run
    // at once, then their depth filters, pans and sums: passes light on registers. The
    // drive's lanes of sample i: Kick and Snare at 4i, Hats at 4n + 2i.
    alignas (32) double kickAndSnareBands[maxRun][4];
    alignas (16) double hatsBands[maxRun][2];
    constexpr int driveLanes = (SkerrinStation::numStations * 2 * maxRun + 7) & ~7;
    alignas (64) double driveIn[driveLanes], driveStorm[driveLanes], driven[driveLanes];
    alignas (32) double frontWind[maxRun][4];
    double hatsWind[maxRun];
    const int hatsLanes = 4 * n;
    const int lanes = 6 * n;
    double hatsStorm = hats.stormNow, hatsWindNow = hats.windNow;
    const double hatsStormTarget = hats.stormTarget, hatsWindTarget = hats.windTarget;
    for (int i = 0; i < n; ++i)
    {
        // SkerrinStation::follow on both pairs of stations and on Hats.
        front.follow (follow);
        _mm256_store_pd (driveStorm + 4 * i, front.storm);
        _mm256_store_pd (frontWind[i], front.wind);
        hatsStorm += (hatsStormTarget - hatsStorm) * followCoeff;
        hatsWindNow += (hatsWindTarget - hatsWindNow) * followCoeff;
        Pair::both (hatsStorm).store (driveStorm + hatsLanes + 2 * i);
        hatsWind[i] = hatsWindNow;

        const __m128d x = _mm_loadu_pd (work.ahead[i]);
        const __m256d xx = joined (x, x);
        __m256d kickAndSnare = xx;
        __m128d hatsBand = x;
        if (work.split[i] > splitThreshold)
        {
            const __m256d low = stepQuad (lowSplit[1], stepQuad (lowSplit[0], xx));
            __m128d kick = lowHalf (low);
            const __m128d upper = highHalf (low);
            for (int k = 0; k < 2; ++k)
            {
                const __m256d y = stepQuad (kickPhase[k], joined (kick, kick));
                kick = _mm_add_pd (highHalf (y), lowHalf (y));
            }
            const __m256d high = stepQuad (highSplit[1], stepQuad (highSplit[0], joined (upper, upper)));
            kickAndSnare = joined (kick, lowHalf (high));
            hatsBand = highHalf (high);
        }
        _mm256_store_pd (kickAndSnareBands[i], kickAndSnare);
        _mm_store_pd (hatsBands[i], hatsBand);
    }

    hats.stormNow = hatsStorm;
    hats.windNow = hatsWindNow;

    for (int i = 0; i < n; ++i)
    {
        const Pair x = Pair::load (work.ahead[i]);
        const __m256d xx = joined (x.v, x.v);
        const double splitShare = work.split[i];
        const double gateShare = 1.0 - splitShare;
        const __m256d kickAndSnare = _mm256_load_pd (kickAndSnareBands[i]);
        const __m128d hatsBand = _mm_load_pd (hatsBands[i]);

        const double gated0 = work.gates[SkerrinStation::kickStation][i] * gateShare;
        const double gated1 = work.gates[SkerrinStation::snareStation][i] * gateShare;
        _mm256_store_pd (driveIn + 4 * i, _mm256_add_pd (_mm256_mul_pd (xx, _mm256_setr_pd (gated0, gated0, gated1, gated1)),
                                                         _mm256_mul_pd (kickAndSnare, _mm256_set1_pd (splitShare))));
        const double gated2 = work.gates[SkerrinStation::hatsStation][i] * gateShare;
        (x * Pair::both (gated2) + Pair { hatsBand } * Pair::both (splitShare)).store (driveIn + hatsLanes + 2 * i);
    }
    if (stationsInOcts)
    {
        const int padded = (lanes + 7) & ~7;
        std::fill (driveIn + lanes, driveIn + padded, 0.0);
        std::fill (driveStorm + lanes, driveStorm + padded, 0.0);
        SkerrinStation::driveInOcts (driveIn, driveStorm, driven, padded);
    }
    else
    {
        const int padded = (lanes + 3) & ~3;
        std::fill (driveIn + lanes, driveIn + padded, 0.0);
        std::fill (driveStorm + lanes, driveStorm + padded, 0.0);
        SkerrinStation::driveInQuads (driveIn, driveStorm, driven, padded);
    }

    // The Hats' depth filter in locals over the run.
    PairBiquad& hatsDepth = hats.depthLowPass;
    const Pair hatsB0 = Pair::load (hatsDepth.b0), hatsB1 = Pair::load (hatsDepth.b1), hatsB2 = Pair::load (hatsDepth.b2);
    const Pair hatsA1 = Pair::load (hatsDepth.a1), hatsA2 = Pair::load (hatsDepth.a2);
    Pair hatsZ1 = Pair::load (hatsDepth.z1), hatsZ2 = Pair::load (hatsDepth.z2);
    const double kickRoom = stations[SkerrinStation::kickStation].roomSend;
    const double snareRoom = stations[SkerrinStation::snareStation].roomSend;
    const double hatsRoom = hats.roomSend;
    for (int i = 0; i < n; ++i)
    {
        const __m256d v01 = front.setBack (_mm256_load_pd (driven + 4 * i));
        const Pair driven2 = Pair { _mm_load_pd (driven + hatsLanes + 2 * i) };
        const Pair filtered2 = hatsB0 * driven2 + hatsZ1;
        hatsZ1 = hatsB1 * driven2 - hatsA1 * filtered2 + hatsZ2;
        hatsZ2 = hatsB2 * driven2 - hatsA2 * filtered2;
        const Pair v2 = hats.setBack (driven2, filtered2);

        const Pair v0 { lowHalf (v01) }, v1 { highHalf (v01) };
        const __m256d sends01 = _mm256_mul_pd (v01, _mm256_load_pd (frontWind[i]));
        const Pair send = Pair::both (0.0) + Pair { lowHalf (sends01) } + Pair { highHalf (sends01) }
                          + v2 * Pair::both (hatsWind[i]);
        const Pair bus = Pair::both (0.0) + v0 + v1 + v2;
        double room = 0.0;
        room += (v0.first() + v0.second()) / 2.0 * kickRoom;
        room += (v1.first() + v1.second()) / 2.0 * snareRoom;
        room += (v2.first() + v2.second()) / 2.0 * hatsRoom;

        const Pair x = Pair::load (work.ahead[i]);
        const double residual = work.gates[numDrums][i] * (1.0 - work.split[i]);
        (bus + x * Pair::both (residual)).store (work.bus[i]);
        send.store (work.send[i]);
        work.room[i] = room;
    }
    hatsZ1.store (hatsDepth.z1);
    hatsZ2.store (hatsDepth.z2);

    for (int k = 0; k < 2; ++k)
    {
        storeQuad (lowSplit[k], crossover.kickLowPass[k], crossover.upperHighPass[k]);
        storeQuad (kickPhase[k], crossover.compensationLowPass[k], crossover.compensationHighPass[k]);
        storeQuad (highSplit[k], crossover.snareLowPass[k], crossover.hatsHighPass[k]);
    }
    front.store (stations[SkerrinStation::kickStation], stations[SkerrinStation::snareStation]);
}
#endif

void SkerrinUnit::windStage (int n) noexcept
{
    // The states and the rings' position in locals over the run (the compiler keeps them
    // in registers). The rings, written side by side, are read at one position found for
    // both (the delay stays within 1..size - 1 samples), as FractionalDelay::read reads.
    double phase = windPhase, sine = windSin, cosine = windCos, outLeft = windOutL, outRight = windOutR;
    double* const left = windL.data.data();
    double* const right = windR.data.data();
    const int size = windL.size;
    const SkerrinRoom::Diffused& diffused = *diffusedRoom;
    double roomLeft = room.roomLpL, roomRight = room.roomLpR;
    const double roomDamp = room.roomDampCoeff, roomWet = room.roomWet;
    int write = windL.writeIndex;

    for (int i = 0; i < n; ++i)
    {
        phase += windStep;
        if (phase > twoPi)
            phase -= twoPi;
        // sin (windPhase), by turning the last one (taken afresh at every control tick).
        const double s = sine * stepCos + cosine * stepSin;
        cosine = cosine * stepCos - sine * stepSin;
        sine = s;
        const double length = (windCentreSeconds + sine * windDepth) * sampleRate;

        double p = (double) write - length;
        if (p < 0.0)
            p += size;
        const int at = std::min ((int) p, size - 1);
        const int next = at + 1 < size ? at + 1 : 0;
        const double t = p - (double) at;
        outLeft = left[at] + (left[next] - left[at]) * t;
        outRight = right[at] + (right[next] - right[at]) * t;

        left[write] = work.send[i][0] + outLeft * windFeedback + antiDenormal;
        right[write] = work.send[i][1] + outRight * windFeedback + antiDenormal;
        if (++write >= size)
            write = 0;
        work.bus[i][0] += outLeft * windWet;
        work.bus[i][1] += outRight * windWet;
        // The room's damping and wet share, after the wind (a chain of its own, worked
        // beside the wind's), as SkerrinRoom::process adds them.
        roomLeft += roomDamp * (diffused.left[i] - roomLeft);
        roomRight += roomDamp * (diffused.right[i] - roomRight);
        work.bus[i][0] += roomLeft * roomWet;
        work.bus[i][1] += roomRight * roomWet;
    }

    windPhase = phase;
    windSin = sine;
    windCos = cosine;
    windOutL = outLeft;
    windOutR = outRight;
    windL.writeIndex = windR.writeIndex = write;
    room.roomLpL = roomLeft;
    room.roomLpR = roomRight;
}

void SkerrinUnit::roomStage (int n) noexcept
{
    for (int i = 0; i < n; ++i)
        work.room[i] = work.room[i] * roomInputGain + antiDenormal;
    diffusedRoom = &room.diffuse (work.room, n);
}

void SkerrinUnit::outputStage (float* outL, float* outR, int n) noexcept
{
    // Three passes: the rain's random numbers, the rain into the bus (in place), then
    // the mix and the ceiling, which call the library now and then (the calls kept out of
    // the rain's pass let it keep its states in registers).
    double uniforms[maxRun][4];
    rainUniforms (rng, n, uniforms);
    double amount = rainAmount, hp = rainHp2;
    for (int i = 0; i < n; ++i)
    {
        // Rain: crackling noise keyed by the highs of the look-ahead signal.
        amount += (rainTarget - amount) * followCoeff;
        const double u1 = uniforms[i][0], u2 = uniforms[i][1];
        const double n1 = (2.0 * u2 - 1.0) * (u1 < dropChance ? dropLevel : drizzleLevel);
        hp += rainNoiseCoeff * (n1 - hp);
        const double level = work.rainKey[i] * amount;
        const double rn = (n1 - hp) * level;
        const double u3 = uniforms[i][2], u4 = uniforms[i][3];
        const double n2 = (2.0 * u4 - 1.0) * (u3 < dropChance ? dropLevel : drizzleLevel);
        const double busL = (work.bus[i][0] + rn) * outputGain;
        const double busR = (work.bus[i][1] + rainRightShare * rn + n2 * level * rainRightNoise) * outputGain;
        work.bus[i][0] = busL;
        work.bus[i][1] = busR;
    }
    rainAmount = amount;
    rainHp2 = hp;

    double mixState = mixNow, dry = mixDry, wet = mixWet;
    if (mixState == mixTarget)
    {
        // The mix stands on its target: its first step adds zero and every step after it
        // gives the same number, so one step stands for the run (and moves no gain).
        mixState += (mixTarget - mixState) * followCoeff;
        for (int i = 0; i < n; ++i)
        {
            outL[i] = (float) ceiling (work.dry[i][0] * dry + work.bus[i][0] * wet);
            outR[i] = (float) ceiling (work.dry[i][1] * dry + work.bus[i][1] * wet);
        }
        mixNow = mixState;
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        const double mixBefore = mixState;
        mixState += (mixTarget - mixState) * followCoeff;
        if (mixState != mixBefore)
        {
            dry = std::cos (mixState * pi / 2.0);
            wet = std::sin (mixState * pi / 2.0);
        }
        outL[i] = (float) ceiling (work.dry[i][0] * dry + work.bus[i][0] * wet);
        outR[i] = (float) ceiling (work.dry[i][1] * dry + work.bus[i][1] * wet);
    }
    mixNow = mixState;
    mixDry = dry;
    mixWet = wet;
}

void SkerrinUnit::processRun (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    shapeStage (inL, inR, n);
    detectAndLookAhead (n);
#if KOLM_SKERRIN_AVX
    if (stationsInQuads)
        stationStageInQuads (n);
    else
        stationStage (n);
#else
    stationStage (n);
#endif
    roomStage (n); // the room's diffusion (it reads only the stations); its damping steps in windStage
    windStage (n);
    outputStage (outL, outR, n);
}

void SkerrinUnit::process (const float* inL, const float* inR, float* outL, float* outR, int numSamples,
                           double beatPosition, double bpm) noexcept
{
    if (numSamples <= 0)
        return;
    if (aheadL.size <= 1)
    {
        std::copy (inL, inL + numSamples, outL); // never prepared: pass through
        std::copy (inR, inR + numSamples, outR);
        return;
    }

    const double beatsPerSample = bpm > 0.0 ? bpm / 60.0 / sampleRate : 0.0;
    for (int done = 0; done < numSamples;)
    {
        if (tickPosition == 0)
            controlTick (beatPosition + done * beatsPerSample);
        const int n = std::min (numSamples - done, controlInterval - tickPosition);
        processRun (inL + done, inR + done, outL + done, outR + done, n);
        tickPosition = (tickPosition + n) % controlInterval;
        done += n;
    }

    // A state that is no longer made of numbers starts again, once for the call, and
    // the call gives silence.
    if (! stateIsFinite())
    {
        clearSignalState();
        std::fill (outL, outL + numSamples, 0.0f);
        std::fill (outR, outR + numSamples, 0.0f);
    }
}

void SkerrinUnit::flushQuietStates() noexcept
{
    lowShelf.flushQuietStates (quietState);
    highShelf.flushQuietStates (quietState);
    detector.flushQuietStates();
    for (auto& station : stations)
        station.flushQuietStates();
    crossover.flushQuietStates();
    for (auto* state : { &rainHp1, &rainKey, &compEnv, &trFast, &trSlow })
        flushQuiet (*state);
    room.flushQuietStates();
}

bool SkerrinUnit::stateIsFinite() const noexcept
{
    FiniteCheck check;
    check.add (compEnv).add (trFast).add (trSlow).add (lowShelf.nonFinite()).add (highShelf.nonFinite());
    check.add (splitNow).add (windPhase).add (windOutL).add (windOutR);
    check.add (rainHp1).add (rainHp2).add (rainKey).add (rainAmount).add (mixNow);
    bool finite = check.allFinite() && detector.stateIsFinite() && room.stateIsFinite() && crossover.stateIsFinite();
    for (const auto& station : stations)
        finite = finite && station.stateIsFinite();
    return finite;
}
