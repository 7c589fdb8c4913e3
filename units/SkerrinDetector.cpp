/*
 * Turns mono samples into three drum gates and a residual. Each sample is filtered into squared
 * band values, which feed both the flux sums and the onsets being measured. At each hop the flux
 * rises go to three pickers, and an accepted peak queues an onset; once its measuring time has run
 * out, its band levels are compared with the running references and the matching drums' holds are
 * restarted. The gates follow those holds sample by sample. State carries over from call to call,
 * so prepare() has to come first and samples must arrive in order, without gaps.
 */
#include "SkerrinDetector.h"

#include "../dsp/Finite.h"

#include <algorithm>
#include <cmath>

namespace skerrin
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double butterworthQ = 0.707;

// Onset front end.
constexpr double highRateThreshold = 70000.0; // above it the hop doubles
constexpr int32_t hopAtHighRates = 512, hopAtOtherRates = 256;
constexpr double lowSplitHz = 150.0, highSplitHz = 4000.0;
constexpr double kickBandHz = 120.0, hatBandHz = 6000.0;
constexpr double highFluxWeight = 1.5;
constexpr double maxHalfLifeSeconds = 4.0;
constexpr double meanSeconds = 0.18;
// Starts above zero so that the first division by fmax is defined even in silence.
constexpr double firstMax = 1.0e-6;
constexpr double floorAtNoSensitivity = 0.28, floorPerSensitivity = 0.24;
constexpr double meanWeight = 1.3;
constexpr double smallestPeak = 1.0e-5;
constexpr double minGapSeconds = 0.045;
// Far enough back that the first onset passes the gap test, although its frame start can be
// negative.
constexpr int64_t longAgo = -1000000;

// Voicing bands.
constexpr double subLowPassHz = 110.0, subHighPassHz = 30.0;
constexpr double bodyHighPassHz = 120.0, bodyLowPassHz = 550.0;
constexpr double crackHighPassHz = 900.0, crackLowPassHz = 5000.0;
constexpr double airHighPassHz = 6000.0;
constexpr double measureSeconds = 0.012;
constexpr double refHalfLifeSeconds = 12.0;

// Deciding.
constexpr double audibleShare = 0.012; // of the loudest reference: quieter bands read 0
constexpr double referenceHeadroom = 0.9;
constexpr double smallestLevel = 1.0e-9;
constexpr double snareCrackOnly = 0.6;
constexpr double smallestAirShare = 0.04;
constexpr double kickThreshold = 0.35, snareThreshold = 0.4, hatThreshold = 0.3;
constexpr double velocityScale = 1.6, largestVelocity = 1.2;

// Gates (Kick, Snare, Hats).
constexpr double holdSeconds[numDrums] = { 0.07, 0.055, 0.025 };
constexpr double releaseSeconds[numDrums] = { 0.2, 0.15, 0.06 };
constexpr double attackSeconds = 0.0012;

// Coefficient for y += c * (x - y). For 150 Hz at 48 kHz it is about 0.0194, so each sample closes
// roughly 2 % of the distance to the input.
double onePoleCoefficient (double hz, double sampleRate) noexcept { return 1.0 - std::exp (-2.0 * pi * hz / sampleRate); }

BiquadCoeffs butterworth (int shape, double hz, double sampleRate) noexcept
{
    BiquadCoeffs c;
    designBiquad (shape, hz, sampleRate, butterworthQ, 0.0, c);
    return c;
}

void design (BiquadSection& s, int shape, double hz, double sampleRate) noexcept
{
    s.coeffs = butterworth (shape, hz, sampleRate);
    s.reset();
}

// Level v against its reference r, as 0..1. With r = 0.25 and loudest = 1, v = 0.2 gives 0.2 /
// 0.225 = 0.89, and v = 0.24 is capped at 1. A band whose reference is tiny beside the loudest
// reads 0, so its noise can't pass for a hit.
double norm (double v, double r, double loudest) noexcept
{
    if (r < audibleShare * loudest)
        return 0.0;
    return std::min (1.0, v / std::max (referenceHeadroom * r, smallestLevel));
}
} // namespace

void Picker::prepare (double hopsPerSecond) noexcept
{
    f2 = f1 = 0.0;
    fmax = firstMax;
    mean = 0.0;
    // Both constants are per hop, so they depend on the hop rate. At 48 kHz there are 187.5 hops a
    // second: the maximum halves over 750 hops, and the mean moves by about 2.9 % of its distance
    // per hop.
    maxDecay = std::exp (std::log (0.5) / (maxHalfLifeSeconds * hopsPerSecond));
    meanCoeff = 1.0 - std::exp (-1.0 / (meanSeconds * hopsPerSecond));
}

// Tests f1, not f, because a peak shows only once the next value is known; detection therefore
// comes one hop late. The mean is updated after the test, so f doesn't raise the threshold f1 has
// to meet. With a floor of 0.184 and a mean of 0.1, f1 must reach 0.314 of the maximum. Two equal
// values in a row can both pass; if the first made an onset, hopStep's gap test holds back the
// second.
bool Picker::push (double f, double floor) noexcept
{
    fmax = std::max (f, fmax * maxDecay);
    const bool peak = f1 >= f2 && f1 >= f && f1 / fmax >= floor + meanWeight * mean && f1 > smallestPeak;
    mean += (f / fmax - mean) * meanCoeff;
    f2 = f1;
    f1 = f;
    return peak;
}

// Call once per hop, since it shifts and clears the sums. The two-hop window overlaps its
// predecessor by half, which spreads a step over two hops: with hop 256 and sums of 2.56 after
// silence, the level goes 0, 0.071, 0.1, so the rises are 0.071, 0.029 and then 0. Falling levels
// count as 0.
double FluxBand::rise (int hopLength) noexcept
{
    const double e = std::sqrt ((previous + sum) / (2.0 * hopLength));
    previous = sum;
    sum = 0.0;
    const double r = std::max (0.0, e - last);
    last = e;
    return r;
}

void Detector::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    const double fs = sampleRate;
    hop = fs > highRateThreshold ? hopAtHighRates : hopAtOtherRates;

    low = lp4k = 0.0;
    lowCoeff = onePoleCoefficient (lowSplitHz, fs);
    lp4kCoeff = onePoleCoefficient (highSplitHz, fs);
    for (auto* band : { &lowBand, &midBand, &highBand, &kickBand, &hatBand })
        *band = FluxBand();
    for (auto& stage : kickAndHatBands)
    {
        stage.setLane (0, butterworth (LowPass, kickBandHz, fs));
        stage.setLane (1, butterworth (HighPass, hatBandHz, fs));
        stage.reset();
    }
    hopPos = 0;
    sampleCount = 0;
    lastOnset = longAgo;

    const double hopsPerSecond = fs / hop;
    for (auto* p : { &wide, &kick, &hat })
        p->prepare (hopsPerSecond);
    minGap = (int32_t) (minGapSeconds * fs);

    // The lanes of one stage may differ in shape: here sub gets its first low-pass while body gets
    // its high-pass. Lane order has to match what filterOne reads.
    subAndBody[0].setLane (0, butterworth (LowPass, subLowPassHz, fs));
    subAndBody[0].setLane (1, butterworth (HighPass, bodyHighPassHz, fs));
    subAndBody[1].setLane (0, butterworth (LowPass, subLowPassHz, fs));
    subAndBody[1].setLane (1, butterworth (LowPass, bodyLowPassHz, fs));
    design (subHighPass, HighPass, subHighPassHz, fs);
    crackAndAir[0].setLane (0, butterworth (HighPass, crackHighPassHz, fs));
    crackAndAir[0].setLane (1, butterworth (HighPass, airHighPassHz, fs));
    crackAndAir[1].setLane (0, butterworth (LowPass, crackLowPassHz, fs));
    crackAndAir[1].setLane (1, butterworth (HighPass, airHighPassHz, fs));
    for (auto* stage : { &subAndBody[0], &subAndBody[1], &crackAndAir[0], &crackAndAir[1] })
        stage->reset();

    pendingCount = 0;
    measureLength = (int32_t) (measureSeconds * fs);

    for (int b = 0; b < numVoicingBands; ++b)
    {
        ref[b] = 0.0;
        // A band that isn't warm takes its first measured level as its reference, not a maximum
        // against 0.
        warm[b] = false;
    }
    refDecay = std::exp (std::log (0.5) / (refHalfLifeSeconds * fs));
    refUpdatedAt = 0;

    for (int c = 0; c < numDrums; ++c)
    {
        gate[c] = 0.0;
        hold[c] = 0;
        holdLength[c] = (int32_t) (holdSeconds[c] * fs);
        release[c] = std::exp (-1.0 / (releaseSeconds[c] * fs));
    }
    attack = std::exp (-1.0 / (attackSeconds * fs));
#if KOLM_SKERRIN_AVX
    // Asked at run time because filterInQuads is compiled for AVX even where the rest of the
    // program isn't.
    filtersInQuads = __builtin_cpu_supports ("avx");
#endif
}

void Detector::hopStep (double x) noexcept
{
    const double f = lowBand.rise (hop) + midBand.rise (hop) + highFluxWeight * highBand.rise (hop);
    const double fk = kickBand.rise (hop);
    const double fh = hatBand.rise (hop);

    // Sensitivity lowers the pickers' floor from 0.28 at 0 to 0.04 at 1; the default 0.4 gives
    // 0.184.
    const double floor = floorAtNoSensitivity - floorPerSensitivity * std::clamp (sensitivity, 0.0, 1.0);
    // First sample of the two-hop window that ends at the current sample. With hop 256 the first
    // hop ends at sampleCount 255, giving -256: half of that window lies before the stream.
    const int64_t frameStart = sampleCount - 2 * (int64_t) hop + 1;
    // All three pickers take every hop, whichever of them peaks.
    const bool widePeak = wide.push (f, floor);
    const bool kickPeak = kick.push (fk, floor);
    const bool hatPeak = hat.push (fh, floor);

    // The gap is counted between frame starts, whichever picker fired. An onset that finds no free
    // slot is dropped without moving lastOnset.
    if (frameStart - lastOnset < minGap || ! (widePeak || kickPeak || hatPeak) || pendingCount >= maxPending)
        return;

    lastOnset = frameStart;
    auto& q = pending[pendingCount++];
    q = PendingOnset();
    q.onset = frameStart;
    q.left = measureLength;
    q.origin = widePeak ? wideOrigin : (kickPeak ? kickOrigin : hatOrigin);
    // The current sample has already passed the measuring loop in afterFilters, so its level is
    // taken here; the sums begin with the next sample.
    q.amp = std::abs (x);
}

// Turns the measured sums into RMS levels, updates the references, scores each drum and restarts
// the holds of those chosen. The references move before the scoring, so a band's first hit is
// judged against itself and scores 1 if it is audible beside the others.
void Detector::decide (const PendingOnset& q, int sampleIndex, HitSink* sink) noexcept
{
    double v[numVoicingBands];
    for (int b = 0; b < numVoicingBands; ++b)
        v[b] = std::sqrt (q.sums[b] / measureLength);

    // The references fall with their half-life over the time since they last moved.
    const double decay = std::pow (refDecay, (double) (sampleCount - refUpdatedAt));
    refUpdatedAt = sampleCount;
    for (int b = 0; b < numVoicingBands; ++b)
    {
        if (! warm[b])
        {
            ref[b] = v[b];
            warm[b] = true;
        }
        else
            ref[b] = std::max (v[b], ref[b] * decay);
    }

    const double loudest = std::max ({ ref[subBand], ref[bodyBand], ref[crackBand], ref[airBand], smallestLevel });
    double total = v[subBand] + v[bodyBand] + v[crackBand] + v[airBand];
    // Silence would otherwise make the air share 0 / 0.
    if (! (total > 0.0))
        total = 1.0;
    const double airShare = v[airBand] / total;

    const double sK = norm (v[subBand], ref[subBand], loudest);
    const double nb = norm (v[bodyBand], ref[bodyBand], loudest);
    const double nc = norm (v[crackBand], ref[crackBand], loudest);
    // Body and crack together score by their geometric mean, which is 0 if either is missing.
    // Crack alone counts at 0.6: nc = 0.7 gives 0.42 and passes the 0.4 threshold, nc = 0.6 gives
    // 0.36 and doesn't.
    const double sS = std::max (std::sqrt (nb * nc), snareCrackOnly * nc);
    const double sH = (airShare < smallestAirShare && q.origin != hatOrigin) ? 0.0 : norm (v[airBand], ref[airBand], loudest);

    bool is[numDrums] = { sK > kickThreshold, sS > snareThreshold, sH > hatThreshold };
    // An onset found by a narrow picker can name that picker's drum or nothing; several drums at
    // once need the wide picker.
    if (q.origin == kickOrigin)
        is[snareDrum] = is[hatDrum] = false;
    else if (q.origin == hatOrigin)
        is[kickDrum] = is[snareDrum] = false;
    else if (! (is[kickDrum] || is[snareDrum] || is[hatDrum]))
    {
        // The wide picker always names one: the strongest (ties go to the lower drum).
        const int strongest = sK >= sS ? (sK >= sH ? kickDrum : hatDrum) : (sS >= sH ? snareDrum : hatDrum);
        is[strongest] = true;
    }

    const double velocity = std::min (largestVelocity, velocityScale * q.amp);
    // sampleCount still names the current sample here, as afterFilters raises it later. With
    // sampleCount 10000, index 20 and onset 9000 the offset is -980, which points before the
    // block.
    const int64_t offset = q.onset + sampleIndex - sampleCount;
    for (int c = 0; c < numDrums; ++c)
    {
        if (! is[c])
            continue;
        // A repeated hit restarts the hold instead of adding to it. The gate step follows within
        // the same sample, so the gate starts to rise at once.
        hold[c] = holdLength[c];
        if (sink != nullptr)
            sink->hit (c, velocity, offset);
    }
}

Detector::Squares Detector::filterOne (double x) noexcept
{
    Squares s;
    // 1. Onset front end.
    low += lowCoeff * (x - low);
    lp4k += lp4kCoeff * (x - lp4k);
    // The three onset bands are differences of two one-poles, so before squaring they add up to x.
    const double mid = lp4k - low;
    const double high = x - lp4k;
    s.low = low * low;
    s.mid = mid * mid;
    s.high = high * high;
    double kickAndHat[2] = { x, x };
    kickAndHatBands[0].step (kickAndHat);
    kickAndHatBands[1].step (kickAndHat);
    s.kick = kickAndHat[0] * kickAndHat[0];
    s.hat = kickAndHat[1] * kickAndHat[1];

    // 2. Voicing.
    double subBody[2] = { x, x }, crackAir[2] = { x, x };
    subAndBody[0].step (subBody);
    crackAndAir[0].step (crackAir);
    subAndBody[1].step (subBody);
    crackAndAir[1].step (crackAir);
    const double vs = subHighPass.process (subBody[0]);
    s.voicing[subBand] = vs * vs;
    s.voicing[bodyBand] = subBody[1] * subBody[1];
    s.voicing[crackBand] = crackAir[0] * crackAir[0];
    s.voicing[airBand] = crackAir[1] * crackAir[1];
    return s;
}

#if KOLM_SKERRIN_AVX
// filterOne over a run, its states in registers: the two one-poles side by side, the
// kick and hat bands side by side, and the sub/body stages beside the crack/air ones.
__attribute__ ((target ("avx"))) void Detector::filterInQuads (const double* x, int n, Squares* out) noexcept
{
    // The states are worked on as local copies and written back after the loop; a state added to
    // filterOne needs both steps here too.
    Pair onePoles = Pair::of (low, lp4k);
    const Pair onePoleCoeffs = Pair::of (lowCoeff, lp4kCoeff);
    PairBiquad bands0 = kickAndHatBands[0], bands1 = kickAndHatBands[1];
    QuadBiquad voicing0, voicing1;
    loadQuad (voicing0, subAndBody[0], crackAndAir[0]);
    loadQuad (voicing1, subAndBody[1], crackAndAir[1]);
    BiquadSection subHigh = subHighPass;

    for (int i = 0; i < n; ++i)
    {
        const Pair xx = Pair::both (x[i]);
        onePoles = onePoles + onePoleCoeffs * (xx - onePoles);
        const double lowNow = onePoles.first(), lp4kNow = onePoles.second();
        const double mid = lp4kNow - lowNow;
        const double high = x[i] - lp4kNow;
        Squares& s = out[i];
        s.low = lowNow * lowNow;
        s.mid = mid * mid;
        s.high = high * high;
        const Pair kickAndHat = bands1.step (bands0.step (xx));
        const Pair kickAndHatSquared = kickAndHat * kickAndHat;
        s.kick = kickAndHatSquared.first();
        s.hat = kickAndHatSquared.second();

        const __m256d v = stepQuad (voicing1, stepQuad (voicing0, joined (xx.v, xx.v)));
        const double vs = subHigh.process (_mm_cvtsd_f64 (lowHalf (v)));
        const __m256d squared = _mm256_mul_pd (v, v);
        // The four lanes land in VoicingBand order. Sub must be overwritten after this store,
        // because its lane hasn't been through the 30 Hz high-pass.
        _mm256_storeu_pd (s.voicing, squared);
        s.voicing[subBand] = vs * vs;
    }

    low = onePoles.first();
    lp4k = onePoles.second();
    for (int k = 0; k < 2; ++k)
    {
        PairBiquad& to = kickAndHatBands[k];
        const PairBiquad& from = k == 0 ? bands0 : bands1;
        std::copy (from.z1, from.z1 + 2, to.z1);
        std::copy (from.z2, from.z2 + 2, to.z2);
    }
    storeQuad (voicing0, subAndBody[0], crackAndAir[0]);
    storeQuad (voicing1, subAndBody[1], crackAndAir[1]);
    subHighPass.z1 = subHigh.z1;
    subHighPass.z2 = subHigh.z2;
}
#endif

// The order matters: sums first, so that a hop includes its last sample; then measuring, which may
// restart holds; then the hop, which may queue an onset; the gates last.
inline void Detector::afterFilters (double x, const Squares& squares, int sampleIndex, double* gates, HitSink* sink) noexcept
{
    lowBand.sum += squares.low;
    midBand.sum += squares.mid;
    highBand.sum += squares.high;
    kickBand.sum += squares.kick;
    hatBand.sum += squares.hat;

    // The onsets being measured.
    const double ax = std::abs (x);
    for (int p = 0; p < pendingCount;)
    {
        auto& q = pending[p];
        for (int b = 0; b < numVoicingBands; ++b)
            q.sums[b] += squares.voicing[b];
        q.amp = std::max (q.amp, ax);
        if (--q.left > 0)
        {
            ++p;
            continue;
        }
        // Copied out because the next line overwrites the slot. p stays put, so the onset moved
        // into it still gets this sample.
        const PendingOnset decided = q;
        q = pending[--pendingCount]; // the last one takes its slot and is measured next
        decide (decided, sampleIndex, sink);
    }

    // 3. Hop.
    if (++hopPos >= hop)
    {
        hopPos = 0;
        hopStep (x);
    }

    // 4.
    ++sampleCount;

    // 5. Gates.
    // Each drum's gate in a register of its own (values stored one by one and loaded
    // back in pairs would stall the store forwarding).
    auto step = [this] (int c) noexcept {
        // A hold of n samples aims the gate at 1 for n steps, after which it decays by its release
        // factor. At 48 kHz the first attack step from 0 reaches about 0.017.
        const double target = hold[c] > 0 ? 1.0 : 0.0;
        if (hold[c] > 0)
            --hold[c];
        const double g = gate[c];
        const double next = target > g ? attack * g + (1.0 - attack) * target : release[c] * g;
        gate[c] = next;
        return next;
    };
    const double kick = step (kickDrum), snare = step (snareDrum), hat = step (hatDrum);
    const double sum = 0.0 + kick + snare + hat;
    // Overlapping gates share the signal: kick 1 and snare 1 become 0.5 each with a residual of 0,
    // while a lone kick at 0.3 stays as it is and leaves 0.7.
    const double scale = sum > 1.0 ? 1.0 / sum : 1.0;
    const double kickShare = kick * scale, snareShare = snare * scale, hatShare = hat * scale;
    gates[kickDrum] = kickShare;
    gates[snareDrum] = snareShare;
    gates[hatDrum] = hatShare;
    const double claimed = 0.0 + kickShare + snareShare + hatShare;
    gates[numDrums] = 1.0 - claimed;
}

void Detector::run (double x, int sampleIndex, double* gates, HitSink* sink) noexcept
{
    afterFilters (x, filterOne (x), sampleIndex, gates, sink);
}

void Detector::runMany (const double* x, int n, double (*gates)[maxRun], HitSink* sink) noexcept
{
    double one[numDrums + 1];
#if KOLM_SKERRIN_AVX
    if (filtersInQuads)
    {
        // Room for maxRun samples, hence the limit on n. Filtering the whole run ahead works
        // because no filter depends on onsets or gates.
        Squares squares[maxRun];
        filterInQuads (x, n, squares);
        for (int i = 0; i < n; ++i)
        {
            afterFilters (x[i], squares[i], i, one, sink);
            for (int g = 0; g <= numDrums; ++g)
                gates[g][i] = one[g];
        }
        return;
    }
#endif
    for (int i = 0; i < n; ++i)
    {
        run (x[i], i, one, sink);
        for (int g = 0; g <= numDrums; ++g)
            gates[g][i] = one[g];
    }
}

void Detector::flushQuietStates() noexcept
{
    // Release only multiplies, so a gate approaches 0 without landing on it: from 1, the kick gate
    // needs about 13.8 s to fall below 1e-30.
    for (auto& g : gate)
        flushQuiet (g);
    flushQuiet (low);
    flushQuiet (lp4k);
    for (auto* stage : { &kickAndHatBands[0], &kickAndHatBands[1], &subAndBody[0], &subAndBody[1], &crackAndAir[0],
                         &crackAndAir[1] })
        stage->flushQuietStates (quietState);
    flushQuiet (subHighPass);
}

bool Detector::stateIsFinite() const noexcept
{
    FiniteCheck check;
    check.add (low).add (lp4k).add (gate).add (ref);
    check.add (subHighPass);
    for (const auto* stage : { &kickAndHatBands[0], &kickAndHatBands[1], &subAndBody[0], &subAndBody[1],
                               &crackAndAir[0], &crackAndAir[1] })
        check.add (stage->nonFinite());
    for (const auto* band : { &lowBand, &midBand, &highBand, &kickBand, &hatBand })
        check.add (band->sum).add (band->previous).add (band->last);
    // A NaN that reached mean would stay there through its own feedback, so the pickers are
    // checked as well as the filters.
    for (const auto* p : { &wide, &kick, &hat })
        check.add (p->f1).add (p->f2).add (p->fmax).add (p->mean);
    return check.allFinite();
}
} // namespace skerrin
