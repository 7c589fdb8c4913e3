#pragma once

#include <cstdint>
#include <vector>

// The drum sounds of the demo loops, synthesised from scratch. Everything here uses
// only +, -, *, / and sqrt on doubles (no libm transcendental functions, no standard
// random distributions), so the rendered samples are bit-identical on every machine.
namespace demoloops
{
constexpr double renderRate = 44100.0;

// sin (2 pi turns), to about 1e-7: a Taylor polynomial after folding to a quarter turn.
double sinTurns (double turns) noexcept;
double cosTurns (double turns) noexcept;
// e^x, by splitting off powers of two and a short series for the rest.
double expOf (double x) noexcept;
// Per-sample factor of an exponential decay that falls by 1/e in the given time.
double decayFactor (double seconds) noexcept;
// A gentle saturator, odd and monotonic, slope 1 at 0 and bounded by 1.
double softClip (double x) noexcept;

// xorshift64*: a small generator whose sequence is fixed by its seed.
struct Random
{
    explicit Random (uint64_t seed) noexcept : state (seed != 0 ? seed : 0x2545f4914f6cdd1dull) {}

    uint32_t next() noexcept;
    double unit() noexcept;    // 0 .. 1
    double bipolar() noexcept; // -1 .. 1

    uint64_t state;
};

// Topology-preserving state-variable filter; damping is 1/Q.
struct Svf
{
    void setup (double cutoff, double damping) noexcept;

    struct Outputs
    {
        double low, band, high;
    };

    Outputs process (double x) noexcept;

    double ic1 = 0.0, ic2 = 0.0, k = 1.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
};

enum class Instrument
{
    kick,
    snare,
    crossStick,
    closedHat,
    openHat,
    pedalHat,
    ride,
    shaker,
    tambourine,
    cowbell,
    congaHigh,
    congaLow,
    tomHigh,
    tomLow
};

// The tuning of one loop's kit: the same instruments sound different from loop to loop.
struct Kit
{
    double kickStartHz = 150.0, kickEndHz = 50.0, kickSweepSeconds = 0.015, kickDecaySeconds = 0.1;
    double kickDrive = 1.5, kickClick = 0.15;
    double snareHz = 200.0, snareBodySeconds = 0.05, snareNoiseSeconds = 0.14;
    double snareNoiseLowHz = 350.0, snareBrightHz = 5500.0, snareBody = 0.5;
    double hatTune = 1.0, hatBrightHz = 9000.0, hatClosedSeconds = 0.035, hatOpenSeconds = 0.3;
    double percTune = 1.0;
};

// Renders one hit into out (replacing its contents). The voice ends on its own, or
// is faded out over a few milliseconds at maxLength samples (an open hat choked by
// the next closed one).
void renderVoice (Instrument instrument, double velocity, const Kit& kit, Random& random,
                  int maxLength, std::vector<double>& out);
} // namespace demoloops
