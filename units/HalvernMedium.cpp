/*
 * Makes a stereo signal sound as if played from a worn record, tape, disc or lossy file. Each
 * sample goes into two rings and is read back at a fractional tap, which may wander or jump; that
 * delayed pair is filtered, coloured according to the mode and blended with itself by the amount.
 * The MP3 mode can also be worked a run at a time, either in stages or sample by sample, on the
 * same phases, filters and noise state as the single-sample path. prepare sizes the rings and
 * builds the notch table, and setup must follow it because its filters are designed for the stored
 * sample rate.
 */
#include "HalvernMedium.h"

#include "HalvernMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.28318530717958647692;

// The rings have to hold the base delay plus the farthest outward swing of the tap, 3.5 ms for
// vinyl. At 44100 Hz the length asked for is ceil (705.6) + 4 = 710 samples.
constexpr double ringSeconds = 0.016;
constexpr int ringHeadroom = 4;
constexpr double silentAmount = 0.0005; // at or below it the medium is a pure delay

// Filter corners at bandwidth 0 and how far they move by bandwidth 1. Acetate at 0.5 gets a
// low-pass at 2600 + 2700 = 5300 Hz and a high-pass at 140 - 30 = 110 Hz; the negative high-pass
// spans widen the band downwards.
struct Corners
{
    double lowPassBase, lowPassSpan, highPassBase, highPassSpan; // Hz, the spans scaled by the bandwidth
};

// Looked up directly by mode, so the rows must keep the order of the mode numbers.
constexpr Corners corners[HalvernMedium::numModes] = {
    { 2600.0, 5400.0, 140.0, -60.0 }, // acetate
    { 5000.0, 11000.0, 34.0, -12.0 }, // vinyl
    { 7000.0, 9000.0, 20.0, 0.0 },    // cassette
    { 14000.0, 6000.0, 20.0, 0.0 },   // compact disc
    { 9000.0, 8000.0, 20.0, 0.0 },    // mp3
    { 16000.0, 4000.0, 20.0, 0.0 },   // stream
};
// The SVF's k is 1/Q, so this is a Q of about 0.707, the flattest pass band without a resonant
// peak.
constexpr double butterworthDamping = 1.414;

// Tap movement, depths in seconds.
constexpr double vinylWowHz = 0.55, vinylWowDepth = 0.0035;
constexpr double cassetteWowHz = 1.0, cassetteWowDepth = 0.0028, cassetteFlutterHz = 8.5, cassetteFlutterDepth = 0.0006;
constexpr double acetateWowHz = 0.8, acetateWowDepth = 0.0022;
// Chances are per sample, so events per second scale with the sample rate: with age and noise at
// 1, this one gives 0.00004 * 48000 = 1.92 skips a second on average at 48 kHz, not counting the
// time spent inside a skip.
constexpr double skipChance = 0.00004;
constexpr double skipSeconds = 0.02, shortestSkipSeconds = 0.006, skipReachSeconds = 0.004;

constexpr double noiseSmoothing = 0.35;

// Acetate: a mono tube radio.
constexpr double acetateDriveSpan = 5.0, acetateNegativeShape = 0.68, acetateNormExponent = -0.6;
constexpr double humHz = 60.0, humSecondHarmonic = 0.3, humLevel = 0.006;
constexpr double acetateCrackleChance = 0.0004, acetateCrackleBase = 0.06, acetateCrackleSpan = 0.2;
constexpr double acetateCrackleDecay = 0.86, acetateHiss = 0.008;

// Vinyl.
constexpr double vinylCrackleChance = 0.0011, vinylCrackleBase = 0.03, vinylCrackleSpan = 0.16;
constexpr double vinylCrackleDecay = 0.82, rumbleSmoothing = 0.004, rumbleLevel = 0.05, vinylHiss = 0.004;
constexpr double vinylRightShare = 0.92;

// Cassette.
constexpr double cassetteBandDrive = 1.2, cassetteAgeDrive = 1.4;
// The fall and recovery are shares of the remaining distance per sample: a dropout sinks with a
// time constant of about 50 samples and comes back over about 250.
constexpr double dropFloor = 0.45, dropFall = 0.02, dropRecover = 0.004, dropChance = 0.00006;
constexpr double shortestDropSeconds = 0.01, dropSpanSeconds = 0.05;
constexpr double hissSmoothing = 0.6, cassetteHiss = 0.012, cassetteRightShare = 0.9;

// Compact disc.
constexpr double discBits = 16.0, discAgeBits = 4.0;
constexpr double discCeilingSpan = 0.42, lowestDiscCeiling = 0.35, discDrive = 1.1;

// MP3.
constexpr double notchSweepHz = 0.7, notchBaseDepth = 0.35, notchAgeDepth = 0.55;
constexpr double notchCentreHz = 3200.0, notchOctaves = 1.4, notchDamping = 0.5, notchShare = 0.5;
constexpr double preEchoSeconds = 0.003, preEchoShare = 0.12;

// Stream: loudness riding toward a target, then a soft limit.
constexpr double rideTarget = 0.16, rideFloor = 0.01, lowestRide = 0.55, highestRide = 1.8;
// Time constants of about 830 samples up, 12500 down and 25000 for the gain itself, so the gain
// drifts slowly and does not follow single peaks.
constexpr double rideRise = 0.0012, rideFall = 0.00008, rideGlide = 0.00004;
constexpr double limitKnee = 0.94, limitSpan = 0.03;

// Halves round up: floor (x + 0.5).
double roundHalfUp (double x) noexcept { return std::floor (x + 0.5); }

void advance (double& phase, double hz, double fs) noexcept
{
    // The phase stays at or below 2 pi, inside the range the quick sine handles itself. One
    // subtraction is enough because a step is a tiny part of a turn.
    phase += twoPi * hz / fs;
    if (phase > twoPi)
        phase -= twoPi;
}

// Two SvfFilters of one setup (left and right) stepped as one pair: SvfFilter::process
// on each lane. Gives the band and low outputs and keeps the states.
void stepBoth (SvfFilter& left, SvfFilter& right, StereoPair x, StereoPair& band, StereoPair& low) noexcept
{
    const StereoPair ic1 = { left.ic1, right.ic1 }, ic2 = { left.ic2, right.ic2 };
    const StereoPair t = x - ic2;
    // Both lanes use the left filter's coefficients; the right's are not read, so the two must
    // share one setup or the right channel is filtered wrongly.
    band = left.a1 * ic1 + left.a2 * t;
    low = ic2 + left.a2 * ic1 + left.a3 * t;
    // Trapezoidal integrators: the new state is twice the output less the old state. Both outputs
    // must be worked out from the old states before either is replaced.
    const StereoPair next1 = 2.0 * band - ic1, next2 = 2.0 * low - ic2;
    left.ic1 = next1[0];
    right.ic1 = next1[1];
    left.ic2 = next2[0];
    right.ic2 = next2[1];
}

// Passes anything up to 0.94 unchanged and bends the excess towards a ceiling of 0.97. The slope
// at the knee is 1 on both sides, so there is no corner. For 1.0 the excess is 0.06 / 0.03 = 2,
// tanh 2 is 0.964, and the result is about 0.969.
double limited (double x) noexcept
{
    const double a = std::abs (x);
    if (a <= limitKnee)
        return x;
    return std::copysign (limitKnee + limitSpan * halvernMath::tanh ((a - limitKnee) / limitSpan), x);
}
} // namespace

// Allocates, so it does not belong on the audio thread. The low-pass, high-pass and mode settings
// are not redesigned here; they keep the old rate until setup runs again.
void HalvernMedium::prepare (double fs)
{
    sampleRate = fs;
    // No real delay equals -1, so the next sample or run finds a different base and works out its
    // taps afresh.
    splitBase = -1.0; // the taps are split again for the new rings
    const int ring = (int) std::ceil (ringSeconds * fs) + ringHeadroom;
    left.prepare (ring);
    right.prepare (ring);

    // SvfFilter::setup of the notch at every step of its sweep.
    notchG.resize (notchSteps + 1);
    notchA1.resize (notchSteps + 1);
    for (int k = 0; k <= notchSteps; ++k)
    {
        const double phase = twoPi * k / notchSteps;
        // The sweep runs 1.4 octaves either way from 3200 Hz, from about 1213 Hz to about 8445 Hz.
        const double frequency = notchCentreHz * std::exp2 (notchOctaves * std::sin (phase));
        SvfFilter design;
        design.setup (fs, frequency, notchDamping);
        // g and a1 are enough to keep, since a2 = g * a1 and a3 = g * a2 are rebuilt when the
        // table is read.
        notchG[(size_t) k] = design.g;
        notchA1[(size_t) k] = design.a1;
    }
    reset();
}

// Turns the controls into filter designs and per-mode constants, so that the sample loop needs no
// pow or exp2 for them. Phases, noise states, dropouts and the riding gain carry on from where
// they were.
void HalvernMedium::setup (int newMode, double newAmount, double newAge, double newBandwidth, double newInstability,
                           double newNoise) noexcept
{
    // A mode number out of range lands on the first or last mode, which keeps the corners lookup
    // inside its table.
    mode = std::clamp (newMode, 0, (int) numModes - 1);
    amount = std::clamp (newAmount, 0.0, 1.0);
    age = std::clamp (newAge, 0.0, 1.0);
    bandwidth = std::clamp (newBandwidth, 0.0, 1.0);
    instability = std::clamp (newInstability, 0.0, 1.0);
    noise = std::clamp (newNoise, 0.0, 1.0);

    const Corners& c = corners[mode];
    const double fs = sampleRate;
    const double lowPassHz = c.lowPassBase + c.lowPassSpan * bandwidth;
    const double highPassHz = c.highPassBase + c.highPassSpan * bandwidth;
    lowPassL.setup (fs, lowPassHz, butterworthDamping);
    lowPassR.setup (fs, lowPassHz, butterworthDamping);
    highPassL.setup (fs, highPassHz, butterworthDamping);
    highPassR.setup (fs, highPassHz, butterworthDamping);

    acetateDrive = 1.0 + acetateDriveSpan * age;
    // Takes back part of the loudness the drive adds: at age 1 the drive is 6 and the norm 6^-0.6,
    // about 0.34.
    acetateNorm = std::pow (acetateDrive, acetateNormExponent);
    cassetteDrive = 1.0 + (1.0 - bandwidth) * cassetteBandDrive + cassetteAgeDrive * age;
    // Makes an input of 1 come out as 1 whatever the drive. At drive 1 this is 1 / 0.762 = 1.313;
    // at the highest drive, 3.6, it is almost 1.
    cassetteNorm = 1.0 / std::tanh (cassetteDrive);
    // Steps per unit of amplitude for a whole number of bits, one of which goes to the sign. Age 0
    // gives 16 bits and 2^15 = 32768 steps, age 0.5 gives 14 bits and 8192, age 1 gives 12 bits
    // and 2048.
    discSteps = std::exp2 (roundHalfUp (discBits - discAgeBits * age) - 1.0);
    discCeiling = 1.0 - discCeilingSpan * amount;
    // Lifts the signal by the inverse of the ceiling before the tanh, and the ceiling scales it
    // back after. Quiet material thus keeps a gain of about 1.1 while peaks flatten below the
    // ceiling, which is 0.58 at amount 1.
    discBoost = 1.0 / std::max (lowestDiscCeiling, discCeiling);
    notchDepth = notchBaseDepth + notchAgeDepth * age;
}

// Returns how far the read tap is shifted this sample, in samples, positive meaning a longer
// delay. MP3 and stream return 0 and draw nothing from rng; process scales the result by the
// amount and the mix.
double HalvernMedium::tapMovement (Rng& rng) noexcept
{
    const double fs = sampleRate;
    double off = 0.0;
    switch (mode)
    {
        case vinyl:
            wowPhase += twoPi * vinylWowHz / fs;
            // At 48 kHz and full instability the swing is 0.0035 * 48000 = 168 samples either way.
            off = halvernMath::sine (wowPhase) * instability * vinylWowDepth * fs;
            break;
        case cassette:
            wowPhase += twoPi * cassetteWowHz / fs;
            flutterPhase += twoPi * cassetteFlutterHz / fs;
            off = (halvernMath::sine (wowPhase) * cassetteWowDepth + halvernMath::sine (flutterPhase) * cassetteFlutterDepth)
                  * instability * fs;
            break;
        case acetate:
            wowPhase += twoPi * acetateWowHz / fs;
            off = halvernMath::sine (wowPhase) * instability * acetateWowDepth * fs;
            break;
        default: break;
    }
    // Wrapping after use is fine: a phase one step past 2 pi is still within the quick sine's
    // range.
    if (wowPhase > twoPi)
        wowPhase -= twoPi;
    if (flutterPhase > twoPi)
        flutterPhase -= twoPi;

    if (mode == compactDisc)
    {
        // One chance is drawn on each sample outside a skip; during a skip nothing is drawn and
        // the hold counts down.
        if (skipHold < 1)
        {
            if (rng.uniform() < age * age * noise * skipChance)
            {
                // A skip lasts 6 to 26 ms, or 288 to 1248 samples at 48 kHz.
                skipHold = (int32_t) roundHalfUp ((rng.uniform() * skipSeconds + shortestSkipSeconds) * fs);
                // Negative, so the tap jumps up to 4 ms (192 samples at 48 kHz) nearer the newest
                // input, in whole samples.
                skipOffset = -roundHalfUp (rng.uniform() * skipReachSeconds * fs);
            }
        }
        else
            --skipHold;
        // Tested after the countdown, so a skip takes effect on the very sample that draws it, and
        // the tap is back home on the sample where the hold reaches 0.
        if (skipHold > 0)
            off = skipOffset;
    }
    return off;
}

// Adds the mode's own character to the filtered pair in place. noiseLp must already be stepped for
// this sample, and white must be the draw that stepped it, because the hiss and the rumble are
// built on them.
void HalvernMedium::colour (double& wl, double& wr, double white, double base, double movement, Rng& rng) noexcept
{
    const double fs = sampleRate;
    const double wear = age * age * noise; // how often a worn copy clicks, drops or skips
    switch (mode)
    {
        case acetate:
        {
            // Both channels are folded to mono here and receive the same result at the end of the
            // case.
            const double m = (wl + wr) * 0.5;
            // Both halves have the same slope at zero, but the negative one levels off at 1 / 0.68
            // = 1.47 instead of 1. That lopsidedness is what brings in even harmonics.
            const double g = acetateDrive;
            const double y = m >= 0.0 ? halvernMath::tanh (m * g)
                                       : halvernMath::tanh (acetateNegativeShape * m * g) / acetateNegativeShape;
            double v = y * acetateNorm;
            advance (humPhase, humHz, fs);
            // The doubled phase reaches at most 4 pi, the upper end of the quick sine's range.
            v += (halvernMath::sine (humPhase) + humSecondHarmonic * halvernMath::sine (2.0 * humPhase)) * wear * humLevel;
            if (rng.uniform() < wear * acetateCrackleChance)
            {
                const double sign = rng.uniform() < 0.5 ? -1.0 : 1.0;
                crackle = (acetateCrackleBase + acetateCrackleSpan * rng.uniform()) * age * sign;
            }
            // A click is a jump that dies away by a fixed ratio, to under 1 % in 31 samples here.
            // A new click replaces what is left of the last one.
            crackle *= acetateCrackleDecay;
            v += (crackle + noiseLp * age * acetateHiss) * noise;
            wl = wr = v;
            break;
        }
        case vinyl:
        {
            if (rng.uniform() < wear * vinylCrackleChance)
            {
                const double sign = rng.uniform() < 0.5 ? -1.0 : 1.0;
                crackle = (vinylCrackleBase + vinylCrackleSpan * rng.uniform()) * age * sign;
            }
            crackle *= vinylCrackleDecay;
            // A very slow one-pole over the white noise, with its corner near 31 Hz at 48 kHz,
            // leaves just the low rumble.
            rumble += (white - rumble) * rumbleSmoothing;
            const double bed = (crackle + rumble * age * rumbleLevel + noiseLp * age * vinylHiss) * noise;
            wl += bed;
            // The same noise goes to both sides, slightly weaker on the right, so it sits almost
            // in the centre.
            wr += vinylRightShare * bed;
            break;
        }
        case cassette:
        {
            wl = halvernMath::tanh (wl * cassetteDrive) * cassetteNorm;
            wr = halvernMath::tanh (wr * cassetteDrive) * cassetteNorm;
            // While a dropout is held, the gain sinks towards 0.45; otherwise it climbs back to 1
            // and a new dropout may be drawn. dropGain is glided and not set, so a dropout
            // starting or ending makes no click.
            if (dropHold > 0)
            {
                --dropHold;
                dropGain += (dropFloor - dropGain) * dropFall;
            }
            else
            {
                dropGain += (1.0 - dropGain) * dropRecover;
                if (rng.uniform() < wear * dropChance)
                    dropHold = (int32_t) roundHalfUp ((shortestDropSeconds + dropSpanSeconds * rng.uniform()) * fs);
            }
            wl *= dropGain;
            wr *= dropGain;
            // A second smoothing of noise that is already smoothed, for a duller hiss.
            noiseLp2 += (noiseLp - noiseLp2) * hissSmoothing;
            const double hiss = noiseLp2 * age * noise * cassetteHiss;
            wl += hiss;
            wr += cassetteRightShare * hiss;
            break;
        }
        case compactDisc:
        {
            const double q = discSteps;
            // Spreads the rounding threshold by up to half a step either way, so quiet signals
            // turn into noise and not into steps.
            const double dither = (rng.uniform() - 0.5) / q; // one value for both channels
            // Rounds to the nearest step. With 2048 steps and no dither, 0.1 becomes 204.8, then
            // 205, and comes out as 0.1001.
            wl = std::floor ((wl + dither) * q + 0.5) / q;
            wr = std::floor ((wr + dither) * q + 0.5) / q;
            wl = halvernMath::tanh (wl * discBoost * discDrive) * discCeiling;
            wr = halvernMath::tanh (wr * discBoost * discDrive) * discCeiling;
            break;
        }
        case mp3:
        {
            // The phase moves before the notch is read from it; the run versions keep this order
            // so that they land on the same coefficients.
            advance (notchPhase, notchSweepHz, fs);
            designNotch();
            StereoPair band, low;
            stepBoth (notchL, notchR, StereoPair { wl, wr }, band, low);
            // At its centre the band output has a gain of 1 / 0.5 = 2, so the share of 0.5 brings
            // it to 1 and the depth is the part removed. At age 1 the depth is 0.9 and the centre
            // is left at 0.1.
            wl -= band[0] * notchDepth * notchShare;
            wr -= band[1] * notchDepth * notchShare;
            double earlyL, earlyR;
            if (movement == 0.0) // the MP3 tap stands still
            {
                // With a base too short to read 3 ms ahead of it, the pre-echo is left out and the
                // notched signal stands.
                if (! preEchoReads)
                    break;
                earlyL = left.read (preEchoTap);
                earlyR = right.read (preEchoTap);
            }
            else
            {
                const double pre = base + movement - preEchoSeconds * fs;
                if (! (pre > 1.0))
                    break;
                earlyL = left.read (pre);
                earlyR = right.read (pre);
            }
            // The early copy comes straight from the ring, past the filters and the notch, and
            // makes up at most 12 % of the result.
            wl += (earlyL - wl) * age * preEchoShare;
            wr += (earlyR - wr) * age * preEchoShare;
            break;
        }
        default: // stream
        {
            // The louder side steers one gain for both channels, so the stereo image does not
            // shift.
            const double mag = std::max (std::abs (wl), std::abs (wr));
            // An average of the peak magnitude that rises 15 times faster than it falls.
            rideRms += (mag - rideRms) * (mag > rideRms ? rideRise : rideFall);
            // A level of 0.2 asks for a gain of 0.8; 0.4 asks for 0.4 and is held to 0.55; 0.05
            // asks for 3.2 and is held to 1.8. The floor keeps silence from dividing by zero.
            const double want = std::clamp (rideTarget / std::max (rideFloor, rideRms), lowestRide, highestRide);
            rideGain += (want - rideGain) * rideGlide;
            wl = limited (wl * rideGain);
            wr = limited (wr * rideGain);
            break;
        }
    }
}

// The notch at notchPhase, read from the sweep's table (within 1e-6 of its own setup).
void HalvernMedium::designNotch() noexcept
{
    const double position = std::clamp (notchPhase, 0.0, twoPi) * (notchSteps / twoPi);
    // A phase of 2 pi falls at the very end of the table; holding k to the last cell with t at
    // about 1 reads the final entry and nothing beyond it.
    const int k = std::min ((int) position, notchSteps - 1);
    const double t = position - k;
    const double g = notchG[(size_t) k] + (notchG[(size_t) k + 1] - notchG[(size_t) k]) * t;
    const double a1 = notchA1[(size_t) k] + (notchA1[(size_t) k + 1] - notchA1[(size_t) k]) * t;
    // Both filters get equal values, as stepBoth reads the left's alone.
    for (auto* notch : { &notchL, &notchR })
    {
        notch->g = g;
        notch->k = notchDamping;
        notch->a1 = a1;
        notch->a2 = g * a1;
        notch->a3 = g * notch->a2;
    }
}

// Stores the tap positions so that a steady base costs no splitting per sample. It has to run
// again whenever base or the sample rate changes; preEchoTap may be read just while preEchoReads
// holds.
void HalvernMedium::splitTaps (double base) noexcept
{
    splitBase = base;
    baseTap = left.tapOf (base); // both rings are of one size
    const double pre = base - preEchoSeconds * sampleRate;
    preEchoReads = pre > 1.0;
    preEchoTap = left.tapOf (pre);
}

// The condition for calling runMp3, which checks neither the mode nor the amount itself.
bool HalvernMedium::runsMp3() const noexcept { return mode == mp3 && amount > silentAmount; }

// Takes one draw per sample in order, just as process does in this mode, so the random sequence
// stays the same whichever way the samples are worked.
void HalvernMedium::runMp3 (StereoPair* x, double base, int n, Rng& rng) noexcept
{
    runMp3With (x, base, n, [&rng] (int) { return rng.uniform(); });
}

// draws must hold at least n values in the range rng.uniform gives, one for each sample of the
// run.
void HalvernMedium::runMp3 (StereoPair* x, double base, int n, const double* draws) noexcept
{
    runMp3With (x, base, n, [draws] (int s) { return draws[s]; });
}

// The two rings' reads of a run, when every read of it lies where the run writes nothing
// that it has not already written: the whole run is then written first and read after.
bool HalvernMedium::readsBehindRun (int n) const noexcept
{
    // A tap reads the slots back - 1 and back - 2 behind the newest sample, so back must be 2 or
    // more or the read would touch a slot not yet due. The second test keeps the run's last writes
    // from lapping its oldest read: in a ring of 710, a run of 64 allows back up to 644.
    const auto clear = [this, n] (FractionalDelay::Tap tap) { return tap.back >= 2 && tap.back + n + 2 <= left.size; };
    return clear (baseTap) && (! preEchoReads || clear (preEchoTap));
}

namespace
{
// A ring's read at tap for each sample of a run written from `first` on (read after
// write, as FractionalDelay::read (Tap) reads it), both rings at once.
void readRun (const FractionalDelay& left, const FractionalDelay& right, FractionalDelay::Tap tap, int first, int n,
              StereoPair* out) noexcept
{
    const int size = left.size;
    const double* const a = left.data.data();
    const double* const b = right.data.data();
    // The older neighbour's slot for the first sample, wrapped into the ring. With size 710, first
    // 5 and back 20 it is -14, so 696.
    int i = first + 1 - tap.back;
    if (i < 0)
        i += size;
    if (i >= size)
        i -= size;
    for (int s = 0; s < n; ++s)
    {
        // The read slot moves on by one for each sample written, which keeps the delay constant
        // across the run.
        const int next = i + 1 < size ? i + 1 : 0;
        const StereoPair older = { a[i], b[i] }, newer = { a[next], b[next] };
        out[s] = older + (newer - older) * tap.fraction;
        i = next;
    }
}

// Two SvfFilters of one setup (left and right) as one pair of states, stepped as
// stepBoth steps them.
struct PairedSvf
{
    // Works on copies of the two filters' states, so nothing reaches the filters until storeInto
    // is called at the end of the run.
    StereoPair ic1, ic2;

    PairedSvf (const SvfFilter& left, const SvfFilter& right) noexcept
        : ic1 { left.ic1, right.ic1 }, ic2 { left.ic2, right.ic2 }
    {
    }

    // The coefficients are passed in on each step because the notch changes them from sample to
    // sample.
    void step (double a1, double a2, double a3, StereoPair x, StereoPair& band, StereoPair& low) noexcept
    {
        const StereoPair t = x - ic2;
        band = a1 * ic1 + a2 * t;
        low = ic2 + a2 * ic1 + a3 * t;
        ic1 = 2.0 * band - ic1;
        ic2 = 2.0 * low - ic2;
    }

    void storeInto (SvfFilter& left, SvfFilter& right) const noexcept
    {
        left.ic1 = ic1[0];
        right.ic1 = ic1[1];
        left.ic2 = ic2[0];
        right.ic2 = ic2[1];
    }
};
} // namespace

template <typename Draw>
void HalvernMedium::runMp3With (StereoPair* x, double base, int n, Draw&& draw) noexcept
{
    // Both ways of running a part read the stored taps, so these must match base before the loop
    // starts.
    if (base != splitBase)
        splitTaps (base);
    offset = 0.0;
    for (int done = 0; done < n;)
    {
        // Parts are capped at stageLength, the size of the staged version's local arrays, and the
        // choice of method is made anew for each part.
        const int part = std::min (n - done, stageLength);
        if (readsBehindRun (part))
            runMp3Staged (x + done, part, [&draw, done] (int s) { return draw (done + s); });
        else
            runMp3Steps (x + done, part, [&draw, done] (int s) { return draw (done + s); });
        done += part;
    }
}

// runMp3Steps in stages: the run written into the rings and read back at both taps, then
// the filters, the notch and the mix sample by sample, left beside right.
template <typename Draw>
void HalvernMedium::runMp3Staged (StereoPair* x, int n, Draw&& draw) noexcept
{
    // Taken before the writes move the index on; the reads afterwards count back from here.
    const int first = left.writeIndex; // both rings are of one size and written together
    {
        const int size = left.size;
        double* const a = left.data.data();
        double* const b = right.data.data();
        int w = first;
        for (int s = 0; s < n; ++s)
        {
            a[w] = x[s][0];
            b[w] = x[s][1];
            w = w + 1 < size ? w + 1 : 0;
        }
        left.writeIndex = right.writeIndex = w;
    }
    // early is filled and read just when preEchoReads holds.
    StereoPair dry[stageLength], early[stageLength];
    readRun (left, right, baseTap, first, n, dry);
    if (preEchoReads)
        readRun (left, right, preEchoTap, first, n, early);

    // The notch's sweep over the run (it waits on nothing of the signal), then the filters.
    double notchA1s[stageLength], notchA2s[stageLength], notchA3s[stageLength];
    // g is kept outside the loop because its last value goes back into the notch filters at the
    // end.
    double phase = notchPhase, g = notchL.g;
    {
        const double phaseStep = twoPi * notchSweepHz / sampleRate; // as advance works it out
        const double* const gTable = notchG.data();
        const double* const a1Table = notchA1.data();
        for (int s = 0; s < n; ++s)
        {
            phase += phaseStep;
            if (phase > twoPi)
                phase -= twoPi;
            const double position = std::clamp (phase, 0.0, twoPi) * (notchSteps / twoPi);
            const int k = std::min ((int) position, notchSteps - 1);
            const double t = position - k;
            g = gTable[k] + (gTable[k + 1] - gTable[k]) * t;
            const double a1 = a1Table[k] + (a1Table[k + 1] - a1Table[k]) * t;
            notchA1s[s] = a1;
            notchA2s[s] = g * a1;
            notchA3s[s] = g * notchA2s[s];
        }
    }

    PairedSvf hp (highPassL, highPassR), lp (lowPassL, lowPassR), notch (notchL, notchR);
    const double hpA1 = highPassL.a1, hpA2 = highPassL.a2, hpA3 = highPassL.a3, hpK = highPassL.k;
    const double lpA1 = lowPassL.a1, lpA2 = lowPassL.a2, lpA3 = lowPassL.a3;
    double noiseState = noiseLp;
    for (int s = 0; s < n; ++s)
    {
        const StereoPair in = dry[s];
        StereoPair band, low;
        hp.step (hpA1, hpA2, hpA3, in, band, low);
        // The high-pass output is the input less k times band less low, and that feeds the
        // low-pass.
        lp.step (lpA1, lpA2, lpA3, in - hpK * band - low, band, low);
        StereoPair w = low;

        // MP3 does not use this noise, but the draw and the smoothing still happen, so rng and
        // noiseLp stand where process would have left them if the mode changes.
        const double white = 2.0 * draw (s) - 1.0;
        noiseState += (white - noiseState) * noiseSmoothing;

        notch.step (notchA1s[s], notchA2s[s], notchA3s[s], w, band, low);
        w -= band * notchDepth * notchShare;
        if (preEchoReads)
            w += (early[s] - w) * age * preEchoShare;
        // Blended with the delayed input and not with x, so dry and wet are aligned in time and do
        // not comb against each other.
        x[s] = in + (w - in) * amount;
    }
    hp.storeInto (highPassL, highPassR);
    lp.storeInto (lowPassL, lowPassR);
    notch.storeInto (notchL, notchR);
    // Leaves the coefficients of the last sample in both filters, as designNotch would. It needs n
    // of at least 1, which the loop in runMp3With ensures.
    for (auto* f : { &notchL, &notchR })
    {
        f->g = g;
        f->k = notchDamping;
        f->a1 = notchA1s[n - 1];
        f->a2 = notchA2s[n - 1];
        f->a3 = notchA3s[n - 1];
    }
    noiseLp = noiseState;
    notchPhase = phase;
}

// process over a run of the MP3 format, sample by sample, its states held in registers.
template <typename Draw>
void HalvernMedium::runMp3Steps (StereoPair* x, int n, Draw&& draw) noexcept
{
    // Local copies that are written back after the loop; leaving the loop early would lose the
    // run's state.
    SvfFilter hpL = highPassL, hpR = highPassR, lpL = lowPassL, lpR = lowPassR, nL = notchL, nR = notchR;
    double lp = noiseLp, phase = notchPhase;
    const double phaseStep = twoPi * notchSweepHz / sampleRate; // as advance works it out
    const double* const gTable = notchG.data();
    const double* const a1Table = notchA1.data();
    for (int s = 0; s < n; ++s)
    {
        // Write before read: the taps count back from the sample just written. This path also
        // suits taps too near the write position, or too far back, for the staged version.
        left.write (x[s][0]);
        right.write (x[s][1]);
        const double dl = left.read (baseTap), dr = right.read (baseTap);

        const StereoPair in = { dl, dr };
        StereoPair band, low;
        stepBoth (hpL, hpR, in, band, low);
        stepBoth (lpL, lpR, in - hpL.k * band - low, band, low);
        double wl = low[0], wr = low[1];

        const double white = 2.0 * draw (s) - 1.0;
        lp += (white - lp) * noiseSmoothing;

        // colour's MP3 case, designNotch written out on the run's own filters.
        phase += phaseStep;
        if (phase > twoPi)
            phase -= twoPi;
        const double position = std::clamp (phase, 0.0, twoPi) * (notchSteps / twoPi);
        const int k = std::min ((int) position, notchSteps - 1);
        const double t = position - k;
        const double g = gTable[k] + (gTable[k + 1] - gTable[k]) * t;
        const double a1 = a1Table[k] + (a1Table[k + 1] - a1Table[k]) * t;
        nL.g = g;
        nL.a1 = a1;
        nL.a2 = g * a1;
        nL.a3 = g * nL.a2;
        stepBoth (nL, nR, StereoPair { wl, wr }, band, low);
        wl -= band[0] * notchDepth * notchShare;
        wr -= band[1] * notchDepth * notchShare;
        if (preEchoReads)
        {
            const double earlyL = left.read (preEchoTap), earlyR = right.read (preEchoTap);
            wl += (earlyL - wl) * age * preEchoShare;
            wr += (earlyR - wr) * age * preEchoShare;
        }
        x[s] = StereoPair { dl + (wl - dl) * amount, dr + (wr - dr) * amount };
    }
    // The right notch's coefficients as designNotch leaves them (stepBoth reads the left's).
    nL.k = notchDamping;
    // The loop refreshed the left filter alone, so the right one gets its coefficients here before
    // both are stored.
    nR.g = nL.g;
    nR.k = notchDamping;
    nR.a1 = nL.a1;
    nR.a2 = nL.a2;
    nR.a3 = nL.a3;
    highPassL = hpL;
    highPassR = hpR;
    lowPassL = lpL;
    lowPassR = lpR;
    notchL = nL;
    notchR = nR;
    noiseLp = lp;
    notchPhase = phase;
}

// One stereo sample, in place. The random draws come in a fixed order, tap movement, then white
// noise, then colour, and changing it would change the sequence every later event depends on.
void HalvernMedium::process (double& l, double& r, double base, double mixNow, Rng& rng) noexcept
{
    if (base != splitBase)
        splitTaps (base);
    // Written even when the medium is silent, so the rings hold current audio the moment the
    // amount is raised.
    left.write (l);
    right.write (r);
    offset = 0.0;
    // The base delay still applies, which keeps the latency constant, but phases, filters and
    // noise stand still and nothing is drawn.
    if (amount <= silentAmount)
    {
        l = left.read (baseTap);
        r = right.read (baseTap);
        return;
    }

    // Scaled by amount and mix, so the pitch wobble fades out together with the effect.
    const double movement = tapMovement (rng) * amount * mixNow;
    offset = movement;
    double dl, dr;
    // A still tap uses the stored split; a moving one has to be worked out from its position on
    // each sample.
    if (movement == 0.0)
    {
        dl = left.read (baseTap);
        dr = right.read (baseTap);
    }
    else
    {
        dl = left.read (base + movement);
        dr = right.read (base + movement);
    }

    const StereoPair in = { dl, dr };
    StereoPair band, low;
    stepBoth (highPassL, highPassR, in, band, low);
    stepBoth (lowPassL, lowPassR, in - highPassL.k * band - low, band, low); // the high output in, the low one out
    double wl = low[0], wr = low[1];

    const double white = 2.0 * rng.uniform() - 1.0;
    // Stepped before colour, whose hiss reads the new value.
    noiseLp += (white - noiseLp) * noiseSmoothing;
    colour (wl, wr, white, base, movement, rng);

    l = dl + (wl - dl) * amount;
    r = dr + (wr - dr) * amount;
}

// Clears sound and motion but keeps the settings and the stored taps, so processing can go on
// without another setup.
void HalvernMedium::reset() noexcept
{
    left.reset();
    right.reset();
    offset = 0.0;
    wowPhase = flutterPhase = humPhase = notchPhase = 0.0;
    noiseLp = noiseLp2 = crackle = rumble = 0.0;
    dropGain = 1.0;
    dropHold = skipHold = 0;
    skipOffset = 0.0;
    // A modest starting level keeps the ride from beginning at its floor; the gain starts at 1 and
    // glides from there.
    rideRms = 0.05;
    rideGain = 1.0;
    for (auto* filter : { &lowPassL, &lowPassR, &highPassL, &highPassR, &notchL, &notchR })
        filter->reset();
}
