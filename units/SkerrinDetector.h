#pragma once

#include "SkerrinQuads.h"
#include "SkerrinStereo.h"

#include "../dsp/BiquadFilter.h"

#include <cstdint>

// SKERRIN's own kit detector. It listens to the mono signal before the unit's
// look-ahead delay, finds onsets with three spectral-flux pickers (wide, kick band,
// hat band), measures each onset's first 12 ms in four voicing bands (sub, body,
// crack, air) against running references, decides kick, snare, hat or several, and
// holds a gate open per drum. The unit reads the gates 22 ms later in audio time, so
// a gate opens before its drum reaches the stations.
namespace skerrin
{
// Below this a recursive state is taken for silence and set to exactly 0.
constexpr double quietState = 1.0e-30;

inline void flushQuiet (double& state) noexcept
{
    if (state < quietState && state > -quietState)
        state = 0.0;
}

inline void flushQuiet (BiquadSection& section) noexcept
{
    flushQuiet (section.z1);
    flushQuiet (section.z2);
}

enum Drum
{
    kickDrum = 0,
    snareDrum = 1,
    hatDrum = 2,
    numDrums = 3
};

enum VoicingBand
{
    subBand = 0,
    bodyBand = 1,
    crackBand = 2,
    airBand = 3,
    numVoicingBands = 4
};

// Where a decided hit is reported (the unit's meters, a test).
struct HitSink
{
    virtual ~HitSink() = default;
    // offset: the onset's sample relative to the current sample index of the call.
    virtual void hit (int drum, double velocity, int64_t offset) = 0;
};

// Peak picking on one flux series, against its own decaying maximum and mean.
struct Picker
{
    double f2 = 0.0, f1 = 0.0; // the two previous flux values
    double fmax = 1.0e-6;
    double mean = 0.0;
    double maxDecay = 1.0;  // per hop: a 4-second half-life
    double meanCoeff = 0.0; // per hop: a 180 ms time constant

    void prepare (double hopsPerSecond) noexcept;

    // Takes the next flux value; true when the previous one was a peak.
    bool push (double f, double floor) noexcept;
};

// One energy band of the onset front end: its running sum, the previous hop's sum
// and the level of the last hop.
struct FluxBand
{
    double sum = 0.0, previous = 0.0, last = 0.0;

    // The hop's level over the last two hops, and its rise over the hop before.
    double rise (int hop) noexcept;
};

struct PendingOnset
{
    int64_t onset = 0; // sample count of the onset's frame start
    int32_t left = 0;  // samples still to measure
    int32_t origin = 0; // 0 wide, 1 kick, 2 hat picker
    double sums[numVoicingBands] = {};
    double amp = 0.0; // peak |x| while measured
};

struct Detector
{
    static constexpr int maxPending = 4;
    enum Origin
    {
        wideOrigin = 0,
        kickOrigin = 1,
        hatOrigin = 2
    };

    double sampleRate = 48000.0;
    int32_t hop = 256;

    // Onset front end.
    double low = 0.0, lp4k = 0.0;
    double lowCoeff = 0.0, lp4kCoeff = 0.0;
    FluxBand lowBand, midBand, highBand, kickBand, hatBand;
    // The kick band (two 120 Hz low-passes) in lane 0 beside the hat band (two 6 kHz
    // high-passes) in lane 1.
    PairBiquad kickAndHatBands[2];
    int32_t hopPos = 0;
    int64_t sampleCount = 0;
    int64_t lastOnset = -1000000;

    Picker wide, kick, hat;
    int32_t minGap = 0;

    // Voicing filters, two at a time: sub (two 110 Hz low-passes, then a 30 Hz
    // high-pass) beside body (120 Hz high-pass, 550 Hz low-pass), and crack (900 Hz
    // high-pass, 5 kHz low-pass) beside air (two 6 kHz high-passes).
    PairBiquad subAndBody[2];
    BiquadSection subHighPass;
    PairBiquad crackAndAir[2];

    PendingOnset pending[maxPending];
    int32_t pendingCount = 0;
    int32_t measureLength = 0;

    double ref[numVoicingBands] = {};
    bool warm[numVoicingBands] = {};
    double refDecay = 1.0;        // per sample: a 12-second half-life
    int64_t refUpdatedAt = 0;     // sample count of the last reference update

    double gate[numDrums] = {};
    int32_t hold[numDrums] = {};
    int32_t holdLength[numDrums] = {};
    double release[numDrums] = {};
    double attack = 0.0;

    double sensitivity = 0.4;

    // Sets every coefficient for the rate and clears every state, sum and gate.
    void prepare (double sampleRate) noexcept;

    // One sample x: writes the gates of Kick, Snare and Hats and the residual (what no
    // gate claims) into gates[0..3]; decided hits go to the sink (if any), their onset
    // relative to sampleIndex.
    void run (double x, int sampleIndex, double* gates, HitSink* sink) noexcept;

    // run() over n <= maxRun samples: the gates of sample i in gates[0..3][i].
    void runMany (const double* x, int n, double (*gates)[maxRun], HitSink* sink) noexcept;

    // Clears gate values that have died away, and quiet filter states (once in a while:
    // they would otherwise sink into the denormal range).
    void flushQuietStates() noexcept;

    // Whether every recursive state is still a finite number.
    bool stateIsFinite() const noexcept;

    bool filtersInQuads = false; // runMany's filters four lanes at a time (AVX)

private:
    // What the filters make of one sample, squared: the onset bands (low, mid, high,
    // kick, hat) and the voicing bands (sub, body, crack, air).
    struct Squares
    {
        double low, mid, high, kick, hat;
        double voicing[numVoicingBands];
    };

    Squares filterOne (double x) noexcept;
#if KOLM_SKERRIN_AVX
    __attribute__ ((target ("avx"))) void filterInQuads (const double* x, int n, Squares* out) noexcept;
#endif
    // Inline in runMany's loops (a call per sample would spill its states each time).
    __attribute__ ((always_inline)) inline void afterFilters (double x, const Squares& squares, int sampleIndex,
                                                              double* gates, HitSink* sink) noexcept;
    void decide (const PendingOnset& q, int sampleIndex, HitSink* sink) noexcept;
    void hopStep (double x) noexcept;
};
} // namespace skerrin
