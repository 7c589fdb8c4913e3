#include "SkerrinUnit.h"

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
constexpr double glideSeconds = 0.03;
constexpr double splitSeconds = 0.02, followSeconds = 0.03;
constexpr double lookaheadSeconds = 0.022;
constexpr int lookaheadHeadroom = 12;
constexpr double splitThreshold = 1.0e-4; // below: the crossover is not run

// Pressure.
constexpr double compAttackSeconds = 0.004, compReleaseSeconds = 0.12;
constexpr double thresholdTopDb = -3.0, thresholdSpanDb = 32.0;
constexpr double lowestRatio = 1.3, ratioSpan = 11.0;
constexpr double kneeDb = 6.0;
constexpr double makeupSpan = 1.6;
constexpr double levelFloor = 1.0e-9;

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
constexpr double roomRate = 44100.0;
constexpr double combBases[SkerrinUnit::numCombs] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr double combStretch = 1.25, combRingStretch = 1.3;
constexpr int combRingHeadroom = 35;
constexpr double allpassBases[SkerrinUnit::numAllpasses] = { 556, 441, 341, 225 };
constexpr double rightSpread = 23.0;
constexpr double roomFeedback = 0.84, roomDamping = 0.35, roomInputGain = 0.015;
constexpr double leastRoomWet = 0.15, roomWetSpan = 1.1, roomWetCurve = 1.2;
constexpr double brightestRoomHz = 9500.0, roomDarkening = 7800.0;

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

    for (int s = 0; s < SkerrinStation::numStations; ++s)
        stations[s].prepare ((SkerrinStation::Kind) s, fs);
    splitCoeff = followOf (splitSeconds, fs);
    followCoeff = followOf (followSeconds, fs);

    const int windRing = (int) std::ceil (windRingSeconds * fs) + windRingHeadroom;
    windL.prepare (windRing);
    windR.prepare (windRing);

    const double rateScale = fs / roomRate;
    const int combRing = (int) std::ceil (rateScale * combBases[numCombs - 1] * combRingStretch) + combRingHeadroom;
    for (int b = 0; b < numCombs; ++b)
    {
        combL[b].prepare (combRing);
        combR[b].prepare (combRing);
        combLength[b] = rateScale * combStretch * combBases[b];
    }
    for (int k = 0; k < numAllpasses; ++k)
    {
        allpassL[k].prepare (std::max (1, (int) std::lround (rateScale * allpassBases[k])));
        allpassR[k].prepare (std::max (1, (int) std::lround (rateScale * allpassBases[k] + rightSpread)));
    }
    rainHpCoeff = onePoleOf (rainHpHz, fs);
    rainKeyCoeff = onePoleOf (rainKeyHz, fs);
    rainNoiseCoeff = onePoleOf (rainNoiseHz, fs);

    clearSignalState();
    tickPosition = 0;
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
    {
        station.reset();
        station.stormNow = station.windNow = 0.0;
    }
    splitNow = target[split] >= 0.5 ? 1.0 : 0.0;
    windPhase = windOutL = windOutR = 0.0;
    for (int b = 0; b < numCombs; ++b)
    {
        combL[b].reset();
        combR[b].reset();
    }
    for (int k = 0; k < numAllpasses; ++k)
    {
        allpassL[k].reset();
        allpassR[k].reset();
    }
    roomLpL = roomLpR = 0.0;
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

    const double lowPressure = 1.0 - c[pressure];
    thresholdDb = thresholdTopDb - thresholdSpanDb * lowPressure;
    ratio = lowestRatio + ratioSpan * lowPressure;
    knee = kneeDb;
    makeup = 1.0 + makeupSpan * lowPressure;
    strikeAmount = strikeScale * c[strike] - strikeOffset;

    designLowShelf (lowShelf.coeffs, fs, lowShelfHz, (c[temp] - 0.5) * tiltSpanDb);
    designHighShelf (highShelf.coeffs, fs, highShelfHz, (0.5 - c[temp]) * tiltSpanDb);

    splitTarget = t[split] >= 0.5;

    for (int s = 0; s < SkerrinStation::numStations; ++s)
        stations[s].place (t[panOf[s]], t[depthOf[s]], c[humidity], fs);

    const double w = c[wind];
    windStep = twoPi * (slowestWindHz + windHzSpan * w) / fs;
    windDepth = leastWindDepth + windDepthSpan * w;
    windFeedback = windFeedbackSpan * w;
    windWet = leastWindWet + windWetSpan * w;

    const double h = c[humidity];
    roomWet = leastRoomWet + roomWetSpan * std::pow (h, roomWetCurve);
    combFeedback = roomFeedback;
    roomDampCoeff = onePoleOf (brightestRoomHz - roomDarkening * h, fs);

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

    flushQuietStates();
}

double SkerrinUnit::compressorGain (double level) noexcept
{
    follow (compEnv, level, compAttack, compRelease);
    const double over = 20.0 * std::log10 (compEnv + levelFloor) - thresholdDb;
    const double slope = 1.0 - 1.0 / ratio;
    double reduction = 0.0;
    if (over > knee / 2.0)
        reduction = over * slope;
    else if (over > -knee / 2.0)
        reduction = slope * (over + knee / 2.0) * (over + knee / 2.0) / (2.0 * knee);
    grDb = -reduction;
    return (reduction > 0.0 ? std::pow (10.0, -reduction / 20.0) : 1.0) * makeup;
}

double SkerrinUnit::strikeGain (double level) noexcept
{
    follow (trFast, level, trFastAttack, trFastRelease);
    follow (trSlow, level, trSlowAttack, trSlowRelease);
    const double tr = std::max (0.0, trFast - trSlow) / (trFast + strikeFloor);
    return std::clamp (1.0 + strikeAmount * tr * strikeDepth, 0.0, strikeLargestGain);
}

void SkerrinUnit::windStage (double sendL, double sendR, double& busL, double& busR) noexcept
{
    windPhase += windStep;
    if (windPhase > twoPi)
        windPhase -= twoPi;
    const double length = (windCentreSeconds + std::sin (windPhase) * windDepth) * sampleRate;
    windOutL = windL.read (length);
    windOutR = windR.read (length);
    windL.write (sendL + windOutL * windFeedback + antiDenormal);
    windR.write (sendR + windOutR * windFeedback + antiDenormal);
    busL += windOutL * windWet;
    busR += windOutR * windWet;
}

void SkerrinUnit::roomStage (double roomInput, double& busL, double& busR) noexcept
{
    const double x = roomInput * roomInputGain + antiDenormal;
    double left = 0.0, right = 0.0;
    for (int b = 0; b < numCombs; ++b)
    {
        left += combL[b].process (x, combLength[b], roomDamping, combFeedback);
        right += combR[b].process (x, combLength[b] + rightSpread, roomDamping, combFeedback);
    }
    for (int k = 0; k < numAllpasses; ++k)
    {
        left = allpassL[k].process (left);
        right = allpassR[k].process (right);
    }
    roomLpL += roomDampCoeff * (left - roomLpL);
    roomLpR += roomDampCoeff * (right - roomLpR);
    busL += roomLpL * roomWet;
    busR += roomLpR * roomWet;
}

void SkerrinUnit::rainStage (double& busL, double& busR) noexcept
{
    glideToward (rainAmount, rainTarget, followCoeff, settleDistance);
    const double u1 = rng.uniform(), u2 = rng.uniform();
    const double n1 = (2.0 * u2 - 1.0) * (u1 < dropChance ? dropLevel : drizzleLevel);
    rainHp2 += rainNoiseCoeff * (n1 - rainHp2);
    const double level = rainKey * rainAmount;
    const double rn = (n1 - rainHp2) * level;
    const double u3 = rng.uniform(), u4 = rng.uniform();
    const double n2 = (2.0 * u4 - 1.0) * (u3 < dropChance ? dropLevel : drizzleLevel);
    busL += rn;
    busR += rainRightShare * rn + n2 * level * rainRightNoise;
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
    const double lookahead = (double) lookaheadSamples;

    for (int i = 0; i < numSamples; ++i)
    {
        if (tickPosition == 0)
            controlTick (beatPosition + i * beatsPerSample);
        if (++tickPosition >= controlInterval)
            tickPosition = 0;

        double l = limited (inL[i]) + antiDenormal;
        double r = limited (inR[i]) + antiDenormal;
        dryL.write (l);
        dryR.write (r);
        const double dl = dryL.read (lookahead), dr = dryR.read (lookahead);

        const double pressureGain = compressorGain (std::max (std::abs (l), std::abs (r)));
        l *= pressureGain;
        r *= pressureGain;
        const double strikeFactor = strikeGain (std::max (std::abs (l), std::abs (r)));
        l *= strikeFactor;
        r *= strikeFactor;
        l = highShelf.process (lowShelf.process (l, 0), 0);
        r = highShelf.process (lowShelf.process (r, 1), 1);

        double gates[numDrums + 1];
        detector.run ((l + r) / 2.0, i, gates, nullptr);

        aheadL.write (l);
        aheadR.write (r);
        const double xl = aheadL.read (lookahead), xr = aheadR.read (lookahead);

        const double mono = (xl + xr) / 2.0;
        rainHp1 += rainHpCoeff * (mono - rainHp1);
        rainKey += rainKeyCoeff * (std::abs (mono - rainHp1) - rainKey);

        glideToward (splitNow, splitTarget ? 1.0 : 0.0, splitCoeff, settleDistance);
        const double gated = 1.0 - splitNow;

        double busL = 0.0, busR = 0.0, windSendL = 0.0, windSendR = 0.0, roomInput = 0.0;
        for (int s = 0; s < SkerrinStation::numStations; ++s)
        {
            auto& station = stations[s];
            glideToward (station.stormNow, station.stormTarget, followCoeff, settleDistance);
            glideToward (station.windNow, station.windTarget, followCoeff, settleDistance);
            double bl = xl, br = xr;
            if (splitNow > splitThreshold)
                station.splitBand (bl, br);
            const double il = xl * gates[s] * gated + bl * splitNow;
            const double ir = xr * gates[s] * gated + br * splitNow;
            double vl, vr;
            station.voice (il, ir, vl, vr);
            busL += vl;
            busR += vr;
            windSendL += vl * station.windNow;
            windSendR += vr * station.windNow;
            roomInput += (vl + vr) / 2.0 * station.roomSend;
        }
        busL += xl * gates[numDrums] * gated;
        busR += xr * gates[numDrums] * gated;

        windStage (windSendL, windSendR, busL, busR);
        roomStage (roomInput, busL, busR);
        rainStage (busL, busR);

        busL *= outputGain;
        busR *= outputGain;
        const double mixBefore = mixNow;
        glideToward (mixNow, mixTarget, followCoeff, settleDistance);
        if (mixNow != mixBefore)
        {
            mixDry = std::cos (mixNow * pi / 2.0);
            mixWet = std::sin (mixNow * pi / 2.0);
        }
        outL[i] = (float) ceiling (dl * mixDry + busL * mixWet);
        outR[i] = (float) ceiling (dr * mixDry + busR * mixWet);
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
    for (auto* s : { &lowShelf, &highShelf })
        for (int c = 0; c < 2; ++c)
        {
            flushQuiet (s->z1[c]);
            flushQuiet (s->z2[c]);
        }
    detector.flushQuietStates();
    for (auto& station : stations)
        station.flushQuietStates();
    for (auto* state : { &rainHp1, &rainKey, &roomLpL, &roomLpR, &compEnv, &trFast, &trSlow })
        flushQuiet (*state);
}

bool SkerrinUnit::stateIsFinite() const noexcept
{
    FiniteCheck check;
    check.add (compEnv).add (trFast).add (trSlow).add (lowShelf).add (highShelf);
    check.add (splitNow).add (windPhase).add (windOutL).add (windOutR).add (roomLpL).add (roomLpR);
    check.add (rainHp1).add (rainHp2).add (rainKey).add (rainAmount).add (mixNow);
    for (int b = 0; b < numCombs; ++b)
        check.add (combL[b].store).add (combR[b].store);
    bool finite = check.allFinite() && detector.stateIsFinite();
    for (const auto& station : stations)
        finite = finite && station.stateIsFinite();
    return finite;
}
