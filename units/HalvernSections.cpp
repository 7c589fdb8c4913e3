/*
 * Six effects work in place on runs of stereo samples: a four-band equaliser, a rate, bit and
 * drive distortion, a high-pass and low-pass pair, a compressor, a transient shaper and a reverb.
 * Each turns control values into coefficients in its setup or design method, and its run method
 * then applies them and carries state from one run to the next. State is copied into locals for
 * the loop and written back at the end, so a run cut into shorter runs continues where the last
 * one stopped. The reverb also needs prepare before setup, since its rings are sized there and its
 * taps are taken from those rings.
 */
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
// 1 / 2.2 is about 0.455, hence the 45 %.
constexpr double driveMixSlope = 2.2;     // the curve is fully in at 45 % drive
constexpr double driveCompExponent = -0.7;
constexpr double lowestRate = 4000.0;
constexpr double fullRateShare = 0.98;    // rates this close to full rate hold nothing
constexpr double highestReducedRate = 48000.0;
constexpr double fewestBits = 1.0, mostBits = 24.0, bitsOff = 23.5;
constexpr double tubeNegativeShape = 0.72;
// The two numbers belong together: 6.75 is 3 * 1.5 * 1.5, so v - v^3 / 6.75 reaches exactly 1 at v
// = 1.5 with slope 0 and meets the clamp without a corner. Changing one means recomputing the
// other.
constexpr double samplerLimit = 1.5, samplerCubic = 6.75;
// The pole is fixed per sample, so the corner moves with the sample rate: about 38 Hz at 48 kHz
// and 76 Hz at 96 kHz.
constexpr double dcBlockerPole = 0.995;

// Filter.
constexpr double butterworthDamping = 1.414;
constexpr double resonanceDampingSpan = 1.3;

// Squash.
constexpr double shortestAttackMs = 0.05, longestAttackMs = 100.0;
constexpr double shortestReleaseMs = 10.0, longestReleaseMs = 2000.0;
constexpr double kneeDb = 3.0; // half the knee's width
constexpr double makeupShare = 0.3;
// Keeps the logarithm finite when both channels are 0.
constexpr double levelFloor = 1.0e-9;
constexpr double kneeMargin = 1.0 - 1.0e-9;
constexpr double dbPerNeper = 8.6858896380650365530; // 20 / ln 10
constexpr double nepersPerDb = 0.11512925464970228420; // ln 10 / 20

// Hit.
constexpr double hitFastAttackMs = 0.5, hitFastReleaseMs = 30.0;
constexpr double hitSlowAttackMs = 15.0, hitSlowReleaseMs = 150.0;
// Keeps the divisions defined in silence and holds the ratios down when the envelopes are of this
// size or smaller.
constexpr double envelopeFloor = 0.002;
constexpr double attackLimit = 2.0, attackShare = 0.5;
constexpr double sustainShare = 0.8;
constexpr double lowestHitGain = 0.08, highestHitGain = 4.0;

// Room.
constexpr double combBases[HalvernRoom::numCombs] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr double allpassBases[HalvernRoom::numAllpasses] = { 556, 441, 341, 225 };
// The longest right tap is 1617 * 1.6 + 23 = 2610.2 samples at rate scale 1, and the ring is ceil
// (1617 * 1.65) + 35 = 2704. Raising the room size or the spread needs this margin checked again.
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

StereoPair floorOf (StereoPair x) noexcept { return StereoPair { std::floor (x[0]), std::floor (x[1]) }; }
// std::clamp on each lane.
StereoPair clampOf (StereoPair x, double lo, double hi) noexcept
{
    const StereoPair low = { lo, lo }, high = { hi, hi };
    return x < low ? low : (high < x ? high : x);
}

// A section of coefficients run on both channels over a run, as StereoBiquad::process
// runs each channel (the same operations, lane by lane).
void runBiquad (StereoBiquad& s, StereoPair* x, int n) noexcept
{
    const double b0 = s.coeffs.b0, b1 = s.coeffs.b1, b2 = s.coeffs.b2, a1 = s.coeffs.a1, a2 = s.coeffs.a2;
    StereoPair z1 = { s.z1[0], s.z1[1] }, z2 = { s.z2[0], s.z2[1] };
    for (int k = 0; k < n; ++k)
    {
        const StereoPair in = x[k];
        const StereoPair y = b0 * in + z1;
        // z1 takes the z2 of the previous sample, so it must be updated before z2 is overwritten.
        z1 = b1 * in - a1 * y + z2;
        z2 = b2 * in - a2 * y;
        x[k] = y;
    }
    s.z1[0] = z1[0];
    s.z1[1] = z1[1];
    s.z2[0] = z2[0];
    s.z2[1] = z2[1];
}

// Two SvfFilters of one setup (left and right) as one pair of states.
struct PairSvf
{
    // These are copies: what step changes reaches the filters only through storeInto.
    StereoPair ic1, ic2;
    double k, a1, a2, a3;

    // The coefficients come from the left filter alone, so both filters must have been set up with
    // the same values.
    PairSvf (const SvfFilter& left, const SvfFilter& right) noexcept
        : ic1 { left.ic1, right.ic1 }, ic2 { left.ic2, right.ic2 }, k (left.k), a1 (left.a1), a2 (left.a2), a3 (left.a3)
    {
    }

    // SvfFilter::process, lane by lane: the band and low outputs, and the high one.
    void step (StereoPair x, StereoPair& band, StereoPair& low) noexcept
    {
        const StereoPair t = x - ic2;
        band = a1 * ic1 + a2 * t;
        // Both outputs use the integrator states from before this sample, so ic1 and ic2 are
        // updated only after band and low are known.
        low = ic2 + a2 * ic1 + a3 * t;
        ic1 = 2.0 * band - ic1;
        ic2 = 2.0 * low - ic2;
    }

    // Needs the same x that was given to step, with the band and low it returned.
    StereoPair high (StereoPair x, StereoPair band, StereoPair low) const noexcept { return x - k * band - low; }

    void storeInto (SvfFilter& left, SvfFilter& right) const noexcept
    {
        left.ic1 = ic1[0];
        left.ic2 = ic2[0];
        right.ic1 = ic1[1];
        right.ic2 = ic2[1];
    }
};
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
        // With these coefficients and empty states, y equals the input and both new states come
        // out as exactly 0, so leaving the band out changes no sample.
        const bool identity = c.b0 == 1.0 && c.b1 == c.a1 && c.b2 == c.a2;
        // A band just brought back to identity may still hold a tail in its states. It goes on
        // running so that the tail decays instead of being cut off, until a later design finds the
        // states at exactly 0.
        const bool atRest = band.z1[0] == 0.0 && band.z1[1] == 0.0 && band.z2[0] == 0.0 && band.z2[1] == 0.0;
        bandRuns[b] = ! (identity && atRest);
    }
}

void HalvernTone::run (StereoPair* x, int n) noexcept
{
    for (int b = 0; b < numBands; ++b)
        if (bandRuns[b])
            runBiquad (bands[b], x, n);
}

// Clears the states only; coefficients and bandRuns stay. A band still marked to run with identity
// coefficients then just passes its input.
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
    // At 50 % drive the gain is 1 + 18 * 0.25 = 5.5, the mix is held at 1 and the level
    // compensation is 5.5^-0.7, about 0.30. At 20 % they are 1.72, 0.44 and about 0.68.
    driveGain = 1.0 + driveCurve * a * a;
    driveMix = std::min (1.0, driveMixSlope * a);
    driveComp = std::pow (driveGain, driveCompExponent);

    // The share of a held sample that passes per input sample: 12 kHz at 48 kHz gives 0.25, a new
    // value every fourth sample. Limiting the rate to fs keeps the step at 1 or less for any fs of
    // 4 kHz or more, which is why run subtracts 1 only once.
    rateStep = std::max (lowestRate, std::min (rateHz, fs)) / fs;
    // The control's full rate (48 kHz) holds nothing at any sample rate.
    doRate = rateHz < fullRateShare * std::min (fs, highestReducedRate);

    const double heldBits = std::clamp (bits, fewestBits, mostBits);
    // Steps per unit of amplitude, one bit being the sign: 8 bits give 2^7 = 128, and 1 bit gives
    // 1. Fractional settings round to whole bits first, so 7.5 also counts as 8.
    quantSteps = std::exp2 (roundHalfUp (heldBits) - 1.0);
    doBits = heldBits < bitsOff;
}

// The curve is a template argument, so the choice is made when compiling and the loop in shapeRun
// holds no branch on it.
template <int curve>
StereoPair HalvernGrit::shaped (StereoPair x) const noexcept
{
    const StereoPair xd = x * driveGain;
    StereoPair y;
    if constexpr (curve == tube)
    {
        // tanh (xd) above 0, tanh (0.72 xd) / 0.72 below: one tanh of the lane's own argument.
        const StereoPair t = halvernMath::tanh (xd >= 0.0 ? xd : tubeNegativeShape * xd);
        // Dividing by 0.72 gives the lower half slope 1 at 0, like the upper half, so the two join
        // smoothly. The limits differ, +1 above and about -1.39 below, and this lopsidedness
        // produces an offset that the DC blocker in run takes out.
        y = xd >= 0.0 ? t : t / tubeNegativeShape;
    }
    else if constexpr (curve == sampler)
    {
        const StereoPair v = clampOf (xd, -samplerLimit, samplerLimit);
        y = v - v * v * v / samplerCubic;
    }
    else if constexpr (curve == clip)
        y = clampOf (xd, -1.0, 1.0);
    else
        y = halvernMath::tanh (xd);
    // Crossfades from the dry sample to the level-compensated curve; at driveMix 1 only the curve
    // is left.
    return x + (y * driveComp - x) * driveMix;
}

template <int curve>
void HalvernGrit::shapeRun (StereoPair* x, int n) const noexcept
{
    for (int k = 0; k < n; ++k)
        x[k] = shaped<curve> (x[k]);
}

// Three passes over the run, each as the per-sample steps take it: the hold and the
// quantiser, the drive curve (each sample apart from the others, so they overlap), the
// DC blocker.
void HalvernGrit::run (StereoPair* x, int n) noexcept
{
    if (doRate || doBits)
    {
        // Until the phase first reaches 1 the output is the value held from before, which is 0
        // after a reset.
        StereoPair held = { heldL, heldR };
        double phase = holdPhase;
        for (int k = 0; k < n; ++k)
        {
            StereoPair v = x[k];
            if (doRate)
            {
                phase += rateStep;
                if (phase >= 1.0)
                {
                    // The remainder is kept, so rates that don't divide fs come out right on
                    // average: 20 kHz at 48 kHz adds 0.4167 per sample and takes new values after
                    // 3, 2 and 3 samples.
                    phase -= 1.0;
                    held = v;
                }
                v = held;
            }
            if (doBits)
                v = floorOf (v * quantSteps + 0.5) / quantSteps;
            x[k] = v;
        }
        holdPhase = phase;
        heldL = held[0];
        heldR = held[1];
    }

    // At mix 0 the crossfade would return x unchanged, so the costly curve is left out.
    if (driveMix > 0.0)
    {
        switch (character)
        {
            case tube: shapeRun<tube> (x, n); break;
            case sampler: shapeRun<sampler> (x, n); break;
            case clip: shapeRun<clip> (x, n); break;
            // Any other character value also ends up here.
            default: shapeRun<tape> (x, n); break;
        }
    }

    // Runs even when drive, hold and quantiser are all off, so this stage removes the lowest
    // frequencies at every setting.
    StereoPair lastIn = { lastInL, lastInR }, lastOut = { lastOutL, lastOutR };
    for (int k = 0; k < n; ++k)
    {
        const StereoPair y = x[k] - lastIn + dcBlockerPole * lastOut;
        // x[k] is still the input here; it must be remembered before the output replaces it.
        lastIn = x[k];
        lastOut = y;
        x[k] = y;
    }
    lastInL = lastIn[0];
    lastInR = lastIn[1];
    lastOutL = lastOut[0];
    lastOutR = lastOut[1];
}

void HalvernGrit::reset() noexcept
{
    holdPhase = heldL = heldR = 0.0;
    lastInL = lastOutL = lastInR = lastOutR = 0.0;
}

//==============================================================================
void HalvernFilter::setup (double fs, double lowpassHz, double highpassHz, double resonancePercent) noexcept
{
    // The damping is 1 / Q: 1.414 at 0 % (Q about 0.71) down to 0.114 at 100 % (Q about 8.8). It
    // stays above 0, where the filter would ring without end. The high-pass keeps the plain
    // damping whatever the resonance.
    const double k = butterworthDamping - resonanceDampingSpan * unitShare (resonancePercent);
    lowPassL.setup (fs, lowpassHz, k);
    lowPassR.setup (fs, lowpassHz, k);
    highPassL.setup (fs, highpassHz, butterworthDamping);
    highPassR.setup (fs, highpassHz, butterworthDamping);
}

void HalvernFilter::run (StereoPair* x, int n) noexcept
{
    PairSvf high (highPassL, highPassR), low (lowPassL, lowPassR);
    for (int k = 0; k < n; ++k)
    {
        StereoPair band, lowOut;
        high.step (x[k], band, lowOut);
        const StereoPair h = high.high (x[k], band, lowOut);
        // The low-pass is fed the high-pass output; band and lowOut are reused because the
        // high-pass no longer needs them.
        low.step (h, band, lowOut);
        x[k] = lowOut;
    }
    high.storeInto (highPassL, highPassR);
    low.storeInto (lowPassL, lowPassR);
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
    // The share of the remaining distance covered per sample, so that about 63 % is covered in the
    // given time. 10 ms at 48 kHz is 480 samples and a coefficient of about 0.0021.
    attackCoeff = 1.0 - std::exp (-1.0 / (fs * std::clamp (attackMs, shortestAttackMs, longestAttackMs) * 0.001));
    releaseCoeff = 1.0 - std::exp (-1.0 / (fs * std::clamp (releaseMs, shortestReleaseMs, longestReleaseMs) * 0.001));
    threshold = thresholdDb;
    // dB of reduction per dB above the threshold: 0.75 at 4:1. Ratios below 1 count as 1, which
    // gives slope 0 and a make-up of 1.
    slope = 1.0 - 1.0 / std::max (1.0, ratio);
    // Gives back 30 % of the reduction a 0 dB level would get: threshold -20 dB at 4:1 gives 20 *
    // 0.75 * 0.3 = 4.5 dB, a gain of about 1.68.
    makeup = std::exp (-thresholdDb * slope * makeupShare * nepersPerDb);
    // A little below the level where the knee starts (far more than the logarithm's
    // rounding): a level at or below it gives no reduction whichever way it is worked out.
    kneeLevel = std::exp ((thresholdDb - kneeDb) / dbPerNeper) * kneeMargin;
}

void HalvernSquash::run (StereoPair* x, int n) noexcept
{
    // At ratio 1 with nothing reduced every gain is exactly the make-up, and a make-up of
    // 1 leaves the run as it is.
    if (slope == 0.0 && grDb == 0.0 && makeup == 1.0)
    {
        grDb = 0.0;
        return;
    }
    // The smoothed reduction in dB, positive for quieter.
    double reduction = grDb;
    for (int k = 0; k < n; ++k)
    {
        double gr = 0.0;
        // The louder channel sets one gain for both, so the stereo image doesn't shift as the
        // level is reduced.
        const double level = std::max (std::abs (x[k][0]), std::abs (x[k][1]));
        // Comparing plain levels first spares the logarithm for samples below the knee.
        if (slope > 0.0 && level + levelFloor > kneeLevel) // at ratio 1 nothing is ever reduced
        {
            const double over = dbPerNeper * std::log (level + levelFloor) - threshold;
            // Above the knee, 10 dB over at 4:1 asks for 7.5 dB of reduction. Inside it the
            // parabola starts at 0 with 3 dB under and reaches 3 * slope at 3 dB over, the value
            // of the straight line, so there is no jump. Right at the threshold 4:1 gives 0.5625
            // dB.
            if (over > kneeDb)
                gr = over * slope;
            else if (over > -kneeDb)
                gr = slope * (over + kneeDb) * (over + kneeDb) / (4.0 * kneeDb);
        }
        // The smoothing works on dB: the attack time applies while more reduction is asked for,
        // the release time otherwise.
        reduction += (gr - reduction) * (gr > reduction ? attackCoeff : releaseCoeff);
        const double gain = (reduction != 0.0 ? std::exp (-reduction * nepersPerDb) : 1.0) * makeup;
        x[k] *= gain;
    }
    grDb = reduction;
}

// Takes n steps of the release as run would for samples below the knee, without touching any
// audio, so the reduction has faded by the right amount when run is next used.
void HalvernSquash::letGo (int n) noexcept
{
    for (int k = 0; k < n; ++k)
        grDb -= grDb * releaseCoeff;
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

void HalvernHit::run (StereoPair* x, int n, bool on) noexcept
{
    // The followers also run when the stage is off or neutral, so switching it on starts from the
    // current envelopes and not from stale ones.
    Env f = fast, s = slow;
    const bool shapes = on && (transient != 0.0 || sustain != 0.0); // neutral: the gain is exactly 1
    for (int k = 0; k < n; ++k)
    {
        const double a = std::abs ((x[k][0] + x[k][1]) * 0.5);
        const double fv = f.process (a);
        const double sv = s.process (a);
        if (! shapes)
            continue;
        // While the fast follower leads, the sound is rising. With fast 0.3 and slow 0.1 the ratio
        // is 0.2 / 0.102 = 1.96, halved to 0.98, so transient 1 gives a gain of about 1.98.
        const double att = std::clamp ((fv - sv) / (sv + envelopeFloor), 0.0, attackLimit) * attackShare;
        // The opposite sign of the same difference, so att and sus are never above 0 on the same
        // sample.
        const double sus = std::clamp ((sv - fv) / (sv + envelopeFloor), 0.0, 1.0);
        // The lower limit matters at transient -1 with att at 1: the product would be 0 and is
        // held at 0.08.
        const double g = std::clamp ((1.0 + transient * att) * (1.0 + sustain * sus * sustainShare), lowestHitGain, highestHitGain);
        x[k] *= g;
    }
    fast = f;
    slow = s;
}

//==============================================================================
void HalvernRoom::prepare (double fs, double rateScale)
{
    // Sized from the longest comb and used for each of them: runCombs takes the ring size and
    // write position of the first left comb for the whole set, so equal lengths are a must.
    const int combRing = (int) std::ceil (rateScale * combBases[numCombs - 1] * largestRoomScale) + combRingHeadroom;
    for (int b = 0; b < numCombs; ++b)
    {
        combsL[b].prepare (combRing);
        combsR[b].prepare (combRing);
    }
    for (int a = 0; a < numAllpasses; ++a)
    {
        // At least 1, because the allpass loop in run reads its ring before checking the index.
        // These lengths follow the sample rate but not the room size.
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
    // At size 0 the wet level is 0 and the room is silent, though its combs keep running. At 50 %
    // the room scale is 1.0 (times rateScale) and the level about 0.49; at 100 % they are 1.6 and
    // 0.8.
    wet = std::pow (s, wetExponent) * wetLevel;
    damp = leastDamp + dampSpan * unitShare (dampingPercent);
    const double decay = std::max (decaySeconds, shortestDecay);
    for (int b = 0; b < numCombs; ++b)
    {
        combLength[b] = combBases[b] * roomScale;
        // The loop gain that loses 60 dB over the decay time: 1116 samples at 44.1 kHz and 1 s
        // give 10^-0.0759, about 0.84 per round. The upper limit keeps long decays below 1, where
        // the loop would not die away. The right comb shares the value despite its 23 extra
        // samples.
        combFeedback[b] = std::clamp (std::pow (10.0, -3.0 * combLength[b] / (fs * decay)), 0.0, largestCombFeedback);
        combTapL[b] = combsL[b].ring.tapOf (combLength[b]);
        combTapR[b] = combsR[b].ring.tapOf (combLength[b] + rightSpread);
    }
    preDelayLength = std::clamp (preDelayMs, 0.0, longestPreDelayMs) * 0.001 * fs;
    preDelayTap = preDelay.tapOf (preDelayLength);
    // In samples: 200 ms at 48 kHz is 9600. Below 20 ms the count is 0, which run takes as no
    // gate.
    gateSamples = gateMs >= shortestGateMs ? (int32_t) roundHalfUp (std::min (gateMs, longestGateMs) * 0.001 * fs) : 0;
}

// The combs in groups of four, left beside right, over a run: each comb step as
// Comb::process takes it (read at the tap, damp the loop, write input + store x
// feedback). All the combs share one ring length and write position (they are sized,
// cleared and stepped together), so a group steps through stretches where no read or
// write wraps round its ring; each sample's sums still add the combs in their order.
void HalvernRoom::runCombs (const double* input, StereoPair* sum, int n) noexcept
{
    constexpr int group = 4;
    const int size = combsL[0].ring.size;
    const int write = combsL[0].ring.writeIndex;
    const double keep = damp, pass = 1.0 - damp;
    // Cleared here because each group adds its combs to what the earlier groups left.
    for (int k = 0; k < n; ++k)
        sum[k] = StereoPair { 0.0, 0.0 };

    for (int first = 0; first < numCombs; first += group)
    {
        double* dataL[group];
        double* dataR[group];
        int readL[group], readR[group];
        StereoPair weight[group], store[group], feedback[group];
        for (int g = 0; g < group; ++g)
        {
            const int b = first + g;
            dataL[g] = combsL[b].ring.data.data();
            dataR[g] = combsR[b].ring.data.data();
            readL[g] = write - combTapL[b].back;
            readR[g] = write - combTapR[b].back;
            if (readL[g] < 0)
                readL[g] += size;
            if (readR[g] < 0)
                readR[g] += size;
            weight[g] = StereoPair { combTapL[b].fraction, combTapR[b].fraction };
            store[g] = StereoPair { combsL[b].store, combsR[b].store };
            feedback[g] = StereoPair { combFeedback[b], combFeedback[b] };
        }

        // One sample of comb g on both channels: the output is interpolated between two
        // neighbouring ring values, and both are read before the write. The damping weights pass
        // and keep add up to 1, so the low-pass in the loop doesn't raise its gain above the
        // feedback.
        auto step = [&] (int g, int rl, int nextL, int rr, int nextR, int w, double x) noexcept {
            const StereoPair older = { dataL[g][rl], dataR[g][rr] };
            const StereoPair newer = { dataL[g][nextL], dataR[g][nextR] };
            const StereoPair out = older + (newer - older) * weight[g];
            store[g] = out * pass + store[g] * keep;
            const StereoPair written = x + store[g] * feedback[g];
            dataL[g][w] = written[0];
            dataR[g][w] = written[1];
            return out;
        };

        int w = write;
        for (int i = 0; i < n;)
        {
            // The length for which no index wraps. A read needs its own place and the next one,
            // hence size - 1: with size 2704 and a read at 2700 the stretch is at most 3, reading
            // up to 2703. The read then stands at 2703 and the next sample goes the long way,
            // pairing 2703 with 0.
            int stretch = std::min (n - i, size - w);
            for (int g = 0; g < group; ++g)
                stretch = std::min ({ stretch, size - 1 - readL[g], size - 1 - readR[g] });
            if (stretch == 0)
            {
                // A read straddles the ring's end: one sample the long way.
                StereoPair total = sum[i];
                for (int g = 0; g < group; ++g)
                {
                    const int nextL = readL[g] + 1 < size ? readL[g] + 1 : 0;
                    const int nextR = readR[g] + 1 < size ? readR[g] + 1 : 0;
                    total += step (g, readL[g], nextL, readR[g], nextR, w, input[i]);
                    readL[g] = nextL;
                    readR[g] = nextR;
                }
                sum[i] = total;
                w = w + 1 < size ? w + 1 : 0;
                ++i;
                continue;
            }
            for (int k = 0; k < stretch; ++k)
            {
                StereoPair total = sum[i + k];
                for (int g = 0; g < group; ++g)
                    total += step (g, readL[g] + k, readL[g] + k + 1, readR[g] + k, readR[g] + k + 1, w + k, input[i + k]);
                sum[i + k] = total;
            }
            for (int g = 0; g < group; ++g)
            {
                readL[g] += stretch;
                readR[g] += stretch;
            }
            i += stretch;
            w += stretch;
            // Only the write position can reach the end here; the reads stop at size - 1 at the
            // latest.
            if (w == size)
                w = 0;
        }

        for (int g = 0; g < group; ++g)
        {
            combsL[first + g].store = store[g][0];
            combsR[first + g].store = store[g][1];
        }
    }

    // Set once after the last group, since each group starts from the same write position.
    const int end = (write + n) % size;
    for (int b = 0; b < numCombs; ++b)
        combsL[b].ring.writeIndex = combsR[b].ring.writeIndex = end;
}

void HalvernRoom::run (StereoPair* x, const bool* hits, int n) noexcept
{
    // Fixed buffers on the stack: n must not exceed maxRun.
    double input[maxRun], gain[maxRun];
    for (int k = 0; k < n; ++k)
    {
        if (gateSamples > 0)
        {
            if (hits[k])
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
        // The gate scales the reverb's output and not its input, so the tail goes on inside the
        // combs while closed and is heard again at the next hit.
        gain[k] = wet * gateEnv;

        double m = (x[k][0] + x[k][1]) * 0.5 * roomInputGain;
        // Written even when the delay is bypassed, so the ring already holds recent input when the
        // pre-delay is turned up. Delays of one sample or less use the direct input.
        preDelay.write (m);
        if (preDelayLength > 1.0)
            m = preDelay.read (preDelayTap);
        input[k] = m + roomBias;
    }

    StereoPair sum[maxRun];
    runCombs (input, sum, n);

    // The allpasses, left beside right, as Allpass::process steps each.
    for (int a = 0; a < numAllpasses; ++a)
    {
        double* const ringL = allpassesL[a].ring.data();
        double* const ringR = allpassesR[a].ring.data();
        const int sizeL = (int) allpassesL[a].ring.size(), sizeR = (int) allpassesR[a].ring.size();
        int indexL = allpassesL[a].index, indexR = allpassesR[a].index;
        for (int k = 0; k < n; ++k)
        {
            const StereoPair b = { ringL[indexL], ringR[indexR] };
            // Uses sum[k] as the input, so it must come before sum[k] is replaced by the output
            // below.
            const StereoPair written = sum[k] + 0.5 * b;
            ringL[indexL] = written[0];
            ringR[indexR] = written[1];
            // Left and right wrap separately, as their rings differ in length by the spread.
            if (++indexL >= sizeL)
                indexL = 0;
            if (++indexR >= sizeR)
                indexR = 0;
            sum[k] = b - sum[k];
        }
        allpassesL[a].index = indexL;
        allpassesR[a].index = indexR;
    }

    for (int k = 0; k < n; ++k)
        x[k] += sum[k] * gain[k];
}

// Empties the rings and opens the gate; taps, feedbacks and levels from setup stay valid.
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
