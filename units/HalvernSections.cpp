#include "HalvernSections.h"

#include "HalvernMath.h"

#include <algorithm>
#include <cmath>

namespace
{

// Tone.
constexpr double lowShelfHz = 90.0, lowMidHz = 350.0, highMidHz = 2500.0, topHz = 8000.0;
constexpr double midQ = 0.9;

// Grit.
constexpr double driveCurve = 18.0;       // gain 1 + 18 a^2
constexpr double driveMixSlope = 2.2;     // the curve is fully in at 45 % drive
constexpr double driveCompExponent = -0.7;
constexpr double lowestRate = 4000.0;
constexpr double fullRateShare = 0.98;    // rates this close to full rate hold nothing
constexpr double highestReducedRate = 48000.0;
constexpr double fewestBits = 1.0, mostBits = 24.0, bitsOff = 23.5;
constexpr double tubeNegativeShape = 0.72;
constexpr double samplerLimit = 1.5, samplerCubic = 6.75;
constexpr double dcBlockerPole = 0.995;

// Filter.
constexpr double butterworthDamping = 1.414;
constexpr double resonanceDampingSpan = 1.3;

// Squash.
constexpr double shortestAttackMs = 0.05, longestAttackMs = 100.0;
constexpr double shortestReleaseMs = 10.0, longestReleaseMs = 2000.0;
constexpr double kneeDb = 3.0; // half the knee's width
constexpr double makeupShare = 0.3;
constexpr double levelFloor = 1.0e-9;
constexpr double dbPerNeper = 8.6858896380650365530; // 20 / ln 10
constexpr double nepersPerDb = 0.11512925464970228420; // ln 10 / 20

// Hit.
constexpr double hitFastAttackMs = 0.5, hitFastReleaseMs = 30.0;
constexpr double hitSlowAttackMs = 15.0, hitSlowReleaseMs = 150.0;
constexpr double envelopeFloor = 0.002;
constexpr double attackLimit = 2.0, attackShare = 0.5;
constexpr double sustainShare = 0.8;
constexpr double lowestHitGain = 0.08, highestHitGain = 4.0;

// Room.
constexpr double combBases[HalvernRoom::numCombs] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr double allpassBases[HalvernRoom::numAllpasses] = { 556, 441, 341, 225 };
constexpr double largestRoomScale = 1.65; // ring room for the largest size (1.6) and the spread
constexpr int combRingHeadroom = 35;
constexpr double rightSpread = 23.0; // samples, at every rate
constexpr double smallestRoom = 0.4, roomSizeSpan = 1.2;
constexpr double wetExponent = 0.7, wetLevel = 0.8;
constexpr double leastDamp = 0.05, dampSpan = 0.9;
constexpr double shortestDecay = 0.05;
constexpr double largestCombFeedback = 0.985;
constexpr double longestPreDelayMs = 125.0;
constexpr double preDelayRingSeconds = 0.13;
constexpr int preDelayRingHeadroom = 4;
constexpr double shortestGateMs = 20.0;
constexpr double longestGateMs = 10000.0; // far beyond the control's 400 ms; keeps the count an int
constexpr double gateAttackSeconds = 0.001, gateReleaseSeconds = 0.008;
constexpr double roomInputGain = 0.015;
// A constant far below hearing (-360 dBFS) added to the comb input: with it the combs
// and allpasses settle on a tiny constant instead of decaying into subnormal numbers
// when the room is fed silence.
constexpr double roomBias = 1.0e-18;

double unitShare (double percent) noexcept { return std::clamp (percent / 100.0, 0.0, 1.0); }
// Halves round up: floor (x + 0.5).
double roundHalfUp (double x) noexcept { return std::floor (x + 0.5); }
} // namespace

//==============================================================================
void HalvernTone::design (double fs, double lowShelfDb, double lowMidDb, double highMidDb, double topDb) noexcept
{
    designLowShelf (bands[0].coeffs, fs, lowShelfHz, lowShelfDb);
    designPeak (bands[1].coeffs, fs, lowMidHz, lowMidDb, midQ);
    designPeak (bands[2].coeffs, fs, highMidHz, highMidDb, midQ);
    designHighShelf (bands[3].coeffs, fs, topHz, topDb);

    for (int b = 0; b < numBands; ++b)
    {
        const StereoBiquad& band = bands[b];
        const BiquadCoeffs& c = band.coeffs;
        const bool identity = c.b0 == 1.0 && c.b1 == c.a1 && c.b2 == c.a2;
        const bool atRest = band.z1[0] == 0.0 && band.z1[1] == 0.0 && band.z2[0] == 0.0 && band.z2[1] == 0.0;
        bandRuns[b] = ! (identity && atRest);
    }
}

void HalvernTone::process (double& left, double& right) noexcept
{
    for (int b = 0; b < numBands; ++b)
    {
        if (! bandRuns[b])
            continue;
        left = bands[b].process (left, 0);
        right = bands[b].process (right, 1);
    }
}

void HalvernTone::reset() noexcept
{
    for (auto& band : bands)
        band.reset();
}

//==============================================================================
void HalvernGrit::setup (double fs, double drivePercent, int newCharacter, double bits, double rateHz) noexcept
{
    const double a = unitShare (drivePercent);
    character = newCharacter;
    driveGain = 1.0 + driveCurve * a * a;
    driveMix = std::min (1.0, driveMixSlope * a);
    driveComp = std::pow (driveGain, driveCompExponent);

    rateStep = std::max (lowestRate, std::min (rateHz, fs)) / fs;
    // The control's full rate (48 kHz) holds nothing at any sample rate.
    doRate = rateHz < fullRateShare * std::min (fs, highestReducedRate);

    const double heldBits = std::clamp (bits, fewestBits, mostBits);
    quantSteps = std::exp2 (roundHalfUp (heldBits) - 1.0);
    doBits = heldBits < bitsOff;
}

double HalvernGrit::shape (double x) const noexcept
{
    const double xd = x * driveGain;
    double y;
    switch (character)
    {
        case tube: y = xd >= 0.0 ? halvernMath::tanh (xd) : halvernMath::tanh (tubeNegativeShape * xd) / tubeNegativeShape; break;
        case sampler:
        {
            const double v = std::clamp (xd, -samplerLimit, samplerLimit);
            y = v - v * v * v / samplerCubic;
            break;
        }
        case clip: y = std::clamp (xd, -1.0, 1.0); break;
        default: y = halvernMath::tanh (xd); break;
    }
    return x + (y * driveComp - x) * driveMix;
}

void HalvernGrit::process (double& left, double& right) noexcept
{
    if (doRate)
    {
        holdPhase += rateStep;
        if (holdPhase >= 1.0)
        {
            holdPhase -= 1.0;
            heldL = left;
            heldR = right;
        }
        left = heldL;
        right = heldR;
    }
    if (doBits)
    {
        left = std::floor (left * quantSteps + 0.5) / quantSteps;
        right = std::floor (right * quantSteps + 0.5) / quantSteps;
    }
    if (driveMix > 0.0)
    {
        left = shape (left);
        right = shape (right);
    }
    const double yL = left - lastInL + dcBlockerPole * lastOutL;
    const double yR = right - lastInR + dcBlockerPole * lastOutR;
    lastInL = left;
    lastInR = right;
    lastOutL = left = yL;
    lastOutR = right = yR;
}

void HalvernGrit::reset() noexcept
{
    holdPhase = heldL = heldR = 0.0;
    lastInL = lastOutL = lastInR = lastOutR = 0.0;
}

//==============================================================================
void HalvernFilter::setup (double fs, double lowpassHz, double highpassHz, double resonancePercent) noexcept
{
    const double k = butterworthDamping - resonanceDampingSpan * unitShare (resonancePercent);
    lowPassL.setup (fs, lowpassHz, k);
    lowPassR.setup (fs, lowpassHz, k);
    highPassL.setup (fs, highpassHz, butterworthDamping);
    highPassR.setup (fs, highpassHz, butterworthDamping);
}

void HalvernFilter::process (double& left, double& right) noexcept
{
    left = lowPassL.process (highPassL.process (left).high).low;
    right = lowPassR.process (highPassR.process (right).high).low;
}

void HalvernFilter::reset() noexcept
{
    lowPassL.reset();
    lowPassR.reset();
    highPassL.reset();
    highPassR.reset();
}

//==============================================================================
void HalvernSquash::setup (double fs, double thresholdDb, double ratio, double attackMs, double releaseMs) noexcept
{
    attackCoeff = 1.0 - std::exp (-1.0 / (fs * std::clamp (attackMs, shortestAttackMs, longestAttackMs) * 0.001));
    releaseCoeff = 1.0 - std::exp (-1.0 / (fs * std::clamp (releaseMs, shortestReleaseMs, longestReleaseMs) * 0.001));
    threshold = thresholdDb;
    slope = 1.0 - 1.0 / std::max (1.0, ratio);
    makeup = std::exp (-thresholdDb * slope * makeupShare * nepersPerDb);
}

void HalvernSquash::process (double& left, double& right) noexcept
{
    double gr = 0.0;
    if (slope > 0.0) // at ratio 1 nothing is ever reduced
    {
        const double level = std::max (std::abs (left), std::abs (right));
        const double over = dbPerNeper * std::log (level + levelFloor) - threshold;
        if (over > kneeDb)
            gr = over * slope;
        else if (over > -kneeDb)
            gr = slope * (over + kneeDb) * (over + kneeDb) / (4.0 * kneeDb);
    }
    grDb += (gr - grDb) * (gr > grDb ? attackCoeff : releaseCoeff);
    const double gain = (grDb != 0.0 ? std::exp (-grDb * nepersPerDb) : 1.0) * makeup;
    left *= gain;
    right *= gain;
}

//==============================================================================
void HalvernHit::prepare (double fs) noexcept
{
    fast.setTimes (fs, hitFastAttackMs, hitFastReleaseMs);
    slow.setTimes (fs, hitSlowAttackMs, hitSlowReleaseMs);
    fast.value = slow.value = 0.0;
}

void HalvernHit::setup (double transientPercent, double sustainPercent) noexcept
{
    transient = std::clamp (transientPercent / 100.0, -1.0, 1.0);
    sustain = std::clamp (sustainPercent / 100.0, -1.0, 1.0);
}

void HalvernHit::process (double& left, double& right, bool on) noexcept
{
    const double a = std::abs ((left + right) * 0.5);
    const double f = fast.process (a);
    const double s = slow.process (a);
    if (! on || (transient == 0.0 && sustain == 0.0)) // neutral: the gain is exactly 1
        return;
    const double att = std::clamp ((f - s) / (s + envelopeFloor), 0.0, attackLimit) * attackShare;
    const double sus = std::clamp ((s - f) / (s + envelopeFloor), 0.0, 1.0);
    const double g = std::clamp ((1.0 + transient * att) * (1.0 + sustain * sus * sustainShare), lowestHitGain, highestHitGain);
    left *= g;
    right *= g;
}

//==============================================================================
void HalvernRoom::prepare (double fs, double rateScale)
{
    const int combRing = (int) std::ceil (rateScale * combBases[numCombs - 1] * largestRoomScale) + combRingHeadroom;
    for (int b = 0; b < numCombs; ++b)
    {
        combsL[b].prepare (combRing);
        combsR[b].prepare (combRing);
    }
    for (int a = 0; a < numAllpasses; ++a)
    {
        allpassesL[a].prepare (std::max (1, (int) roundHalfUp (rateScale * allpassBases[a])));
        allpassesR[a].prepare (std::max (1, (int) roundHalfUp (rateScale * allpassBases[a] + rightSpread)));
    }
    preDelay.prepare ((int) std::ceil (preDelayRingSeconds * fs) + preDelayRingHeadroom);
    gateAttack = 1.0 - std::exp (-1.0 / (gateAttackSeconds * fs));
    gateRelease = 1.0 - std::exp (-1.0 / (gateReleaseSeconds * fs));
    reset();
}

void HalvernRoom::setup (double fs, double rateScale, double sizePercent, double decaySeconds, double gateMs,
                         double preDelayMs, double dampingPercent) noexcept
{
    const double s = unitShare (sizePercent);
    const double roomScale = (smallestRoom + roomSizeSpan * s) * rateScale;
    wet = std::pow (s, wetExponent) * wetLevel;
    damp = leastDamp + dampSpan * unitShare (dampingPercent);
    const double decay = std::max (decaySeconds, shortestDecay);
    for (int b = 0; b < numCombs; ++b)
    {
        combLength[b] = combBases[b] * roomScale;
        combFeedback[b] = std::clamp (std::pow (10.0, -3.0 * combLength[b] / (fs * decay)), 0.0, largestCombFeedback);
        combTapL[b] = combsL[b].ring.tapOf (combLength[b]);
        combTapR[b] = combsR[b].ring.tapOf (combLength[b] + rightSpread);
    }
    preDelayLength = std::clamp (preDelayMs, 0.0, longestPreDelayMs) * 0.001 * fs;
    preDelayTap = preDelay.tapOf (preDelayLength);
    gateSamples = gateMs >= shortestGateMs ? (int32_t) roundHalfUp (std::min (gateMs, longestGateMs) * 0.001 * fs) : 0;
}

void HalvernRoom::process (double& left, double& right, bool hit) noexcept
{
    if (gateSamples > 0)
    {
        if (hit)
            gateHold = gateSamples;
        if (gateHold > 0)
        {
            --gateHold;
            gateEnv += (1.0 - gateEnv) * gateAttack;
        }
        else
            gateEnv -= gateEnv * gateRelease;
    }
    else
        gateEnv = 1.0;

    double m = (left + right) * 0.5 * roomInputGain;
    preDelay.write (m);
    if (preDelayLength > 1.0)
        m = preDelay.read (preDelayTap);
    m += roomBias;

    double sumL = 0.0, sumR = 0.0;
    for (int b = 0; b < numCombs; ++b)
    {
        sumL += combsL[b].process (m, combTapL[b], damp, combFeedback[b]);
        sumR += combsR[b].process (m, combTapR[b], damp, combFeedback[b]);
    }
    for (int a = 0; a < numAllpasses; ++a)
    {
        sumL = allpassesL[a].process (sumL);
        sumR = allpassesR[a].process (sumR);
    }
    const double gain = wet * gateEnv;
    left += sumL * gain;
    right += sumR * gain;
}

void HalvernRoom::reset() noexcept
{
    for (int b = 0; b < numCombs; ++b)
    {
        combsL[b].reset();
        combsR[b].reset();
    }
    for (int a = 0; a < numAllpasses; ++a)
    {
        allpassesL[a].reset();
        allpassesR[a].reset();
    }
    preDelay.reset();
    gateHold = 0;
    gateEnv = 1.0;
}
