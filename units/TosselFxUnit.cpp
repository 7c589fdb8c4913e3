/*
 * Runs a stereo block sample by sample through filter, crush, swirl, wobble and gate in series,
 * then adds an echo and a reverb that are both fed from the gated signal. Pad values (On, X, Y for
 * each effect) reach the sound in two steps: mapPads turns them into glide targets, and process
 * moves each glide one step per sample, redesigning a filter when its cutoff or Q has changed.
 * prepare must come first, since it sizes the lines, builds the tables and levels the reverb;
 * until then process leaves the audio as it is. reset jumps the glides to their targets and clears
 * the sound held in lines and filters.
 */
#include "TosselFxUnit.h"

#include "../dsp/NumericGuards.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 // Picks between the two bodies of TosselFxSpace::process, so a change to one has to be made to
 // the other as well.
 #define KOLM_TOSSEL_SSE2 1
#else
 #define KOLM_TOSSEL_SSE2 0
#endif

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

constexpr double lowestSampleRate = 1000.0; // anything not above it counts as 44100
constexpr double fallbackSampleRate = 44100.0;
constexpr double slowestTempo = 20.0, fastestTempo = 999.0, fallbackTempo = 120.0;
// The shortest delay the swirl and echo may read, 2.9 ms at 44100 Hz. It takes effect in the
// swirl: at full depth the sine would reach down to 4 - 3.6 = 0.4 ms, about 18 samples, and is
// held at 128 instead.
constexpr double shortestDelaySamples = 128.0;

// Lines.
constexpr double swirlLineSeconds = 0.05;
constexpr double echoLineSeconds = 4.0;
// Added to each line's length so that the longest delay process can ask for, exactly 0.05 s or 4
// s, still lies inside the ring, as readWithin needs.
constexpr int lineHeadroom = 12;

// Crush quantiser: 128 steps per unit, read with linear interpolation.
constexpr int crushTableLength = 4096;
constexpr double crushSteps = 128.0;
constexpr double crushTableScale = 0.5 * (crushTableLength - 1); // 2047.5

// Wraps a table index without a division, which works only while gateTableLength is a power of
// two.
constexpr int gateMask = TosselFxUnit::gateTableLength - 1;
constexpr int highestGateHarmonic = 2047;

// Beat tables, in sixteenth notes.
constexpr double echoSixteenths[] = { 0.5, 1.0, 1.5, 2.0, 3.0, 4.0, 6.0, 8.0 };
constexpr double wobbleSixteenths[] = { 16.0, 8.0, 4.0, 3.0, 2.0, 1.0 };
constexpr double gateSixteenths[] = { 4.0, 2.0, 1.0, 0.5 };
constexpr double beatsPerSixteenth = 0.25;

// A pad axis mapped linearly: base + span x position.
struct Line
{
    // span is the distance covered, not the value at the far end: echoFeedbackLine { 0.25, 0.6 }
    // runs from 0.25 to 0.85. A negative span falls, as in crushDryLine, from 1 to 0.25.
    double base, span;
    constexpr double at (double position) const noexcept { return position * span + base; }
};

// The pads' On value switches above this.
constexpr double padOnThreshold = 0.5;

// Filter pad.
constexpr double openLowCutoff = 20000.0, openHighCutoff = 20.0, openQDb = 0.7;
constexpr double resonanceSpanDb = 13.0;
constexpr double deadZone = 0.03; // around the centre of X
// Half the axis less the dead zone (0.5 - 0.03), so that each sweep covers exactly 0..1 between
// the dead zone and the end of the pad. Change the two together.
constexpr double sweepSpan = 0.47;
constexpr double lowSweepBase = 160.0, lowSweepRatio = 125.0, lowSweepCurve = 1.1;
constexpr double highSweepBase = 20.0, highSweepRatio = 350.0;

// Echo pad.
constexpr double longestEchoSeconds = 3.9;
constexpr double echoLineLimitSeconds = 4.0;
constexpr double echoBandHz = 1800.0;
constexpr double echoBandAlphaDivisor = 0.9; // 2 x Q 0.45
constexpr Line echoFeedbackLine { 0.25, 0.6 }, echoSendLine { 0.18, 0.72 };

// Gate pad: depth over Y.
constexpr Line gateDepthLine { 0.4, 0.6 };

// Wobble pad.
constexpr double wobbleCentreHz = 1500.0;
constexpr double openWobbleCutoff = 20000.0;
constexpr Line wobbleDepthLine { 300.0, 1100.0 }; // Hz
constexpr Line wobbleQLine { 1.0, 7.0 };          // dB

// Space pad: the cutoff rises 18-fold from 700 Hz over X.
constexpr double spaceLowestCutoff = 700.0, spaceCutoffRatio = 18.0;
constexpr Line spaceMixLine { 0.15, 1.05 };

// Crush pad: X lowers the gain before the quantiser by up to 7 octaves.
constexpr double crushOctaves = 7.0;
constexpr Line crushWetLine { 0.25, 0.75 }, crushDryLine { 1.0, -0.75 };

// Swirl pad: the rate rises 60-fold from 0.08 Hz over X.
constexpr double swirlSlowestRate = 0.08, swirlRateRatio = 60.0;
constexpr Line swirlFeedbackLine { 0.2, 0.6 }, swirlDepthLine { 0.0008, 0.0028 } /* seconds */, swirlWetLine { 0.5, 0.4 };

// Space.
constexpr double spaceDecaySeconds = 2.8;
constexpr double spaceNormalisationSpan = 2.2; // decay times of response in the normalisation
constexpr double spaceNormalisedLevel = 55.125;
constexpr double spaceFilterQDb = 1.0;
constexpr double spaceLevel = 0.85;
constexpr double spaceSilence = 1.0e-9;
constexpr double referenceRate = 44100.0;
constexpr int rightSpread = 23;
constexpr int spaceCombBases[TosselFxSpace::combsPerChannel] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr int spaceAllpassBases[TosselFxSpace::allpassesPerChannel] = { 556, 441, 341, 225 };
// A comb shorter than 9 samples becomes 8, an allpass shorter than 5 becomes 4. At 1000 Hz the
// shortest lengths are 25 and 5, so at the rates TosselFxUnit::prepare accepts neither limit is
// reached.
constexpr int shortestComb = 9, shortComb = 8;
constexpr int shortestAllpass = 5, shortAllpass = 4;
constexpr double allpassFeedback = 0.5;

// Swirl.
constexpr double swirlCentreSeconds = 0.004;
constexpr double swirlLongestSeconds = 0.05;

// Negative values wrap upwards: -0.25 gives 0.75. A tiny negative x can round to exactly 1.0, so a
// caller that indexes with the result must allow for that end.
double frac (double x) noexcept { return x - std::floor (x); }

#if KOLM_TOSSEL_SSE2
// flushTiny on two lanes (a NaN is kept, as flushTiny keeps it).
inline __m128d flushTinyPair (__m128d x) noexcept
{
    // Clearing the sign bit gives the absolute value. The compare below is "not less than", which
    // is true for a NaN, where a plain "greater or equal" would turn it into 0.
    const __m128d magnitude = _mm_andnot_pd (_mm_set1_pd (-0.0), x);
    return _mm_and_pd (x, _mm_cmpnlt_pd (magnitude, _mm_set1_pd (tinyLevel)));
}
#endif

// std::clamp hands a NaN straight back, so it is caught first; otherwise it would reach the glide
// targets and the integer cast in tableIndex.
double unitRange (double v) noexcept { return std::isnan (v) ? 0.0 : std::clamp (v, 0.0, 1.0); }

// A tempo outside the range is replaced by 120, not moved to the nearest limit: 1000 gives 120. A
// NaN fails both comparisons and gives 120 too.
double usableTempo (double t) noexcept { return t >= slowestTempo && t <= fastestTempo ? t : fallbackTempo; }

// Splits 0..1 into count equal zones: with 6 entries, position 0.3 gives floor (1.8) = 1. Position
// 1.0 would give 6, one past the end, and is held at 5.
int tableIndex (double position, int count) noexcept { return (int) std::clamp (std::floor (position * count), 0.0, count - 1.0); }

// The share of the remaining distance a one-pole smoother covers per sample so that 1/e of it is
// left after the given time. For 12 ms at 44100 Hz (529 samples) that is about 0.0019.
double glideRate (double seconds, double fs) { return 1.0 - std::exp (-1.0 / (seconds * fs)); }

void setPass (BiquadCoeffs& c) noexcept { c = BiquadCoeffs {}; }
void setSilent (BiquadCoeffs& c) noexcept { c = { 0.0, 0.0, 0.0, 0.0, 0.0 }; }

// The unit's cookbook low- and high-pass, with Q in decibels and the frequency as a
// share of Nyquist held to 0..1.
void design (TosselFxFilter& filter, bool highPass, double frequency, double fs, double qDb) noexcept
{
    auto& c = filter.coeffs;
    // The ends are handled apart because the sine is zero there and the poles would land on the
    // unit circle. The open low-pass at 20000 Hz is a real filter at 44100 Hz, but at a rate of
    // 32000 it lies above Nyquist and becomes a plain pass.
    const double h = std::clamp (frequency / (0.5 * fs), 0.0, 1.0);
    if (h >= 1.0)
        return highPass ? setSilent (c) : setPass (c);
    if (h <= 0.0)
        return highPass ? setPass (c) : setSilent (c);

    // The power is worked out only when Q changes, which matters because a sweep redesigns the
    // filter at nearly every sample. 0.7 dB gives Q 1.084, so a denominator of 2.168.
    if (qDb != filter.designedQDb)
    {
        filter.designedQDb = qDb;
        filter.qDenominator = 2.0 * std::pow (10.0, qDb / 20.0);
    }
    const double w = pi * h;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / filter.qDenominator;
    const double a0 = 1.0 + alpha;
    c.a1 = -2.0 * cw / a0;
    c.a2 = (1.0 - alpha) / a0;
    if (highPass)
    {
        c.b0 = c.b2 = (1.0 + cw) / 2.0 / a0;
        c.b1 = -(1.0 + cw) / a0;
    }
    else
    {
        c.b0 = c.b2 = (1.0 - cw) / 2.0 / a0;
        c.b1 = (1.0 - cw) / a0;
    }
}

// FractionalDelay's read and write for delays already inside the ring: the same
// samples, without its general wrapping (four such reads run every sample).
double readWithin (const FractionalDelay& line, double delay) noexcept
{
    // Needs a delay of at least 1 and at most the line's size, because only one wrap is made. With
    // size 100, writeIndex 10 and delay 12.25, p is -2.25, then 97.75: a quarter of sample 97 and
    // three quarters of sample 98.
    double p = (double) line.writeIndex - delay;
    if (p < 0.0)
        p += line.size;
    // A tiny negative p plus the size can round to the size itself, so i is wrapped once more. The
    // fraction is taken before that wrap, while p and i still belong together.
    int i = (int) p;
    const double t = p - i;
    if (i >= line.size)
        i -= line.size;
    const int next = i + 1 == line.size ? 0 : i + 1;
    const double a = line.data[(size_t) i];
    return a + (line.data[(size_t) next] - a) * t;
}

void writeTo (FractionalDelay& line, double x) noexcept
{
    // Stores first, then moves on. process reads before it writes, so writeIndex stands for the
    // present sample and a delay of d means exactly d samples ago.
    line.data[(size_t) line.writeIndex] = x;
    if (++line.writeIndex == line.size)
        line.writeIndex = 0;
}

double lastWritten (const FractionalDelay& line) noexcept
{
    return line.data[(size_t) (line.writeIndex == 0 ? line.size - 1 : line.writeIndex - 1)];
}

void zero (FractionalDelay& line) noexcept { std::fill (line.data.begin(), line.data.end(), 0.0); }

double quantise (const std::vector<float>& table, double x) noexcept
{
    // Maps -1..1 onto 0..4095. Zero falls at 2047.5, halfway between the entries -1/256 and
    // +1/256, so silence stays silent although no table entry is 0.
    const double p = (x + 1.0) * crushTableScale;
    // Written as a negation so that a NaN ends here as well, before the cast to int.
    if (! (p > 0.0))
        return table[0];
    if (p >= crushTableLength - 1)
        return table[crushTableLength - 1];
    // p lies below 4095 here, so i is at most 4094 and the read of i + 1 stays in the table.
    const int i = (int) p;
    const double a = table[(size_t) i];
    return a + (table[(size_t) i + 1] - a) * (p - i);
}

struct GlideStart
{
    // A pointer to member lets prepare and reset walk all the glides in one loop. A glide added to
    // the unit needs a row in glideStarts, or neither of them will set it.
    GlideValue TosselFxUnit::*glide;
    double value, epsilon;
};

// The values are those of the pads when off, so an untouched unit starts neutral. When off,
// mapPads leaves the swirl and wobble rates, the echo time and feedback and the space cutoff
// alone, so these start values last until the pad is first switched on. The epsilons follow each
// value's scale, from 1e-4 for cutoffs in Hz to 1e-9 for a depth in seconds.
constexpr GlideStart glideStarts[] = {
    { &TosselFxUnit::lowCutoff, 20000.0, 1e-4 },  { &TosselFxUnit::highCutoff, 20.0, 1e-5 },
    { &TosselFxUnit::lowQ, 0.7, 1e-7 },           { &TosselFxUnit::highQ, 0.7, 1e-7 },
    { &TosselFxUnit::filterAmount, 0.0, 1e-7 },   { &TosselFxUnit::crushGain, 1.0, 1e-8 },
    { &TosselFxUnit::crushWet, 0.0, 1e-7 },       { &TosselFxUnit::crushDry, 1.0, 1e-7 },
    { &TosselFxUnit::swirlRate, 0.4, 1e-7 },      { &TosselFxUnit::swirlDepth, 0.0, 1e-9 },
    { &TosselFxUnit::swirlFeedback, 0.0, 1e-7 },  { &TosselFxUnit::swirlWet, 0.0, 1e-7 },
    { &TosselFxUnit::wobbleRate, 2.0, 1e-7 },     { &TosselFxUnit::wobbleCutoff, 20000.0, 1e-4 },
    { &TosselFxUnit::wobbleDepth, 0.0, 1e-4 },    { &TosselFxUnit::wobbleQ, 0.7, 1e-7 },
    { &TosselFxUnit::wobbleAmount, 0.0, 1e-7 },   { &TosselFxUnit::gateBase, 1.0, 1e-7 },
    { &TosselFxUnit::gateDepth, 0.0, 1e-7 },      { &TosselFxUnit::echoTime, 0.25, 1e-8 },
    { &TosselFxUnit::echoSend, 0.0, 1e-7 },       { &TosselFxUnit::echoFeedback, 0.4, 1e-7 },
    { &TosselFxUnit::spaceCutoff, 4000.0, 1e-4 }, { &TosselFxUnit::spaceMix, 0.0, 1e-7 },
};
} // namespace

//==============================================================================
void TosselFxFilter::reset() noexcept
{
    // Clears only the signal history. The coefficients and the remembered Q stay valid, so no
    // redesign is needed afterwards.
    for (int ch = 0; ch < 2; ++ch)
        x1[ch] = x2[ch] = y1[ch] = y2[ch] = 0.0;
}

//==============================================================================
void TosselFxSpace::prepare (double fs)
{
    // The base lengths are samples at 44100 Hz and are scaled to keep the same times at any rate.
    // The right channel's lines are 23 base samples longer, so the two sides do not ring alike.
    const double scale = fs / referenceRate;
    int32_t longest = 1;
    for (int ch = 0; ch < 2; ++ch)
    {
        const int spread = rightSpread * ch;
        for (int j = 0; j < combsPerChannel; ++j)
        {
            int d = (int) (scale * (spaceCombBases[j] + spread));
            if (d < shortestComb)
                d = shortComb;
            delay[j][ch] = d;
            // A signal passes this comb 2.8 x fs / d times in 2.8 s, and the feedback to that
            // power is 0.001. Longer combs therefore get less feedback and all fade together: 1116
            // samples at 44100 Hz gives about 0.939.
            combFeedback[j][ch] = std::pow (10.0, -3.0 * d / (spaceDecaySeconds * fs)); // 60 dB in 2.8 s
        }
        for (int k = 0; k < allpassesPerChannel; ++k)
        {
            const int length = (int) (scale * (spaceAllpassBases[k] + spread));
            delay[combsPerChannel + k][ch] = length < shortestAllpass ? shortAllpass : length;
        }
        for (const auto& d : delay)
            longest = std::max (longest, d[ch]);
    }

    // The next power of two above the longest delay, so that positions wrap with a mask. At 44100
    // Hz the longest is 1617 + 23 = 1640, giving lines of 2048.
    lineLength = 1;
    while (lineLength <= longest)
        lineLength <<= 1;
    mask = lineLength - 1;
    // One block holds line after line, each with left and right interleaved. slotOf and every
    // write index below depend on this layout.
    lines.assign ((size_t) (linesPerChannel * lineLength * 2), 0.0);
    position = 0;
}

void TosselFxSpace::reset() noexcept
{
    std::fill (lines.begin(), lines.end(), 0.0);
    position = 0;
}

namespace
{
// Where line k of a channel is read d samples behind the write position p (slot index
// before the channel is added).
inline size_t slotOf (int k, int32_t lineLength, uint32_t p, int32_t d, int32_t mask) noexcept
{
    // The subtraction is unsigned, so a position smaller than the delay still wraps correctly: p =
    // 10, d = 1116 and mask 2047 give slot 942. For the same reason position may overflow, as the
    // line length divides its range evenly. The factor 2 steps over channel pairs.
    return (size_t) (k * lineLength + (int32_t) ((p - (uint32_t) d) & (uint32_t) mask)) * 2;
}
} // namespace

void TosselFxSpace::process (double inL, double inR, double& outL, double& outR) noexcept
{
    double* const l = lines.data();
    // All lines share one write slot; they differ only in how far behind it they read.
    const size_t w = (size_t) (position & (uint32_t) mask) * 2;

#if KOLM_TOSSEL_SSE2
    // Both channels at once: the same operations, lane by lane, as the loop below.
    const __m128d in = _mm_set_pd (inR, inL);
    __m128d sum = _mm_setzero_pd();
    for (int j = 0; j < combsPerChannel; ++j)
    {
        // _mm_set_pd takes the upper lane first, so the right channel is named before the left.
        // The lanes are loaded one by one because the two channels have different delays.
        const __m128d o = _mm_set_pd (l[slotOf (j, lineLength, position, delay[j][1], mask) + 1],
                                      l[slotOf (j, lineLength, position, delay[j][0], mask)]);
        const __m128d fed = _mm_add_pd (_mm_mul_pd (o, _mm_loadu_pd (combFeedback[j])), in);
        _mm_storeu_pd (l + (size_t) (j * lineLength * 2) + w, flushTinyPair (fed));
        sum = _mm_add_pd (sum, o);
    }
    __m128d x = sum;
    const __m128d gain = _mm_set1_pd (allpassFeedback);
    for (int k = combsPerChannel; k < linesPerChannel; ++k)
    {
        const __m128d a = _mm_set_pd (l[slotOf (k, lineLength, position, delay[k][1], mask) + 1],
                                      l[slotOf (k, lineLength, position, delay[k][0], mask)]);
        // Stores gain x a + x before x is replaced by a - x; the stored value needs the allpass's
        // input, not its output.
        _mm_storeu_pd (l + (size_t) (k * lineLength * 2) + w, flushTinyPair (_mm_add_pd (_mm_mul_pd (gain, a), x)));
        x = _mm_sub_pd (a, x);
    }
    const __m128d magnitude = _mm_andnot_pd (_mm_set1_pd (-0.0), x);
    x = _mm_and_pd (x, _mm_cmpnlt_pd (magnitude, _mm_set1_pd (tinyLevel)));
    outL = _mm_cvtsd_f64 (x);
    outR = _mm_cvtsd_f64 (_mm_unpackhi_pd (x, x));
#else
    const double in[2] = { inL, inR };
    double out[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        double sum = 0.0;
        for (int j = 0; j < combsPerChannel; ++j)
        {
            const double o = l[slotOf (j, lineLength, position, delay[j][ch], mask) + (size_t) ch];
            // Flushing what is stored keeps the decaying tail from circulating as ever smaller
            // numbers, which are slow to compute with.
            l[(size_t) (j * lineLength * 2) + w + (size_t) ch] = flushTiny (o * combFeedback[j][ch] + in[ch]);
            sum += o;
        }
        double x = sum;
        for (int k = combsPerChannel; k < linesPerChannel; ++k)
        {
            const double a = l[slotOf (k, lineLength, position, delay[k][ch], mask) + (size_t) ch];
            l[(size_t) (k * lineLength * 2) + w + (size_t) ch] = flushTiny (allpassFeedback * a + x);
            x = a - x;
        }
        out[ch] = flushTiny (x);
    }
    outL = out[0];
    outR = out[1];
#endif
    ++position;
}

// Returns the sum of squares of one channel's impulse response over length samples. It borrows the
// space's own allpass lines, so any sound in them is lost and prepare must have set the delays.
// The unit's prepare calls it once per channel to find spaceGain.
double TosselFxSpace::impulseEnergy (int ch, int length) noexcept
{
    // From a cleared space an impulse leaves each comb as a train of echoes: 1 after
    // one delay, then times the feedback after every further delay, zeros between.
    // Only those arrivals are computed; the allpasses run as in process(), on the
    // same sums in the same order.
    reset();
    double* const l = lines.data();
    int nextArrival[combsPerChannel];
    double arrival[combsPerChannel];
    for (int j = 0; j < combsPerChannel; ++j)
    {
        // The impulse is written at n = 0 and read back one delay later. A left comb of 1116
        // samples at 44100 Hz gives 1 at n = 1116, then 0.939 at n = 2232.
        nextArrival[j] = delay[j][ch];
        arrival[j] = 1.0;
    }

    double energy = 0.0;
    for (int n = 0; n < length; ++n)
    {
        double sum = 0.0;
        for (int j = 0; j < combsPerChannel; ++j)
        {
            double o = 0.0;
            if (n == nextArrival[j])
            {
                o = arrival[j];
                arrival[j] = flushTiny (o * combFeedback[j][ch]);
                nextArrival[j] += delay[j][ch];
            }
            sum += o;
        }

        const size_t w = (size_t) (position & (uint32_t) mask) * 2 + (size_t) ch;
        double x = sum;
        for (int k = combsPerChannel; k < linesPerChannel; ++k)
        {
            const double a = l[slotOf (k, lineLength, position, delay[k][ch], mask) + (size_t) ch];
            l[(size_t) (k * lineLength * 2) + w] = flushTiny (allpassFeedback * a + x);
            x = a - x;
        }
        x = flushTiny (x);
        energy += x * x;
        ++position;
    }
    // Takes the remains of the test impulse out of the allpass lines, so they do not leak into the
    // next measurement or the audio.
    reset();
    return energy;
}

//==============================================================================
const float* TosselFxUnit::sharedGateTable()
{
    // A function-local static: built once, by whichever thread gets here first, while
    // any other waits (two engines may prepare at the same time).
    static const std::array<float, gateTableLength> table = [] {
        // One period of a sine, from which every harmonic below is read by stepping k entries at a
        // time.
        std::array<double, gateTableLength> sine {};
        for (int m = 0; m < gateTableLength; ++m)
            sine[(size_t) m] = std::sin (twoPi * m / gateTableLength);

        // sin (2 pi k i / N) = sine[k i mod N]: the series without a sine per term.
        std::array<double, gateTableLength> square {};
        for (int k = 1; k <= highestGateHarmonic; k += 2)
        {
            // Odd harmonics weighted by 4 / (pi k) are the Fourier series of a square wave between
            // +1 and -1. Ending the series at a finite harmonic is what rounds off its edges.
            const double amplitude = 4.0 / (pi * k);
            for (int i = 0; i < gateTableLength; ++i)
                square[(size_t) i] += amplitude * sine[(size_t) ((k * i) & gateMask)];
        }

        // The series as it stands: its halves are flat at +1 and -1 (with a Gibbs ripple
        // at the edges), so a gate at full depth is silent in its second half. Scaled
        // down to its Gibbs peak instead, the halves would sit at 0.85 and -0.85.
        std::array<float, gateTableLength> table {};
        for (int i = 0; i < gateTableLength; ++i)
            table[(size_t) i] = (float) square[(size_t) i];
        return table;
    }();
    return table.data();
}

void TosselFxUnit::prepare (double rate)
{
    // A NaN fails this comparison too, so every later division by the rate has a usable number.
    const double fs = rate > lowestSampleRate ? rate : fallbackSampleRate;
    sampleRate = fs;
    rate4ms = glideRate (0.004, fs);
    rate12ms = glideRate (0.012, fs);
    rate30ms = glideRate (0.030, fs);
    rate40ms = glideRate (0.040, fs);
    rate50ms = glideRate (0.050, fs);
    minDelay = shortestDelaySamples / fs;

    crushTable.resize (crushTableLength);
    // Entry l stands for x = 2 l / 4095 - 1 and holds the middle of its step of 1/128. At x = 1
    // that middle would be 128.5 / 128, hence the clamp.
    for (int l = 0; l < crushTableLength; ++l)
        crushTable[(size_t) l] = (float) std::clamp (
            (std::floor (crushSteps * (2.0 * l / (crushTableLength - 1) - 1.0)) + 0.5) / crushSteps, -1.0, 1.0);

    gateTable = sharedGateTable();

    swirlL.prepare ((int) (swirlLineSeconds * fs) + lineHeadroom);
    swirlR.prepare ((int) (swirlLineSeconds * fs) + lineHeadroom);
    echoL.prepare ((int) (echoLineSeconds * fs) + lineHeadroom);
    echoR.prepare ((int) (echoLineSeconds * fs) + lineHeadroom);

    space.prepare (fs);
    // 2.2 decay times of 2.8 s, or 6.16 s of response per channel, by which time the combs have
    // fallen by about 132 dB.
    const int normalisationLength = (int) (fs * spaceDecaySeconds * spaceNormalisationSpan);
    const double energy = space.impulseEnergy (0, normalisationLength) + space.impulseEnergy (1, normalisationLength);
    space.reset();
    // Scales the reverb by its measured energy, averaged over the two channels, so its level does
    // not hang on how the delays round at a given rate. An energy of zero would divide by zero and
    // gives a silent reverb instead.
    spaceGain = energy > 0.0 ? std::sqrt (spaceDecaySeconds / fs) * spaceNormalisedLevel / std::sqrt (0.5 * energy) : 0.0;

    for (const auto& start : glideStarts)
        this->*start.glide = GlideValue { start.value, start.value, 1.0, start.epsilon };
    gateOn = false;
    // Must not be zero: process divides the beat by it whenever the gate runs.
    gateStepBeats = 1.0;
    gateBeat = 0.0;

    const double h = echoBandHz / (0.5 * fs);
    if (h > 0.0 && h < 1.0)
    {
        const double w = twoPi * echoBandHz / fs;
        // This band-pass has a gain of 1 at its centre, 1800 Hz, and less elsewhere. With the echo
        // feedback at most 0.85, the loop gain stays below 1 and the repeats die away.
        const double alpha = std::sin (w) / echoBandAlphaDivisor;
        const double a0 = 1.0 + alpha;
        echoFilter.coeffs = { alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos (w) / a0, (1.0 - alpha) / a0 };
    }
    else
        setSilent (echoFilter.coeffs);

    // From here the order matters: mapPads needs the glide rates set above, and reset must follow
    // it so the unit starts at its pad settings instead of gliding to them.
    ready = true;
    if (padsChanged)
        mapPads();
    reset();
}

void TosselFxUnit::clearSignalState() noexcept
{
    // Leaves glides, phases and coefficients alone, so process can call this in the middle of
    // playing without the pads jumping.
    for (auto* line : { &swirlL, &swirlR, &echoL, &echoR })
        zero (*line);
    for (auto* filter : { &highPass, &lowPass, &wobbleFilter, &echoFilter, &spaceFilter })
        filter->reset();
    space.reset();
    spaceIdle = true;
    silentSamples = 0;
}

void TosselFxUnit::reset() noexcept
{
    for (const auto& start : glideStarts)
        (this->*start.glide).value = (this->*start.glide).target;
    clearSignalState();
    // No cutoff or Q used here is negative, so -1 differs from any value and the next use of each
    // filter designs it afresh. The space filter keeps no last Q because its Q is fixed.
    lastLowCutoff = lastLowQ = lastHighCutoff = lastHighQ = -1.0;
    lastWobbleCutoff = lastWobbleQ = lastSpaceCutoff = -1.0;
    swirlPhase = wobblePhase = 0.0;
    swirlSine.restart();
    wobbleSine.restart();
}

void TosselFxUnit::mapPads() noexcept
{
    // Works on a copy held to 0..1, so the pads themselves are not altered. Only targets are set
    // here; the sound moves when process steps the glides.
    double p[numPadValues];
    for (int k = 0; k < numPadValues; ++k)
        p[k] = unitRange (pads[k]);
    auto on = [&p] (int first) { return p[first] > padOnThreshold; };
    // At 120 bpm a beat lasts 0.5 s and a sixteenth 0.125 s.
    const double sixteenth = 60.0 / usableTempo (bpm) * beatsPerSixteenth; // seconds

    // Filter (p0 On, p1 X, p2 Y): left of centre a low-pass closes, right of it a high-pass opens.
    {
        double low = openLowCutoff, high = openHighCutoff, lowQDb = openQDb, highQDb = openQDb;
        const bool active = on (0);
        if (active)
        {
            const double X = p[1], Y = p[2];
            // Squaring Y leaves the lower half of the pad gentle: 0.7 dB at the bottom, 3.95 dB in
            // the middle, 13.7 dB at the top.
            const double resonance = Y * Y * resonanceSpanDb + openQDb;
            const double m = X - 0.5; // from the centre
            if (m < -deadZone)
            {
                // Runs from 160 Hz at X = 0 through about 1520 Hz at X = 0.235 to 160 x 125 =
                // 20000 Hz at X = 0.47. That equals the open cutoff, so there is no jump where the
                // dead zone begins.
                low = lowSweepBase * std::pow (lowSweepRatio, std::pow (std::max (X, 0.0) / sweepSpan, lowSweepCurve));
                lowQDb = resonance;
            }
            if (m > deadZone)
            {
                // Starts at 20 Hz, the open cutoff, at X = 0.53 and reaches 20 x 350 = 7000 Hz at
                // X = 1.
                high = highSweepBase * std::pow (highSweepRatio, (m - deadZone) / sweepSpan);
                highQDb = resonance;
            }
        }
        lowCutoff.set (std::min (low, openLowCutoff), rate12ms);
        lowQ.set (lowQDb, rate12ms);
        highCutoff.set (high, rate12ms);
        highQ.set (highQDb, rate12ms);
        filterAmount.set (active ? 1.0 : 0.0, rate12ms);
    }

    // Echo (p3, p4, p5): off lets the echo ring out at its time and feedback.
    if (on (3))
    {
        const double X = p[4], Y = p[5];
        // At 120 bpm X = 0.5 picks entry 4, three sixteenths or 0.375 s. At 20 bpm eight
        // sixteenths would last 6 s, so the limit of 3.9 s keeps the time inside the 4 s line.
        echoTime.set (std::min (sixteenth * echoSixteenths[tableIndex (X, 8)], longestEchoSeconds), rate30ms);
        echoFeedback.set (echoFeedbackLine.at (Y), rate12ms);
        echoSend.set (echoSendLine.at (Y), rate12ms);
    }
    else
        echoSend.set (0.0, rate40ms);

    // Gate (p6, p7, p8).
    {
        gateOn = on (6);
        const double depth = gateOn ? gateDepthLine.at (p[8]) : 0.0;
        // The table swings between +1 and -1, so base and swing of half the depth each give a gate
        // between 1 and 1 - depth. Both glide at the same rate to keep the open level at 1.
        gateDepth.set (depth / 2.0, rate4ms);
        gateBase.set (1.0 - depth / 2.0, rate4ms);
        if (gateOn)
            gateStepBeats = gateSixteenths[tableIndex (p[7], 4)] * beatsPerSixteenth;
    }

    // Wobble (p9, p10, p11).
    if (on (9))
    {
        const double X = p[10], Y = p[11];
        // Cycles per second: at 120 bpm X = 0.5 picks three sixteenths, 0.375 s, so 2.67 Hz.
        wobbleRate.set (1.0 / (sixteenth * wobbleSixteenths[tableIndex (X, 6)]), rate12ms);
        wobbleCutoff.set (wobbleCentreHz, rate12ms);
        wobbleAmount.set (1.0, rate12ms);
        // At most 1400 Hz, which keeps the sweep around 1500 Hz between 100 and 2900 Hz.
        wobbleDepth.set (wobbleDepthLine.at (Y), rate12ms);
        wobbleQ.set (wobbleQLine.at (Y), rate12ms);
    }
    else
    {
        wobbleCutoff.set (openWobbleCutoff, rate30ms);
        wobbleAmount.set (0.0, rate30ms);
        wobbleDepth.set (0.0, rate30ms);
        wobbleQ.set (openQDb, rate30ms);
    }

    // Space (p12, p13, p14): off lets the tail ring out.
    if (on (12))
    {
        spaceCutoff.set (std::pow (spaceCutoffRatio, p[13]) * spaceLowestCutoff, rate12ms);
        spaceMix.set (spaceMixLine.at (p[14]), rate12ms);
    }
    else
        spaceMix.set (0.0, rate50ms);

    // Crush (p15, p16, p17).
    if (on (15))
    {
        const double X = p[16], Y = p[17];
        // Lowering the level before a fixed quantiser and restoring it afterwards makes the steps
        // coarser. At X = 1 the gain is 1/128, so one step grows to 1.0 and a full-scale signal
        // comes out close to a square wave at 0.5 and -0.5.
        crushGain.set (std::pow (2.0, -crushOctaves * X), rate12ms);
        crushWet.set (crushWetLine.at (Y), rate12ms);
        crushDry.set (crushDryLine.at (Y), rate12ms);
    }
    else
    {
        crushGain.set (1.0, rate12ms);
        crushWet.set (0.0, rate12ms);
        crushDry.set (1.0, rate12ms);
    }

    // Swirl (p18, p19, p20).
    if (on (18))
    {
        const double X = p[19], Y = p[20];
        swirlRate.set (std::pow (swirlRateRatio, X) * swirlSlowestRate, rate12ms);
        swirlFeedback.set (swirlFeedbackLine.at (Y), rate12ms);
        swirlDepth.set (swirlDepthLine.at (Y), rate12ms);
        swirlWet.set (swirlWetLine.at (Y), rate12ms);
    }
    else
    {
        swirlFeedback.set (0.0, rate40ms);
        swirlDepth.set (0.0, rate40ms);
        swirlWet.set (0.0, rate40ms);
    }
}

bool TosselFxUnit::statesUsable() const noexcept
{
    // A NaN or an infinity in any term carries into the sum, so one test covers all the lines and
    // filters read here. It is enough to look at the newest value of each.
    double sum = lastWritten (swirlL) + lastWritten (swirlR) + lastWritten (echoL) + lastWritten (echoR);
    for (const auto* filter : { &highPass, &lowPass, &wobbleFilter, &echoFilter, &spaceFilter })
        sum += filter->y1[0] + filter->y1[1];
    return withinSignalRange (sum);
}

void TosselFxUnit::process (double* left, double* right, int numSamples, double beatPosition, double tempo) noexcept
{
    if (! ready || numSamples <= 0)
        return;

    const double t = usableTempo (tempo);
    // The pads' time values depend on the tempo, so a new tempo means new targets. bpm holds the
    // tempo they were last worked out for.
    if (padsChanged && t != bpm)
    {
        bpm = t;
        mapPads();
    }
    // Taken from the host again in every call, so the small errors of adding beatsPerSample cannot
    // build up from block to block.
    gateBeat = beatPosition;
    const double beatsPerSample = t / 60.0 / sampleRate;
    const double nyquist = 0.5 * sampleRate;
    const int32_t silenceLimit = (int32_t) sampleRate;
    double inputSum = 0.0; // sum of |input|: damage shows here whatever state it reached

    for (int i = 0; i < numSamples; ++i)
    {
        double vL = left[i];
        double vR = right[i];
        inputSum += std::abs (vL) + std::abs (vR);

        // 1. Filter: a high-pass into a low-pass, faded in by its amount.
        filterAmount.step();
        lowCutoff.step();
        lowQ.step();
        highCutoff.step();
        highQ.step();
        if (filterAmount.value > 0.0)
        {
            if (highCutoff.value != lastHighCutoff || highQ.value != lastHighQ)
            {
                design (highPass, true, highCutoff.value, sampleRate, highQ.value);
                lastHighCutoff = highCutoff.value;
                lastHighQ = highQ.value;
            }
            if (lowCutoff.value != lastLowCutoff || lowQ.value != lastLowQ)
            {
                design (lowPass, false, lowCutoff.value, sampleRate, lowQ.value);
                lastLowCutoff = lowCutoff.value;
                lastLowQ = lowQ.value;
            }
            // Both filters run whenever the amount is above 0, even if only one is swept; the
            // other sits at its open cutoff.
            double fL = lowPass.process (highPass.process (vL, 0), 0);
            double fR = lowPass.process (highPass.process (vR, 1), 1);
            if (filterAmount.value < 1.0)
            {
                fL = vL + (fL - vL) * filterAmount.value;
                fR = vR + (fR - vR) * filterAmount.value;
            }
            vL = fL;
            vR = fR;
            filterActive = true;
        }
        else if (filterActive)
        {
            // Done once, when the fade has reached exactly 0, so that switching on again does not
            // start with the ringing left from last time.
            highPass.reset();
            lowPass.reset();
            filterActive = false;
        }

        // 2. Crush.
        crushGain.step();
        crushWet.step();
        crushDry.step();
        if (crushWet.value > 0.0)
        {
            // Never 0, since the gain's targets lie between 1/128 and 1, so the division below is
            // sound.
            const double g = crushGain.value;
            vL = vL * crushDry.value + quantise (crushTable, vL * g) / g * crushWet.value;
            vR = vR * crushDry.value + quantise (crushTable, vR * g) / g * crushWet.value;
        }
        else if (crushDry.value != 1.0)
        {
            vL *= crushDry.value;
            vR *= crushDry.value;
        }

        // 3. Swirl: a modulated short delay with feedback.
        swirlRate.step();
        swirlDepth.step();
        swirlFeedback.step();
        swirlWet.step();
        swirlPhase = frac (swirlPhase + swirlRate.value / sampleRate);
        if (swirlWet.value > 0.0 || swirlFeedback.value > 0.0)
        {
            double d = swirlCentreSeconds;
            if (swirlDepth.value != 0.0)
            {
                swirlSine.setStep (twoPi * swirlRate.value / sampleRate);
                // setStep comes first, as the rate may still be gliding and the sine has to
                // advance by the present step.
                swirlSine.advanceTo (twoPi * swirlPhase);
                d += swirlDepth.value * swirlSine.sine;
            }
            else
                swirlSine.restart();
            d = std::clamp (d, minDelay, swirlLongestSeconds) * sampleRate;
            const double uL = readWithin (swirlL, d);
            const double uR = readWithin (swirlR, d);
            writeTo (swirlL, flushTiny (vL + uL * swirlFeedback.value));
            writeTo (swirlR, flushTiny (vR + uR * swirlFeedback.value));
            vL += uL * swirlWet.value;
            vR += uR * swirlWet.value;
        }
        else
        {
            // The line is fed while the swirl is off, so switching it on reads recent sound and
            // not whatever was there when it went off.
            writeTo (swirlL, vL);
            writeTo (swirlR, vR);
            swirlSine.restart();
        }

        // 4. Wobble: a resonant low-pass swept by a tempo-synced sine.
        wobbleAmount.step();
        wobbleCutoff.step();
        wobbleQ.step();
        wobbleDepth.step();
        wobbleRate.step();
        wobblePhase = frac (wobblePhase + wobbleRate.value / sampleRate);
        if (wobbleAmount.value > 0.0)
        {
            double fc = wobbleCutoff.value;
            if (wobbleDepth.value != 0.0)
            {
                wobbleSine.setStep (twoPi * wobbleRate.value / sampleRate);
                wobbleSine.advanceTo (twoPi * wobblePhase);
                fc += wobbleDepth.value * wobbleSine.sine;
            }
            else
                wobbleSine.restart();
            // While the cutoff glides up to 20000 Hz it can pass Nyquist at low sample rates;
            // holding it there lets design choose the plain pass.
            fc = std::clamp (fc, 0.0, nyquist);
            if (fc != lastWobbleCutoff || wobbleQ.value != lastWobbleQ)
            {
                design (wobbleFilter, false, fc, sampleRate, wobbleQ.value);
                lastWobbleCutoff = fc;
                lastWobbleQ = wobbleQ.value;
            }
            double wL = wobbleFilter.process (vL, 0);
            double wR = wobbleFilter.process (vR, 1);
            if (wobbleAmount.value < 1.0)
            {
                wL = vL + (wL - vL) * wobbleAmount.value;
                wR = vR + (wR - vR) * wobbleAmount.value;
            }
            vL = wL;
            vR = wR;
            wobbleActive = true;
        }
        else
        {
            wobbleSine.restart();
            if (wobbleActive)
            {
                wobbleFilter.reset();
                wobbleActive = false;
            }
        }

        // 5. Gate: open in the first half of each cycle, down by the depth in the second,
        // with band-limited edges, in phase with the host's beat.
        gateBase.step();
        gateDepth.step();
        double g = gateBase.value;
        if (gateOn && gateDepth.value != 0.0)
        {
            // With a cycle of 0.25 beat, beat 3.1875 is 12.75 cycles, so the phase is 0.75, deep
            // in the second half, and g becomes 1 - depth. Beats before zero work too, because
            // frac wraps them upwards.
            const double ph = frac (gateBeat / gateStepBeats) * gateTableLength;
            if (ph >= 0.0 && ph <= gateTableLength)
            {
                // The phase can round up to the full table length; the mask then brings both reads
                // back to the start of the table.
                const int k = (int) ph;
                const double a = gateTable[k & gateMask];
                g += (a + (gateTable[(k + 1) & gateMask] - a) * (ph - k)) * gateDepth.value;
            }
            else
                g += gateDepth.value; // a beat that is no number: the gate rests open
        }
        if (g != 1.0)
        {
            vL *= g;
            vR *= g;
        }
        gateBeat += beatsPerSample;

        // 6. Echo, band-passed in its loop, added to the gated signal.
        echoTime.step();
        echoSend.step();
        echoFeedback.step();
        const double echoDelay = std::max (minDelay, std::min (echoTime.value, echoLineLimitSeconds)) * sampleRate;
        // The filter sits inside the loop and its output is both heard and fed back, so each
        // repeat is narrowed once more. This runs even with the send at 0, which is what lets the
        // echoes ring out.
        const double eL = echoFilter.process (readWithin (echoL, echoDelay), 0);
        const double eR = echoFilter.process (readWithin (echoR, echoDelay), 1);
        writeTo (echoL, flushTiny (vL * echoSend.value + eL * echoFeedback.value));
        writeTo (echoR, flushTiny (vR * echoSend.value + eR * echoFeedback.value));
        double outL = vL + eL;
        double outR = vR + eR;

        // 7. Space, fed from the gated signal; idle (and free) once it has fallen silent.
        spaceMix.step();
        spaceCutoff.step();
        if (spaceMix.value > 0.0 || ! spaceIdle)
        {
            if (spaceCutoff.value != lastSpaceCutoff)
            {
                design (spaceFilter, false, spaceCutoff.value, sampleRate, spaceFilterQDb);
                lastSpaceCutoff = spaceCutoff.value;
            }
            double sL, sR;
            // The mix scales what goes into the reverb, not what comes out, so turning it down to
            // 0 stops new sound while the tail carries on.
            space.process (spaceFilter.process (spaceMix.value * vL, 0), spaceFilter.process (spaceMix.value * vR, 1), sL, sR);
            sL *= spaceGain;
            sR *= spaceGain;
            spaceIdle = false;
            outL += spaceLevel * sL;
            outR += spaceLevel * sR;

            // The silence must last without a break: one louder sample starts the count again. At
            // 44100 Hz the space is cleared at the 44101st quiet sample in a row, far longer than
            // the gap before its first echoes return.
            if (spaceMix.value == 0.0 && std::abs (sL) + std::abs (sR) < spaceSilence)
            {
                if (++silentSamples > silenceLimit)
                {
                    space.reset();
                    spaceFilter.reset();
                    spaceIdle = true;
                    silentSamples = 0;
                }
            }
            else
                silentSamples = 0;
        }

        left[i] = outL;
        right[i] = outR;
    }

    // Once per call: damage (no number, or far beyond any signal) clears the signal
    // state at once, so the unit is itself again from the next call on.
    if (! withinSignalRange (inputSum) || ! statesUsable())
        clearSignalState();
}
