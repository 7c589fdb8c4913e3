/*
 * Mixes four effects (two low-passes in series, a sample-and-hold crusher, a modulated feedback
 * comb and a reverberant tank) by where a rolling ball lies on a unit square. Setting x or y
 * places the ball, drum hits push it, and a physics step every 16 samples moves it and sets new
 * corner weights, toward which the audio loop glides sample by sample. Each chunk runs the filters
 * and the tank over its whole input first, then hits, ball, comb, crusher and mix sample by
 * sample. The tank sends three lanes per channel through parallel combs and series allpasses, on
 * the widest vector path the processor offers. prepare must come before process, as it sizes the
 * rings and calibrates the tank's level.
 */
#include "CabbonUnit.h"

#include "../dsp/Floor.h"
#include "../dsp/NumericGuards.h"
#include "../dsp/SectionPair.h"
#include "../dsp/StereoPair.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 #define KOLM_CABBON_SSE2 1
#else
 #define KOLM_CABBON_SSE2 0
#endif

// AVX (and AVX-512 for both channels at once) for the tank's cells, compiled for those
// functions alone and used only where the processor has it.
#if KOLM_CABBON_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 // Per-function targets and __builtin_cpu_supports are GCC and Clang features, so with other
 // compilers the widest path is the two-lane SSE2 one.
 #define KOLM_CABBON_AVX 1
 #define KOLM_CABBON_AVX512 1
#else
 #define KOLM_CABBON_AVX 0
 #define KOLM_CABBON_AVX512 0
#endif

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

// This is a time constant, not a full duration: a glide covers about 63% of its distance in 20 ms.
// The corner weights use it as well as dry and wet.
constexpr double mixGlideSeconds = 0.02;
// A glide this close to its target lands on it: the gains settle exactly and a weight
// gliding to 0 never wanders into the denormal range.
constexpr double glideSnap = 1.0e-12;

// Filter corner: two resonant low-passes in series; a high-pass in front of the tank.
constexpr double highestFilterRatio = 0.49; // of the sample rate
constexpr double lowpassHz = 380.0;
constexpr double lowpass1Q = 2.8183829312644537; // 10^0.45
constexpr double lowpass2Q = 1.2589254117941673; // 10^0.1
constexpr double tankHighpassHz = 180.0;
constexpr double tankHighpassQ = 1.1220184543019633; // 10^0.05

// Crusher corner: each value held for six samples, quantised to steps of 1/32.
constexpr double crushHoldSamples = 6.0;
constexpr double crushLevels = 32.0;
constexpr double crushStep = 1.0 / crushLevels;

// Comb corner: 2.5 ms +- 1.8 ms at 0.23 Hz, never below 128 samples.
constexpr int combHeadroom = 134;
constexpr double combLineSeconds = 0.05;
constexpr double lfoRadiansPerSecond = 1.4451326206513049; // 2 pi x 0.23 Hz
constexpr double combCentreSeconds = 0.0025;
constexpr double combDepthSeconds = 0.0018;
constexpr double shortestCombDelay = 128.0;
constexpr double combFeedback = 0.7;
constexpr double combLevel = 0.7;

// Tank corner.
constexpr double tankLevel = 1.7;

constexpr double cornerScale = 0.9;

// The table, in pixels of a 920 x 412 table, and its five bumpers.
constexpr double tableWidth = 920.0;
constexpr double tableHeight = 412.0;
constexpr double heightOverWidth = 0.44782608695652176; // 412 / 920
struct Bumper
{
    double x, y, radius;
};
constexpr Bumper bumpers[] = {
    { 0.5, 0.5, 34.0 }, { 0.27, 0.72, 24.0 }, { 0.73, 0.72, 24.0 }, { 0.30, 0.27, 20.0 }, { 0.70, 0.27, 20.0 },
};

// The ball's motion.
constexpr int tickSamples = 16;
// Works as a wrap-around mask only while tickSamples is a power of two.
constexpr int tickMask = tickSamples - 1;
constexpr double restSpeed = 1.0e-4;
constexpr double dragScale = 7.0, dragFloor = 0.3;
constexpr double tiltAcceleration = 2.6;
constexpr double radiusScale = 16.0, radiusFloor = 12.0;
constexpr double wallBounceScale = 0.7, wallBounceFloor = 0.5;
constexpr double bumperBoostScale = 0.6, bumperBoostFloor = 1.2;
constexpr double bumperLeastSpeed = 0.9;
constexpr double touchingDistance = 0.001;
constexpr double fastestSpeed = 60.0;

// Kicks.
constexpr double hatKick = 0.9;
constexpr double drumKick = 2.2;
constexpr double kickLift = 0.3; // kicks also push up the table
constexpr int kickType = 0, snareType = 1, hatType = 2;

// MINSTD.
constexpr uint64_t minstdMultiplier = 16807;
constexpr uint64_t minstdModulus = 2147483647;
// Must not be 0, because a multiplicative generator started at 0 stays there.
constexpr uint32_t resetSeed = 7;

// The tank's cells.
constexpr double referenceRate = 44100.0;
constexpr int rightSpread = 23;
constexpr int cellBases[CabbonTankCells::numRings] = {
    1116, 1188, 1277, 1356, 1422, 1491, // combs
    556, 441, 341,                      // allpasses
};
constexpr int ringHeadroom = 4;
constexpr double allpassFeedback = 0.5;
constexpr double tankInputSmoothing = 0.35;
constexpr double tankOutputSeconds = 0.018;
constexpr double rotationRadiansPerSecond = 144.51326206513048; // 2 pi x 23 Hz
constexpr double tankFeedbackExponent = -0.10468187274909964; // comb feedback 10^this, 0.785811
constexpr double rotatedLevel = 0.6;
// Normalisation: 1.6 s of impulse response brought to this level per sample at 44.1 kHz.
constexpr double normalisationSeconds = 1.6;
constexpr double normalisedLevel = 0.00125;
constexpr double leastEnergy = 1.0e-30;

// NaN is tested first because std::clamp would hand it back: both of its comparisons are false for
// NaN.
double unitRange (double v) noexcept { return std::isnan (v) ? 0.0 : std::clamp (v, 0.0, 1.0); }

double kickChoice (double v) noexcept
{
    // Rounds halves up to a whole choice, so 1.4 gives 1 and 1.5 gives 2. The clamp keeps the
    // later cast to int in takeHit within range, infinities included.
    return std::isnan (v) ? 0.0 : std::clamp (std::floor (v + 0.5), (double) CabbonUnit::allHits, (double) CabbonUnit::hatsOnly);
}

StereoPair splat (double v) noexcept { return pairOf (v, v); }

// flushTiny of each lane.
StereoPair flushedPair (StereoPair x) noexcept { return absOf (x) < tinyLevel ? pairOf (0.0, 0.0) : x; }

// glideToward on each lane.
void glidePair (StereoPair& current, StereoPair target, StereoPair coefficient) noexcept
{
    const StereoPair step = target - current;
    // Each step covers a fixed share of what remains, so a glide of length 1 needs about 27.6 time
    // constants (some 0.55 s) to come within glideSnap and land. If a lane's current value is NaN
    // the comparison is false, and the lane takes its target.
    current = absOf (step) > glideSnap ? current + step * coefficient : target;
}

// True when both lanes hold their targets bit for bit, where glidePair leaves them as
// they are (a signed zero or a NaN included).
bool landed (StereoPair current, StereoPair target) noexcept
{
    const StereoPairBits c = (StereoPairBits) current, t = (StereoPairBits) target;
    return c[0] == t[0] && c[1] == t[1];
}

// The widest of the cells' paths this processor runs.
int32_t widestLanesPerStep() noexcept
{
#if KOLM_CABBON_AVX512
    // Tested from the widest down, so the first match wins. The 8 counts lanes over both channels
    // together, whereas 4 and 2 are lanes of one channel.
    if (__builtin_cpu_supports ("avx512f"))
        return 8;
#endif
#if KOLM_CABBON_AVX
    if (__builtin_cpu_supports ("avx"))
        return 4;
#endif
    return KOLM_CABBON_SSE2 ? 2 : 1;
}
} // namespace

//==============================================================================
void CabbonTankCells::prepare (double scale, int spread)
{
    // Lays the nine rings end to end in one vector, with start and delay counted in frames of
    // `lanes` floats. At 44.1 kHz with no spread the first ring is frames 0 to 1115 and the second
    // starts at 1116; a spread of 23 makes the first 1139 long. At 48 kHz 1116 scales to 1214.69
    // and is cut to 1214.
    int32_t total = 0;
    for (int k = 0; k < numRings; ++k)
    {
        delay[k] = (int32_t) (scale * (cellBases[k] + spread));
        // A ring needs at least one frame: with a delay of 0 the run length in process would be 0
        // and its loop would never finish.
        if (delay[k] < 2)
            delay[k] = 1;
        start[k] = total;
        total += delay[k];
    }
    rings.assign ((size_t) total * lanes, 0.0f);
    // The processor is asked once here, so the audio path just compares a stored number.
    lanesPerStep = widestLanesPerStep();
    reset();
}

// Clears the contents and returns each ring to its first frame; lengths, layout and the chosen
// path stay, so nothing is allocated.
void CabbonTankCells::reset() noexcept
{
    std::fill (rings.begin(), rings.end(), 0.0f);
    std::fill (std::begin (position), std::end (position), 0);
    for (auto& state : combState)
        std::fill (std::begin (state), std::end (state), 0.0);
}

namespace
{
using CellFrames = float* const*; // per ring, the frame to read (and then overwrite) at step 0

// CabbonTankCells::process over a run in which no ring wraps, one lane at a time (the
// idle fourth lane skipped).
void runCellsOneByOne (CellFrames frames, double (*combState)[CabbonTankCells::lanes],
                       const double (*in)[CabbonTankCells::lanes], double (*out)[CabbonTankCells::lanes], int n,
                       double fb, double dm) noexcept
{
    using Cells = CabbonTankCells;
    // Lanes 0 to 2 carry the signals. The fourth pads a frame to a full vector; here its sum stays
    // at the initial 0 and is written out as such.
    constexpr int usedLanes = 3;

    for (int i = 0; i < n; ++i)
    {
        double sum[Cells::lanes] = {};
        for (int k = 0; k < Cells::numCombs; ++k)
        {
            float* frame = frames[k] + i * Cells::lanes;
            for (int lane = 0; lane < usedLanes; ++lane)
            {
                // The frame still holds what was written one full ring length ago, so it must be
                // read before the write below replaces it. The comb's output is this old value;
                // what goes back in is its low-passed copy times fb plus the new input.
                const double o = frame[lane];
                // One-pole low-pass inside the feedback loop: dm is the share of the old state
                // kept. With dm at 0 the state is just the value read, and nearer 1 the highs die
                // away faster on each trip round the ring.
                combState[k][lane] = flushTiny (dm * combState[k][lane] + (1.0 - dm) * o);
                frame[lane] = (float) flushTiny (combState[k][lane] * fb + in[i][lane]);
                sum[lane] += o;
            }
        }

        for (int k = Cells::numCombs; k < Cells::numRings; ++k)
        {
            float* frame = frames[k] + i * Cells::lanes;
            for (int lane = 0; lane < usedLanes; ++lane)
            {
                // The allpass must store before sum changes, since both lines use the incoming
                // value. For a single 1 into an empty ring it gives -1 at once and stores 1; one
                // ring length later it gives 1 and stores 0.5, then gives 0.5, halving on each
                // further pass.
                const double o = frame[lane];
                frame[lane] = (float) flushTiny (o * allpassFeedback + sum[lane]);
                sum[lane] = o - sum[lane];
            }
        }
        for (int lane = 0; lane < Cells::lanes; ++lane)
            out[i][lane] = sum[lane];
    }
}
} // namespace

#if KOLM_CABBON_SSE2
namespace
{
// flushTiny on two lanes (a NaN is kept, as flushTiny keeps it).
inline __m128d flushTinyPair (__m128d x) noexcept
{
    // -0.0 has just the sign bit set, so and-not leaves the magnitude. The comparison is "not less
    // than" rather than "at least" because it is also true for NaN; the other form would turn a
    // NaN into 0.
    const __m128d magnitude = _mm_andnot_pd (_mm_set1_pd (-0.0), x);
    return _mm_and_pd (x, _mm_cmpnlt_pd (magnitude, _mm_set1_pd (tinyLevel)));
}

// The run two lanes at a time.
void runCellsInPairs (CellFrames frames, double (*combState)[CabbonTankCells::lanes],
                      const double (*in)[CabbonTankCells::lanes], double (*out)[CabbonTankCells::lanes], int n,
                      double fb, double dm) noexcept
{
    using Cells = CabbonTankCells;
    const __m128d damp = _mm_set1_pd (dm), keep = _mm_set1_pd (1.0 - dm), feed = _mm_set1_pd (fb);
    const __m128d allpassGain = _mm_set1_pd (allpassFeedback);
    // The comb states live in local registers for the whole run and go back to combState after the
    // loop, so combState is out of date while the loop runs.
    __m128d state[Cells::numCombs][2];
    for (int k = 0; k < Cells::numCombs; ++k)
    {
        state[k][0] = _mm_loadu_pd (&combState[k][0]);
        state[k][1] = _mm_loadu_pd (&combState[k][2]);
    }

    for (int i = 0; i < n; ++i)
    {
        const __m128d x01 = _mm_loadu_pd (&in[i][0]), x23 = _mm_loadu_pd (&in[i][2]);
        __m128d sum01 = _mm_setzero_pd(), sum23 = _mm_setzero_pd();
        for (int k = 0; k < Cells::numCombs; ++k)
        {
            float* const frame = frames[k] + i * Cells::lanes;
            const __m128 read = _mm_loadu_ps (frame);
            // The conversion widens the low two floats, so the high two are first moved down. On
            // the way back each narrowed pair lands in a low half, and movelh joins the two into
            // one frame.
            const __m128d o01 = _mm_cvtps_pd (read), o23 = _mm_cvtps_pd (_mm_movehl_ps (read, read));
            state[k][0] = flushTinyPair (_mm_add_pd (_mm_mul_pd (damp, state[k][0]), _mm_mul_pd (keep, o01)));
            state[k][1] = flushTinyPair (_mm_add_pd (_mm_mul_pd (damp, state[k][1]), _mm_mul_pd (keep, o23)));
            const __m128d w01 = flushTinyPair (_mm_add_pd (_mm_mul_pd (state[k][0], feed), x01));
            const __m128d w23 = flushTinyPair (_mm_add_pd (_mm_mul_pd (state[k][1], feed), x23));
            _mm_storeu_ps (frame, _mm_movelh_ps (_mm_cvtpd_ps (w01), _mm_cvtpd_ps (w23)));
            sum01 = _mm_add_pd (sum01, o01);
            sum23 = _mm_add_pd (sum23, o23);
        }

        for (int k = Cells::numCombs; k < Cells::numRings; ++k)
        {
            float* const frame = frames[k] + i * Cells::lanes;
            const __m128 read = _mm_loadu_ps (frame);
            const __m128d o01 = _mm_cvtps_pd (read), o23 = _mm_cvtps_pd (_mm_movehl_ps (read, read));
            const __m128d w01 = flushTinyPair (_mm_add_pd (_mm_mul_pd (o01, allpassGain), sum01));
            const __m128d w23 = flushTinyPair (_mm_add_pd (_mm_mul_pd (o23, allpassGain), sum23));
            _mm_storeu_ps (frame, _mm_movelh_ps (_mm_cvtpd_ps (w01), _mm_cvtpd_ps (w23)));
            sum01 = _mm_sub_pd (o01, sum01);
            sum23 = _mm_sub_pd (o23, sum23);
        }
        _mm_storeu_pd (&out[i][0], sum01);
        _mm_storeu_pd (&out[i][2], sum23);
    }

    for (int k = 0; k < Cells::numCombs; ++k)
    {
        _mm_storeu_pd (&combState[k][0], state[k][0]);
        _mm_storeu_pd (&combState[k][2], state[k][1]);
    }
}
} // namespace
#endif

#if KOLM_CABBON_AVX
namespace
{
// flushTiny on four lanes.
__attribute__ ((target ("avx"))) inline __m256d flushTinyQuad (__m256d x) noexcept
{
    const __m256d magnitude = _mm256_andnot_pd (_mm256_set1_pd (-0.0), x);
    return _mm256_and_pd (x, _mm256_cmp_pd (magnitude, _mm256_set1_pd (tinyLevel), _CMP_NLT_UQ));
}

// The run four lanes at a time.
__attribute__ ((target ("avx"))) void runCellsInQuads (CellFrames frames, double (*combState)[CabbonTankCells::lanes],
                                                   const double (*in)[CabbonTankCells::lanes],
                                                   double (*out)[CabbonTankCells::lanes], int n, double fb,
                                                   double dm) noexcept
{
    using Cells = CabbonTankCells;
    const __m256d damp = _mm256_set1_pd (dm), keep = _mm256_set1_pd (1.0 - dm), feed = _mm256_set1_pd (fb);
    const __m256d allpassGain = _mm256_set1_pd (allpassFeedback);
    __m256d state[Cells::numCombs];
    for (int k = 0; k < Cells::numCombs; ++k)
        state[k] = _mm256_loadu_pd (&combState[k][0]);

    for (int i = 0; i < n; ++i)
    {
        // Unaligned loads and stores are used here and for the frames, so neither the caller's
        // arrays nor the ring vector need special alignment.
        const __m256d x = _mm256_loadu_pd (&in[i][0]);
        __m256d sum = _mm256_setzero_pd();
        for (int k = 0; k < Cells::numCombs; ++k)
        {
            float* const frame = frames[k] + i * Cells::lanes;
            const __m256d o = _mm256_cvtps_pd (_mm_loadu_ps (frame));
            state[k] = flushTinyQuad (_mm256_add_pd (_mm256_mul_pd (damp, state[k]), _mm256_mul_pd (keep, o)));
            const __m256d written = flushTinyQuad (_mm256_add_pd (_mm256_mul_pd (state[k], feed), x));
            _mm_storeu_ps (frame, _mm256_cvtpd_ps (written));
            sum = _mm256_add_pd (sum, o);
        }
        for (int k = Cells::numCombs; k < Cells::numRings; ++k)
        {
            float* const frame = frames[k] + i * Cells::lanes;
            const __m256d o = _mm256_cvtps_pd (_mm_loadu_ps (frame));
            const __m256d written = flushTinyQuad (_mm256_add_pd (_mm256_mul_pd (o, allpassGain), sum));
            _mm_storeu_ps (frame, _mm256_cvtpd_ps (written));
            sum = _mm256_sub_pd (o, sum);
        }
        _mm256_storeu_pd (&out[i][0], sum);
    }

    for (int k = 0; k < Cells::numCombs; ++k)
        _mm256_storeu_pd (&combState[k][0], state[k]);
}

} // namespace
#endif

#if KOLM_CABBON_AVX512
namespace
{
// Products, sums and differences on eight lanes, each its own rounding (never fused).
// The all-lanes masked forms: the plain ones leave the compiler warning about the
// unused pass-through operand.
constexpr __mmask8 allLanes = 0xFF;
#define KOLM_CABBON_MUL8(a, b) _mm512_maskz_mul_round_pd (allLanes, (a), (b), _MM_FROUND_CUR_DIRECTION)
#define KOLM_CABBON_ADD8(a, b) _mm512_maskz_add_round_pd (allLanes, (a), (b), _MM_FROUND_CUR_DIRECTION)
#define KOLM_CABBON_SUB8(a, b) _mm512_maskz_sub_round_pd (allLanes, (a), (b), _MM_FROUND_CUR_DIRECTION)

// Lanes of x that flushTiny keeps as they are (a NaN among them).
__attribute__ ((target ("avx512f"))) inline __mmask8 notTinyOct (__m512d x) noexcept
{
    // The mask form of the same test: a set bit means keep, and the zeroing moves and conversions
    // that take this mask write 0 in the other lanes.
    return _mm512_cmp_pd_mask (_mm512_abs_pd (x), _mm512_set1_pd (tinyLevel), _CMP_NLT_UQ);
}

// flushTiny on eight lanes (a NaN is kept).
__attribute__ ((target ("avx512f"))) inline __m512d flushTinyOct (__m512d x) noexcept
{
    return _mm512_maskz_mov_pd (notTinyOct (x), x);
}

// The four lanes of a left frame and a right frame side by side, as doubles.
__attribute__ ((target ("avx512f"))) inline __m512d loadFramePair (const float* l, const float* r) noexcept
{
    return _mm512_maskz_cvtps_pd (allLanes, _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (l)), _mm_loadu_ps (r), 1));
}

// flushTinyOct (v) narrowed to floats, the left frame to l and the right to r (the flush
// folded into the narrowing).
__attribute__ ((target ("avx512f"))) inline void storeFlushedFramePair (float* l, float* r, __m512d v) noexcept
{
    // The mask is taken from the doubles, before narrowing, so the decision matches a flush
    // followed by a cast.
    const __m256 f = _mm512_maskz_cvtpd_ps (notTinyOct (v), v);
    _mm_storeu_ps (l, _mm256_castps256_ps128 (f));
    _mm_storeu_ps (r, _mm256_extractf128_ps (f, 1));
}

// Both channels' runs in the eight lanes of one step: the left cells in lanes 0-3, the
// right in 4-7, each lane doing what runCellsInQuads does.
__attribute__ ((target ("avx512f"))) void runBothInOcts (CellFrames framesL, CellFrames framesR,
                                                     double (*stateL)[CabbonTankCells::lanes],
                                                     double (*stateR)[CabbonTankCells::lanes],
                                                     const double (*inL)[CabbonTankCells::lanes],
                                                     const double (*inR)[CabbonTankCells::lanes],
                                                     double (*outL)[CabbonTankCells::lanes],
                                                     double (*outR)[CabbonTankCells::lanes], int n, double fb,
                                                     double dm) noexcept
{
    using Cells = CabbonTankCells;
    // Constants are shared by both channels, so one fb and one dm apply to left and right alike.
    // The states are joined as left low, right high, and are split the same way after the loop.
    const __m512d damp = _mm512_set1_pd (dm), keep = _mm512_set1_pd (1.0 - dm), feed = _mm512_set1_pd (fb);
    const __m512d allpassGain = _mm512_set1_pd (allpassFeedback);
    __m512d state[Cells::numCombs];
    for (int k = 0; k < Cells::numCombs; ++k)
        state[k] = _mm512_maskz_insertf64x4 (allLanes, _mm512_castpd256_pd512 (_mm256_loadu_pd (&stateL[k][0])),
                                       _mm256_loadu_pd (&stateR[k][0]), 1);

    for (int i = 0; i < n; ++i)
    {
        const __m512d x = _mm512_maskz_insertf64x4 (allLanes, _mm512_castpd256_pd512 (_mm256_loadu_pd (&inL[i][0])),
                                              _mm256_loadu_pd (&inR[i][0]), 1);
        __m512d sum = _mm512_setzero_pd();
        for (int k = 0; k < Cells::numCombs; ++k)
        {
            float* const l = framesL[k] + i * Cells::lanes;
            float* const r = framesR[k] + i * Cells::lanes;
            const __m512d o = loadFramePair (l, r);
            state[k] = flushTinyOct (KOLM_CABBON_ADD8 (KOLM_CABBON_MUL8 (damp, state[k]), KOLM_CABBON_MUL8 (keep, o)));
            storeFlushedFramePair (l, r, KOLM_CABBON_ADD8 (KOLM_CABBON_MUL8 (state[k], feed), x));
            sum = KOLM_CABBON_ADD8 (sum, o);
        }
        for (int k = Cells::numCombs; k < Cells::numRings; ++k)
        {
            float* const l = framesL[k] + i * Cells::lanes;
            float* const r = framesR[k] + i * Cells::lanes;
            const __m512d o = loadFramePair (l, r);
            storeFlushedFramePair (l, r, KOLM_CABBON_ADD8 (KOLM_CABBON_MUL8 (o, allpassGain), sum));
            sum = KOLM_CABBON_SUB8 (o, sum);
        }
        _mm256_storeu_pd (&outL[i][0], _mm512_maskz_extractf64x4_pd (allLanes, sum, 0));
        _mm256_storeu_pd (&outR[i][0], _mm512_maskz_extractf64x4_pd (allLanes, sum, 1));
    }

    for (int k = 0; k < Cells::numCombs; ++k)
    {
        _mm256_storeu_pd (&stateL[k][0], _mm512_maskz_extractf64x4_pd (allLanes, state[k], 0));
        _mm256_storeu_pd (&stateR[k][0], _mm512_maskz_extractf64x4_pd (allLanes, state[k], 1));
    }
}

#undef KOLM_CABBON_MUL8
#undef KOLM_CABBON_ADD8
#undef KOLM_CABBON_SUB8
} // namespace
#endif

// Both channels at once where both run eight lanes a step; otherwise each on its own
// (every channel's cells are independent of the other's, so the samples are the same).
void CabbonTankCells::processBoth (CabbonTankCells& l, CabbonTankCells& r, const double (*inL)[lanes],
                                   const double (*inR)[lanes], double (*outL)[lanes], double (*outR)[lanes], int n,
                                   double fb, double dm) noexcept
{
#if KOLM_CABBON_AVX512
    // Both objects must have chosen eight lanes, because a single step reads and writes the rings
    // of both.
    if (l.lanesPerStep == 8 && r.lanesPerStep == 8)
    {
        for (int done = 0; done < n;)
        {
            int run = n - done;
            float* framesL[numRings];
            float* framesR[numRings];
            for (int k = 0; k < numRings; ++k)
            {
                // The run ends where the first of the eighteen rings would wrap, so the inner loop
                // needs no wrap test. If the 341-frame ring stands at frame 300, a 64-sample call
                // is split into 41 and 23 samples, unless another ring wraps sooner. Positions
                // stay below their delays, so a run has at least one sample.
                run = std::min (run, std::min (l.delay[k] - l.position[k], r.delay[k] - r.position[k]));
                framesL[k] = l.rings.data() + (size_t) (l.start[k] + l.position[k]) * lanes;
                framesR[k] = r.rings.data() + (size_t) (r.start[k] + r.position[k]) * lanes;
            }
            runBothInOcts (framesL, framesR, l.combState, r.combState, inL + done, inR + done, outL + done, outR + done,
                            run, fb, dm);
            l.advance (run);
            r.advance (run);
            done += run;
        }
        return;
    }
#endif
    l.process (inL, outL, n, fb, dm);
    r.process (inR, outR, n, fb, dm);
}

// Expects a run no longer than the distance to the nearest wrap. A position then lands exactly on
// its delay at the end of a ring, which is why a test for equality is enough.
void CabbonTankCells::advance (int run) noexcept
{
    for (int k = 0; k < numRings; ++k)
    {
        position[k] += run;
        if (position[k] == delay[k])
            position[k] = 0;
    }
}

// Positions and comb states carry over from call to call, so splitting a signal into calls of
// other lengths gives the same samples. An n of 0 does nothing.
void CabbonTankCells::process (const double (*in)[lanes], double (*out)[lanes], int n, double fb, double dm) noexcept
{
    // Each ring is exactly its delay long: a frame is read, then overwritten with the
    // ring's new value. The cells run in stretches over which no ring wraps.
    for (int done = 0; done < n;)
    {
        int run = n - done;
        float* frames[numRings];
        for (int k = 0; k < numRings; ++k)
        {
            // Shortens the run to the nearest wrap of this channel's nine rings, while the frame
            // pointers are set for the run's first sample.
            run = std::min (run, delay[k] - position[k]);
            frames[k] = rings.data() + (size_t) (start[k] + position[k]) * lanes;
        }
#if KOLM_CABBON_AVX
        if (lanesPerStep >= 4) // eight lanes are two channels': one channel alone takes four
            runCellsInQuads (frames, combState, in + done, out + done, run, fb, dm);
        else
#endif
#if KOLM_CABBON_SSE2
        if (lanesPerStep == 2)
            runCellsInPairs (frames, combState, in + done, out + done, run, fb, dm);
        else
#endif
            runCellsOneByOne (frames, combState, in + done, out + done, run, fb, dm);
        advance (run);
        done += run;
    }
}

//==============================================================================
void CabbonTank::prepare (double fs)
{
    const double scale = fs / referenceRate;
    cellsL.prepare (scale, 0);
    cellsR.prepare (scale, rightSpread);

    // At least one sample, because the output ring is read before it is written: a delay of 0
    // would read the slot about to be replaced, which is a whole ring length old. At 44.1 kHz
    // 793.8 is cut to 793.
    outputDelay = std::max ((int32_t) (tankOutputSeconds * fs), (int32_t) 1);
    outRingL.prepare (outputDelay + ringHeadroom);
    outRingR.prepare (outputDelay + ringHeadroom);

    phaseIncrement = rotationRadiansPerSecond / fs;
    rotation.setStep (phaseIncrement);
    feedback = std::pow (10.0, tankFeedbackExponent);

    // Energy normalisation on the tank's own impulse response.
    const int length = (int) (normalisationSeconds * fs);
    // The measurement needs silent rings and a gain of 1, or old signal and the previous gain
    // would enter the energy. It runs with whatever damping holds at this moment.
    reset();
    outputGain = 1.0;
    double energy = 0.0;
    double in[chunkLength] = {}, outL[chunkLength], outR[chunkLength];
    in[0] = 1.0;
    for (int start = 0; start < length; start += chunkLength)
    {
        const int n = std::min (chunkLength, length - start);
        process (in, in, outL, outR, n);
        // The impulse belongs to the first sample of the first chunk alone; from here on the input
        // is silence and the tank just rings out.
        in[0] = 0.0;
        for (int i = 0; i < n; ++i)
            energy += outL[i] * outL[i] + outR[i] * outR[i];
    }
    double perChannel = 0.5 * energy;
    // Keeps the division below finite when the response carries practically no energy.
    if (perChannel <= leastEnergy)
        perChannel = leastEnergy;
    // Makes the root mean square of the response equal to the wanted level. At 44.1 kHz length is
    // 70560 and the numerator about 265.6 x 0.00125 = 0.332; an energy of 4 per channel would give
    // a gain of 0.166. The referenceRate / fs factor halves the level per sample at 88.2 kHz.
    outputGain = std::sqrt ((double) length) * (referenceRate / fs * normalisedLevel) / std::sqrt (perChannel);
    // Removes the tail of the measuring impulse, which would otherwise sound in the first real
    // output.
    reset();
}

// phase and the rotation object must restart together, since the oscillator advances in fixed
// steps alongside phase.
void CabbonTank::reset() noexcept
{
    cellsL.reset();
    cellsR.reset();
    outRingL.reset();
    outRingR.reset();
    inputL = inputR = 0.0;
    phase = 0.0;
    rotation.restart();
}

void CabbonTank::process (double inL, double inR, double& outL, double& outR) noexcept
{
    processChunk (&inL, &inR, &outL, &outR, 1);
}

// Cut into chunks because the per-sample arrays for the rotation and the cells hold chunkLength
// entries. In-place use works: a chunk's input is read completely before its first output is
// written.
void CabbonTank::process (const double* inL, const double* inR, double* outL, double* outR, int n) noexcept
{
    for (int start = 0; start < n; start += chunkLength)
        processChunk (inL + start, inR + start, outL + start, outR + start, std::min (chunkLength, n - start));
}

void CabbonTank::processChunk (const double* inL, const double* inR, double* outL, double* outR, int n) noexcept
{
    auto inputAt = [inL, inR] (int i) { return pairOf (inL[i], inR[i]); };
    processChunkFrom (inputAt, outL, outR, n);
}

// inputAt is called exactly once per sample, in rising order, before anything is written to the
// outputs. CabbonUnit::processChunk depends on this, as its callable advances filters and fills
// arrays. The body stands in this source file, so the template can be instantiated from here.
template <typename InputAt>
void CabbonTank::processChunkFrom (InputAt& inputAt, double* outL, double* outR, int n) noexcept
{
    using Cells = CabbonTankCells;

    // The cells' inputs depend only on the tank's input and the rotation, so the cells
    // can run over the whole chunk at once. Left and right side by side in a pair.
    StereoPair input = pairOf (inputL, inputR);
    for (int i = 0; i < n; ++i)
    {
        const StereoPair in = inputAt (i);
        rotation.advanceTo (phase);
        const double cs = rotation.cosine;
        const double sn = rotation.sine;
        phase += phaseIncrement;
        // One subtraction is enough because the step per sample is far below a full turn at audio
        // rates.
        if (phase > twoPi)
            phase -= twoPi;
        chunkCos[i] = cs;
        chunkSin[i] = sn;

        // One-pole low-pass moving 35% of the way to the new input per sample: a lone 1 gives
        // 0.35, then 0.2275. The share is the same at every sample rate, so the corner frequency
        // moves with the rate.
        input = flushedPair (input + (in - input) * splat (tankInputSmoothing));
        const StereoPair byCos = input * splat (cs), bySin = input * splat (sn);
        for (int ch = 0; ch < 2; ++ch)
        {
            cellIn[ch][i][Cells::mainLane] = input[ch];
            cellIn[ch][i][Cells::cosLane] = byCos[ch];
            cellIn[ch][i][Cells::sinLane] = bySin[ch];
        }
    }
    inputL = input[0];
    inputR = input[1];

    CabbonTankCells::processBoth (cellsL, cellsR, cellIn[0], cellIn[1], cellOut[0], cellOut[1], n, feedback, damping);

    // Both output rings move in lockstep (the same length, written once a sample each).
    const int32_t mask = outRingL.mask;
    int32_t write = outRingL.writeIndex;
    float* const ringL = outRingL.buffer.data();
    float* const ringR = outRingR.buffer.data();
    for (int i = 0; i < n; ++i)
    {
        const double* cellL = cellOut[0][i];
        const double* cellR = cellOut[1][i];
        // Undoes the rotation applied at the input. An echo of delay D went in times cos and sin
        // of the old phase, so this difference leaves it times sin(phase step x D), whatever the
        // phase itself is. At 44.1 kHz an echo of 1116 samples is weighted by sin(3.657), about
        // -0.49. chunkSin and chunkCos must therefore be the very values used for this sample's
        // input.
        const StereoPair rotated = pairOf (cellL[Cells::cosLane], cellR[Cells::cosLane]) * splat (chunkSin[i])
                                   - pairOf (cellL[Cells::sinLane], cellR[Cells::sinLane]) * splat (chunkCos[i]);
        // Reading before writing makes the delay exactly outputDelay samples. The mask wraps a
        // negative difference to the ring's end.
        const size_t tap = (size_t) ((write - outputDelay) & mask);
        outL[i] = ringL[tap];
        outR[i] = ringR[tap];
        const StereoPair written = flushedPair (
            (rotated * splat (rotatedLevel) + pairOf (cellL[Cells::mainLane], cellR[Cells::mainLane])) * splat (outputGain));
        ringL[(size_t) write] = (float) written[0];
        ringR[(size_t) write] = (float) written[1];
        write = (write + 1) & mask;
    }
    outRingL.writeIndex = outRingR.writeIndex = write;
}

// A NaN in one state survives the addition and opposite infinities add to NaN, so one test of the
// sum covers them. The rings are not scanned; what they hold passes through the comb states as it
// is read.
bool CabbonTank::statesUsable() const noexcept
{
    double sum = inputL + inputR;
    for (const auto* cells : { &cellsL, &cellsR })
        for (const auto& state : cells->combState)
            for (double s : state)
                sum += s;
    return withinSignalRange (sum);
}

//==============================================================================
void CabbonUnit::prepare (double fs)
{
    sampleRate = fs;
    mixCoeff = 1.0 - std::exp (-1.0 / (mixGlideSeconds * fs));
    lfoIncrement = lfoRadiansPerSecond / fs;
    lfo.setStep (lfoIncrement);

    BiquadCoeffs lowpass1, lowpass2, highpass;
    // Keeps the corner below half the sample rate, where the design would break down; at usual
    // audio rates the 380 Hz stands.
    const double filterHz = std::min (highestFilterRatio * fs, lowpassHz);
    designBiquadAt (LowPass, filterHz, fs, lowpass1Q, 0.0, lowpass1);
    designBiquadAt (LowPass, filterHz, fs, lowpass2Q, 0.0, lowpass2);
    designBiquadAt (HighPass, std::min (highestFilterRatio * fs, tankHighpassHz), fs, tankHighpassQ, 0.0, highpass);
    lowpass1L.coeffs = lowpass1R.coeffs = lowpass1;
    lowpass2L.coeffs = lowpass2R.coeffs = lowpass2;
    highpassL.coeffs = highpassR.coeffs = highpass;

    // The longest comb delay is 4.3 ms, about 190 samples at 44.1 kHz, against some 2339
    // requested. At very low rates the time-based part shrinks, but the fixed 134 still holds the
    // 128-sample minimum and its interpolation neighbour.
    combL.prepare (combHeadroom + (int) (combLineSeconds * fs));
    combR.prepare (combHeadroom + (int) (combLineSeconds * fs));

    tank.prepare (fs);

    ready = false;
    // -1 lies outside the clamped 0..1 range, so the setParameters call below is sure to see a
    // changed position and place the ball.
    lastX = lastY = -1.0;
    // The order must match the rows read in setParameters. Going through it again clamps the
    // stored settings and puts the targets in place.
    const double own[numSettings] = { x, y, flip, tilt, drag, bounce, kicks, size, mix };
    setParameters (own);
    // Cleared a second time because the call above set it: the first settings that arrive after
    // prepare are then taken at once instead of gliding in.
    ready = false;
    reset();
}

// Clears what carries audio. The ball, the weights, the mix, the comb's modulation and the random
// sequence go on, so recovery from damage does not move the effect to another corner.
void CabbonUnit::clearSignalState() noexcept
{
    for (auto* section : { &lowpass1L, &lowpass1R, &lowpass2L, &lowpass2R, &highpassL, &highpassR })
        section->reset();
    combL.reset();
    combR.reset();
    crushL = crushR = 0.0;
    tank.reset();
}

// The order matters: the ball must be placed before updateWeights turns its position into targets,
// and the targets must be set before landOnTargets copies them. Seed and tick restart too, so the
// same hits and settings after a reset give the same ball path.
void CabbonUnit::reset() noexcept
{
    clearSignalState();
    crushCounter = 0.0;
    lfoPhase = 0.0;
    lfo.restart();
    seed = resetSeed;
    tick = 0;
    ballX = x;
    ballY = y;
    lastX = x;
    lastY = y;
    velX = velY = 0.0;
    updateWeights();
    wetTarget = mix;
    dryTarget = 1.0 - mix;
    landOnTargets();
}

void CabbonUnit::landOnTargets() noexcept
{
    filterWeight = filterWeightTarget;
    crushWeight = crushWeightTarget;
    combWeight = combWeightTarget;
    tankWeight = tankWeightTarget;
    dry = dryTarget;
    wet = wetTarget;
}

void CabbonUnit::setParameters (const double* rows) noexcept
{
    x = unitRange (rows[0]);
    y = unitRange (rows[1]);
    flip = unitRange (rows[2]);
    tilt = unitRange (rows[3]);
    drag = unitRange (rows[4]);
    bounce = unitRange (rows[5]);
    kicks = kickChoice (rows[6]);
    size = unitRange (rows[7]);
    mix = unitRange (rows[8]);

    // Compared with the last settings, not with the ball, which may have rolled elsewhere.
    // Changing another setting thus leaves it rolling, while a new x or y puts it there at rest.
    // The comparison follows clamping, so going from 1.2 to 1.5 counts as no change.
    if (x != lastX || y != lastY)
    {
        lastX = x;
        lastY = y;
        ballX = x;
        ballY = y;
        velX = velY = 0.0;
        updateWeights();
    }

    wetTarget = mix;
    dryTarget = 1.0 - mix;
    if (! ready)
    {
        landOnTargets();
        ready = true;
    }
}

void CabbonUnit::updateWeights() noexcept
{
    // Each corner's share is the product of its distances along x and y, and the four add up to 1.
    // (0, 1) is the filter, (1, 1) the crusher, (0, 0) the comb and (1, 0) the tank. In the centre
    // the shares are 0.25, h is 0.5, the scale 1.273 and each weight 0.636; in a corner one weight
    // is 0.9 and the rest are 0.
    const double filterCorner = (1.0 - ballX) * ballY;
    const double crushCorner = ballX * ballY;
    const double combCorner = (1.0 - ballX) * (1.0 - ballY);
    const double tankCorner = ballX * (1.0 - ballY);
    double h = std::sqrt (filterCorner * filterCorner + crushCorner * crushCorner + combCorner * combCorner
                          + tankCorner * tankCorner);
    // Written as a negation so that a NaN takes this branch as well as 0.
    if (! (h > 0.0))
        h = 1.0;
    const double scale = cornerScale / std::sqrt (h);
    // The max keeps a slightly negative share, from a position just past an edge, from turning
    // into NaN under the root.
    filterWeightTarget = std::sqrt (std::max (filterCorner, 0.0)) * scale;
    crushWeightTarget = std::sqrt (std::max (crushCorner, 0.0)) * scale;
    combWeightTarget = std::sqrt (std::max (combCorner, 0.0)) * scale;
    tankWeightTarget = std::sqrt (std::max (tankCorner, 0.0)) * scale;
}

void CabbonUnit::physicsTick() noexcept
{
    // Walls and bumpers are skipped too, so a ball placed against an edge or inside a bumper stays
    // there until a hit moves it.
    if (std::abs (velX) + std::abs (velY) <= restSpeed)
        return; // a ball at rest stays at rest, whatever the tilt

    const double dt = tickSamples / sampleRate;
    // The exponential is worked out again just when drag or the rate changes. Speed decays at 0.3
    // to 7.3 per second, a time constant of 3.3 s at drag 0 and 0.14 s at drag 1.
    if (drag != frictionDrag || sampleRate != frictionRate)
    {
        frictionDrag = drag;
        frictionRate = sampleRate;
        friction = std::exp (-(drag * dragScale + dragFloor) * dt);
    }
    const double g = friction;
    velX *= g;
    // A tilt of 0.5 is level; above it the ball is pulled toward y = 0, below it toward y = 1, by
    // up to 2.6 table heights per second squared. The new velocity then moves the position in the
    // same tick.
    velY = (velY - (tilt - 0.5) * 2.0 * tiltAcceleration * dt) * g;
    ballX += velX * dt;
    ballY += velY * dt;

    // The ball's radius is 12 to 28 pixels. Positions are fractions of the table, so it becomes
    // two margins: 20 pixels is 0.022 of the width but 0.049 of the height.
    const double r = size * radiusScale + radiusFloor;
    const double rx = r / tableWidth;
    const double ry = r / tableHeight;
    const double e = bounce * wallBounceScale + wallBounceFloor;

    // The ball is put back on the edge and its speed forced inward through the absolute value, so
    // a ball already heading in is not turned out again. The factor e runs from 0.5 to 1.2 and
    // exceeds 1 for bounce above about 0.71, where walls add speed; the clamp at the end of the
    // tick bounds it.
    if (ballX < rx)
    {
        ballX = rx;
        velX = std::abs (velX) * e;
    }
    if (ballX > 1.0 - rx)
    {
        ballX = 1.0 - rx;
        velX = -std::abs (velX) * e;
    }
    if (ballY < ry)
    {
        ballY = ry;
        velY = std::abs (velY) * e;
    }
    if (ballY > 1.0 - ry)
    {
        ballY = 1.0 - ry;
        velY = -std::abs (velY) * e;
    }

    for (const auto& b : bumpers)
    {
        // Distances are taken in pixels because bumpers are round on the table but not in the
        // stretched unit square.
        const double dxp = (ballX - b.x) * tableWidth;
        const double dyp = (ballY - b.y) * tableHeight;
        const double reach = r + b.radius;
        // hypot is never below either side's magnitude: a ball that far off on one axis
        // does not touch, whatever the other.
        if (std::abs (dxp) >= reach || std::abs (dyp) >= reach)
            continue;
        const double dist = std::hypot (dxp, dyp);
        // Centres that practically coincide give no direction to push in and would divide by
        // almost 0. A ball started at x = y = 0.5 sits exactly on the middle bumper's centre and
        // is skipped here.
        if (! (dist < reach && dist > touchingDistance))
            continue;

        const double nx = dxp / dist;
        const double ny = dyp / dist;
        // The sign of the velocity along the line from bumper to ball, in pixels: negative means
        // approaching. A ball already leaving gets no second boost, though it is still moved out
        // below.
        if (velY * tableHeight * ny + velX * tableWidth * nx < 0.0) // moving into the bumper
        {
            const double speed = std::max (std::hypot (velX, velY) * (bounce * bumperBoostScale + bumperBoostFloor),
                                           bumperLeastSpeed);
            // The ball leaves straight along the line between the centres; this is no mirror
            // reflection. velX counts widths and velY heights, so the ratio gives both the same
            // pixel scale. Hit head-on at speed 1 along y with bounce 0, it leaves at 1.2.
            velX = speed * nx * heightOverWidth;
            velY = speed * ny;
        }
        // Places the ball so that it just touches. Later bumpers in the loop test this new
        // position.
        ballX = nx * reach / tableWidth + b.x;
        ballY = ny * reach / tableHeight + b.y;
    }

    velX = std::clamp (velX, -fastestSpeed, fastestSpeed);
    velY = std::clamp (velY, -fastestSpeed, fastestSpeed);
    // Exactly zero, so that the next tick returns at once and the targets stand still.
    if (std::abs (velX) + std::abs (velY) < restSpeed)
        velX = velY = 0.0;

    updateWeights();
}

double CabbonUnit::nextRandom() noexcept
{
    // The product needs 64 bits, as it can reach about 3.6e13. The modulus is prime, so a nonzero
    // seed never becomes 0 and the result lies strictly between 0 and 1. After a reset the first
    // value is 7 x 16807 / 2147483647, about 0.000055, and the second about 0.92.
    seed = (uint32_t) (((uint64_t) seed * minstdMultiplier) % minstdModulus);
    return (double) seed / (double) minstdModulus;
}

void CabbonUnit::takeHit (const HitEvent& hit) noexcept
{
    const int choice = (int) kicks;
    const bool kicksBall = choice == allHits || (choice == kicksOnly && hit.type == kickType)
                           || (choice == snaresOnly && hit.type == snareType) || (choice == hatsOnly && hit.type == hatType);
    if (! kicksBall)
        return;

    // Drawn after the choice above, so ignored hits leave the random sequence where it was.
    const double angle = nextRandom() * twoPi;
    const double f = unitRange (hit.strength) * flip * (hit.type == hatType ? hatKick : drumKick);
    // The push adds to the current velocity, so close hits build up until the next tick limits
    // them. A full-strength kick with flip at 0.5 gives f = 1.1 in a random direction, plus 0.33
    // on velY.
    velX += std::cos (angle) * f;
    velY += std::sin (angle) * f + (hit.type == kickType ? kickLift * f : 0.0);
}

bool CabbonUnit::statesUsable() const noexcept
{
    double sum = 0.0;
    for (const auto* section : { &lowpass1L, &lowpass1R, &lowpass2L, &lowpass2R, &highpassL, &highpassR })
        sum += section->z1 + section->z2;
    return withinSignalRange (sum) && tank.statesUsable();
}

void CabbonUnit::process (double* left, double* right, int numSamples, const HitEvent* hits, int hitCount) noexcept
{
    if (combL.buffer.empty())
        return; // not prepared: the signal passes

    if (hits == nullptr)
        hitCount = 0;
    hitCount = std::clamp (hitCount, 0, maxHitEventsPerCall);

    // Damage (no number, or far beyond any signal) shows in the sum of |input|
    // whatever state it reached.
    double inputSum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        inputSum += std::abs (left[i]) + std::abs (right[i]);

    // Shared by the chunks of one call, so no hit is taken twice. Hits must be sorted by
    // sampleIndex, since a later one placed first holds back those behind it; an index at or past
    // numSamples is not taken.
    int nextHit = 0;
    for (int start = 0; start < numSamples; start += CabbonTank::chunkLength)
        processChunk (left + start, right + start, std::min (CabbonTank::chunkLength, numSamples - start), start, hits,
                      hitCount, nextHit);

    // Once per call: damage clears the signal state at once, so the unit is itself
    // again from the next call on.
    if (! withinSignalRange (inputSum) || ! statesUsable())
        clearSignalState();
}

void CabbonUnit::processChunk (double* left, double* right, int n, int offset, const HitEvent* hits, int hitCount,
                               int& nextHit) noexcept
{
    // The tank hears only the high-passed input: it runs first, over the whole chunk.
    // The corner low-passes hear only the input too, so they run in the same loop as
    // the high-pass and the tank's input stage (their recursions overlap); both channels
    // of each section side by side.
    double filteredL[CabbonTank::chunkLength], filteredR[CabbonTank::chunkLength];
    {
        SectionPair highpass (highpassL, highpassR), lowpass1 (lowpass1L, lowpass1R), lowpass2 (lowpass2L, lowpass2R);
        auto inputAt = [&] (int i) {
            const StereoPair v = pairOf (left[i], right[i]);
            const StereoPair toTank = highpass.process (v, flushedPair);
            const StereoPair filtered = lowpass2.process (lowpass1.process (v, flushedPair), flushedPair);
            filteredL[i] = filtered[0];
            filteredR[i] = filtered[1];
            return toTank;
        };
        // Must run before the loop below, which overwrites left and right with the output. It also
        // fills filteredL and filteredR as a side effect of fetching the tank's input.
        tank.processChunkFrom (inputAt, tankOutL, tankOutR, n);
        // Hands the filter states back to the per-channel sections, from which the next chunk's
        // pairs are built and which statesUsable reads.
        highpass.storeInto (highpassL, highpassR);
        lowpass1.storeInto (lowpass1L, lowpass1R);
        lowpass2.storeInto (lowpass2L, lowpass2R);
    }

    // The glided values in three pairs, each lane gliding on its own. The targets move
    // only in a physics tick; a pair that sits on its targets stays there without a step.
    StereoPair filterCrush = pairOf (filterWeight, crushWeight), combTank = pairOf (combWeight, tankWeight);
    StereoPair dryWet = pairOf (dry, wet);
    StereoPair filterCrushTarget = pairOf (filterWeightTarget, crushWeightTarget);
    StereoPair combTankTarget = pairOf (combWeightTarget, tankWeightTarget);
    const StereoPair dryWetTarget = pairOf (dryTarget, wetTarget);
    const StereoPair glide = pairOf (mixCoeff, mixCoeff);
    bool weightsMove = ! landed (filterCrush, filterCrushTarget) || ! landed (combTank, combTankTarget);
    const bool mixMoves = ! landed (dryWet, dryWetTarget);

    // Both comb rings move in lockstep (the same length, written once a sample each), so
    // one write position and one interpolation serve both channels.
    const int32_t combMask = combL.mask;
    int32_t combWrite = combL.writeIndex;
    float* const combBufferL = combL.buffer.data();
    float* const combBufferR = combR.buffer.data();
    StereoPair crush = pairOf (crushL, crushR);

    for (int i = 0; i < n; ++i)
    {
        // Hits are taken before the tick, so one that falls on a tick sample moves the ball at
        // once; otherwise it waits up to 15 samples. Adding offset turns the chunk's index into
        // the call's.
        for (; nextHit < hitCount && hits[nextHit].sampleIndex <= offset + i; ++nextHit)
            takeHit (hits[nextHit]);

        if (tick == 0)
        {
            physicsTick();
            filterCrushTarget = pairOf (filterWeightTarget, crushWeightTarget);
            combTankTarget = pairOf (combWeightTarget, tankWeightTarget);
            weightsMove = ! landed (filterCrush, filterCrushTarget) || ! landed (combTank, combTankTarget);
        }
        // tick is a member, so the 16-sample rhythm runs on across chunks and calls of any length.
        tick = (tick + 1) & tickMask;

        if (weightsMove)
        {
            glidePair (filterCrush, filterCrushTarget, glide);
            glidePair (combTank, combTankTarget, glide);
        }
        if (mixMoves)
            glidePair (dryWet, dryWetTarget, glide);

        lfo.advanceTo (lfoPhase);
        const double m = lfo.sine;
        lfoPhase += lfoIncrement;
        if (lfoPhase > twoPi)
            lfoPhase -= twoPi;
        // At 44.1 kHz the centre is 110 samples, below the 128 minimum, so the delay rests at 128
        // for over half of each cycle and swings up to about 190. At 192 kHz the shortest swing is
        // 134 samples and the minimum no longer acts.
        const double combDelay = std::max ((m * combDepthSeconds + combCentreSeconds) * sampleRate, shortestCombDelay);

        const StereoPair v = pairOf (left[i], right[i]);
        crushCounter += 1.0;
        if (crushCounter >= crushHoldSamples)
        {
            // Subtracting keeps any remainder of the count. After a reset the first value is
            // captured on the sixth sample, with 0 held until then. An input of 0.3 becomes 10.1,
            // is floored to 10 and held as 0.3125.
            crushCounter -= crushHoldSamples;
            // never -0 inside, where floorOf and std::floor differ
            crush = pairOf (floorOf (v[0] * crushLevels + 0.5) * crushStep, floorOf (v[1] * crushLevels + 0.5) * crushStep);
        }

        const double position = (double) combWrite - combDelay;
        // Floor, not truncation, because the position is often negative: with the write slot at 10
        // and a delay of 128.25 it is -118.25, giving slot -119 and t = 0.75. The mask then wraps
        // both slots, and the delay of at least 128 means both were written earlier.
        const double whole = floorOf (position); // position is never -0, where the two differ
        const double t = position - whole;
        const int at = (int) whole;
        const size_t before = (size_t) (at & combMask), after = (size_t) ((at + 1) & combMask);
        const StereoPair z = pairOf (combBufferL[before], combBufferR[before]) * splat (1.0 - t)
                             + pairOf (combBufferL[after], combBufferR[after]) * splat (t);
        // The comb, like the filters and the tank, runs whatever its weight, so a ball rolling
        // into its corner finds it already sounding.
        const StereoPair written = flushedPair (z * splat (combFeedback) + v);
        combBufferL[(size_t) combWrite] = (float) written[0];
        combBufferR[(size_t) combWrite] = (float) written[1];
        combWrite = (combWrite + 1) & combMask;

        // The comb and tank corners include the direct signal, while the filter and crusher
        // corners replace it. The weights act on the outputs, after the feedback paths, so gliding
        // them does not disturb the stored states.
        const StereoPair corners = splat (filterCrush[1]) * crush + splat (filterCrush[0]) * pairOf (filteredL[i], filteredR[i])
                                   + splat (combTank[0] * combLevel) * (z + v)
                                   + splat (combTank[1]) * (splat (tankLevel) * pairOf (tankOutL[i], tankOutR[i]) + v);
        const StereoPair out = corners * splat (dryWet[1]) + v * splat (dryWet[0]);
        left[i] = out[0];
        right[i] = out[1];
    }

    // The loop worked on local copies; the next chunk starts from these members, so a value left
    // out here would jump back.
    filterWeight = filterCrush[0];
    crushWeight = filterCrush[1];
    combWeight = combTank[0];
    tankWeight = combTank[1];
    dry = dryWet[0];
    wet = dryWet[1];
    // One position is stored for both rings; they must keep equal lengths and be reset together
    // for this to hold.
    combL.writeIndex = combR.writeIndex = combWrite;
    crushL = crush[0];
    crushR = crush[1];
}
