#pragma once

#include "../dsp/BiquadFilter.h"
#include "../dsp/FractionalDelay.h"
#include "../dsp/QuadraturePhasor.h"
#include "../dsp/StereoPair.h"
#include "RoomBlocks.h"
#include "ZephrinWide.h"

#include <cstdint>

// One of ZEPHRIN's four bands after the split: pre-delay, punch (transient shaping),
// glow (saturation), tilt, level, width and pan, then its tempo echo with wow,
// damping and ducking. The unit computes the band's values once per update block;
// the four bands run them over a run of samples inside one block, stage after stage,
// the recursive stages of all four side by side (each sample sees exactly what it
// would see sample by sample: the stages only feed forward).
struct ZephrinBand
{
    static constexpr int maxRun = 32; // longest run per call of processBands

    FractionalDelay preL, preR;   // refraction pre-delay
    FractionalDelay echoL, echoR; // the echo rings
    StereoBiquad tiltLow, tiltHigh;

    double preLength = 0.0; // samples

    // Punch followers of |xl + xr| / 2. The fast attack follower also serves as the
    // fast release follower: both follow the same input with the same coefficients.
    Env envFast, envSlowAttack, envSlowRelease;
    double punchGain = 1.0;
    double punchAmount = 0.0, sustainAmount = 0.0; // -1..1, 0 neutral

    int32_t character = 0; // Warm, Tape or Fold
    double glowGain = 1.0, glowNorm = 1.0, glowWet = 0.0;
    double tapeCoeff = 0.0;
    double tapeLpL = 0.0, tapeLpR = 0.0;

    double gain = 1.0;                  // level, muting and solo, glided per update
    double width = 1.0;                 // side gain
    double pan = 0.0;                   // -1..1
    double panGainL = 1.0, panGainR = 1.0; // from pan, per update
    bool mono = false;                  // the Sub band

    double echoSend = 0.0, echoLength = 0.0, echoFeedback = 0.0, dampCoeff = 1.0;
    double dampL = 0.0, dampR = 0.0, hpL = 0.0, hpR = 0.0;
    double lfoPhase = 0.0, lfoStep = 0.0, wowDepth = 0.0;
    QuadraturePhasor lfo; // the sine of lfoPhase, turned by the step between exact ones

    // What the tilt shelves and the pan gains were last worked out from: they are only
    // worked out again when these move (prepare sets them to no number).
    double designedTilt = 0.0, designedCentre = 0.0, designedPan = 0.0;
    bool pingPong = false;
    double duckAmount = 0.0, duckEnv = 0.0, duckGain = 1.0;
    double spaceSend = 0.0;

    // The saturation curve of Warm (and, before its low-pass, of Tape).
    static double curve (int character, double u) noexcept;

    void prepare (double sampleRate);
    // Clears the signal state, `writes` samples after the last reset (or prepare); keeps
    // the LFO phase and the gain.
    void reset (long writes) noexcept;

    // Zeroes the recursive states that have decayed below audibility (once per update).
    void settle() noexcept;

    // A run of n stereo samples (at most one update block) through the four bands: each
    // band's input in x[b], its bus signal out in x[b] and its echo in echo[b].
    static void processBands (ZephrinBand* bands, StereoPair (*x)[maxRun], StereoPair (*echo)[maxRun], int n) noexcept;

    // Turns the echo's LFO phase on as n samples of processBands would (for samples
    // skipped before a reset, which keeps the phase).
    void turnLfo (int n) noexcept;

private:
    void delay (StereoPair* x, int n) noexcept;
    static void shapePunches (ZephrinBand* bands, StereoPair (*x)[maxRun], int n) noexcept;
    // The punch gain over the run, from the followers' values in the given lane.
    void punchGains (StereoPair* x, const StereoPair* fast, const StereoPair* slowAttack, const StereoPair* slowRelease,
                     int lane, int n) noexcept;
    // The first `glowed` samples have had their Warm glow already (warmGlows).
    void glowAndTilt (StereoPair* x, int n, int glowed) noexcept;
    // True where no band's punch gain moves over the run (each rests at 1, unshaped).
    static bool punchesRest (const ZephrinBand* bands) noexcept;
    // True where all four bands glow with Warm.
    static bool warmGlows (const ZephrinBand* bands) noexcept;
    // The level, then width and balance (Sub mono).
    void place (StereoPair* x, int n) noexcept;
    // The echo's reads over the run. Where they all lie before the run's first write it
    // gives true and leaves the reads in echoOut for feedBackEchoes; else it runs the
    // loop too and gives the echo.
    bool runEcho (const StereoPair* x, StereoPair* echoOut, int n) noexcept;
    // The echo's delay held inside the ring, and whether all its reads over n samples
    // come before the run's first write.
    double heldEchoLength() const noexcept;
    bool readsAheadOver (double length, int n) const noexcept;
    // True where every band's reads come first and their LFOs count alike.
    static bool echoesReadAhead (const ZephrinBand* bands, int n) noexcept;
    // The band's echo reads for zephrin::echoReadsWide (its LFO step set).
    zephrin::EchoReads echoReads() noexcept;

    // The echo loop's state and settings in locals.
    struct EchoLoop
    {
        StereoPair dampState, highState;
        double damp, fb, send;
        bool crossed;
        double* ringL;
        double* ringR;
        int size, write;

        // One sample: the read in, the band's signal x sent; gives the echo.
        StereoPair step (StereoPair read, StereoPair x) noexcept;
    };
    EchoLoop echoLoop() noexcept;
    void keepEchoLoop (const EchoLoop& loop) noexcept;
    // The loops of `count` bands side by side, each turning its reads in echo into its echo.
    template <int count>
    static void feedBackEchoes (ZephrinBand* const* list, const StereoPair* const* x, StereoPair* const* echo, int n) noexcept;
    // The four bands' echo loops (every read already in echo) and their ducking, side
    // by side where the processor has AVX2.
    static void feedBackAndDuckWide (ZephrinBand* bands, const StereoPair* const* x, StereoPair* const* echo, int n) noexcept;
    // Ducks the four bands' echoes by their own bus signals x.
    static void duckEchoes (ZephrinBand* bands, const StereoPair (*x)[maxRun], StereoPair (*echo)[maxRun], int n) noexcept;
};
