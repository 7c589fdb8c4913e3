#pragma once

#include "../dsp/BiquadFilter.h"
#include "../dsp/DelayLine.h"
#include "../dsp/HitEvent.h"
#include "../dsp/QuadraturePhasor.h"

#include <cstdint>
#include <vector>

// The three reverb cells of one channel of CABBON's tank (lane 0 main, 1 cos, 2 sin),
// each six damped combs in parallel, then three allpasses in series, on its own input.
// The three share their delays, so they run in lockstep: their rings are interleaved,
// one frame of four floats per position (the fourth lane idle). Ring k is `delay`[k]
// frames long, from frame `start`[k] of `rings`; `position`[k] is the frame that holds
// the value written `delay`[k] samples ago, read and then overwritten by the next sample.
struct CabbonTankCells
{
    static constexpr int numCombs = 6;
    static constexpr int numAllpasses = 3;
    static constexpr int numRings = numCombs + numAllpasses;
    static constexpr int lanes = 4;
    static constexpr int mainLane = 0, cosLane = 1, sinLane = 2;

    std::vector<float> rings;           // every ring, one after another
    int32_t start[numRings] = {};       // first frame of each ring
    int32_t position[numRings] = {};    // frame read and overwritten next
    double combState[numCombs][lanes] = {}; // damping memories
    int32_t delay[numRings] = {};       // combs first
    // Lanes computed per instruction: 8 with AVX-512 (both channels' cells side by side,
    // through processBoth), 4 with AVX, 2 with SSE2, else 1; prepare picks the
    // widest the processor runs. Every width does the same operations in the same
    // order, so all give the same samples.
    int32_t lanesPerStep = 1;

    // Delays for the rate (scale = rate / 44100) and the channel's spread; zeroed rings.
    void prepare (double scale, int spread);
    void reset() noexcept;

    // Runs the cells over n samples: in[i] and out[i] hold one value per lane.
    void process (const double (*in)[lanes], double (*out)[lanes], int n, double feedback, double damping) noexcept;

    // Two channels' cells (each on its own inputs), the same samples as process() on each.
    static void processBoth (CabbonTankCells& l, CabbonTankCells& r, const double (*inL)[lanes],
                             const double (*inR)[lanes], double (*outL)[lanes], double (*outR)[lanes], int n,
                             double feedback, double damping) noexcept;

private:
    // Moves every ring's position on by `run` samples (no ring passes its end in a run).
    void advance (int run) noexcept;
};

// CABBON's reverb corner: per channel a main cell and two cells fed through a 23 Hz
// rotation, whose outputs are recombined against the same rotation, then delayed by
// 18 ms. Its output gain is set once per prepare from the energy of its own impulse
// response.
struct CabbonTank
{
    static constexpr int chunkLength = 128; // samples the cells run at a time

    CabbonTankCells cellsL, cellsR;
    DelayLine outRingL, outRingR;
    double inputL = 0.0, inputR = 0.0; // one-pole smoothed inputs
    double phase = 0.0, phaseIncrement = 0.0; // rotation, radians
    double feedback = 0.78;
    double damping = 0.3;
    double outputGain = 1.0;
    int32_t outputDelay = 800;
    QuadraturePhasor rotation; // cos and sin of `phase`

    // Sizes every ring for the rate and normalises the output gain; leaves the tank reset.
    void prepare (double sampleRate);
    void reset() noexcept;

    // One stereo sample.
    void process (double inL, double inR, double& outL, double& outR) noexcept;

    // n samples at once (any n), sample for sample the same as process().
    void process (const double* inL, const double* inR, double* outL, double* outR, int n) noexcept;

    // One chunk (at most chunkLength samples) whose input inputAt (i) gives sample by
    // sample, as a left/right pair, in the same loop as the tank's input stage (so the
    // caller's own filters overlap with it). Instantiated in CabbonUnit.cpp only.
    template <typename InputAt>
    void processChunkFrom (InputAt& inputAt, double* outL, double* outR, int n) noexcept;

    // True while every recursive state holds a usable number.
    bool statesUsable() const noexcept;

private:
    // Scratch of one chunk: the cells' inputs and outputs per channel, and the rotation.
    double cellIn[2][chunkLength][CabbonTankCells::lanes] = {};
    double cellOut[2][chunkLength][CabbonTankCells::lanes] = {};
    double chunkCos[chunkLength] = {}, chunkSin[chunkLength] = {};

    void processChunk (const double* inL, const double* inR, double* outL, double* outR, int n) noexcept;
};

// CABBON (unit 10): a ball rolls on a table with walls and five bumpers; drum hits kick
// it, and where it stands mixes four corner effects: a resonant low-pass (top left), a
// sample-and-hold crusher (top right), a modulated comb (bottom left) and a rotating
// reverb tank (bottom right). A block of doubles per call, in place, no latency.
struct CabbonUnit
{
    enum KickedBy : int32_t
    {
        allHits = 0,
        kicksOnly = 1,
        snaresOnly = 2,
        hatsOnly = 3
    };

    static constexpr int numSettings = 9; // rows cabbonX .. cabbonMix

    // Settings (host rows, 0..1; kicks a KickedBy index).
    double x = 0.5, y = 0.5;
    double flip = 0.5;
    double tilt = 0.5;
    double drag = 0.35;
    double bounce = 0.6;
    double kicks = 0.0;
    double size = 0.5;
    double mix = 1.0;

    double sampleRate = 44100.0;
    double mixCoeff = 0.0; // per-sample glide coefficient, 20 ms

    // The ball: position in table widths / heights, velocity in widths / heights per second.
    double ballX = 0.5, ballY = 0.5;
    double velX = 0.0, velY = 0.0;
    double lastX = -1.0, lastY = -1.0; // X/Y at the last placement
    double friction = 1.0;                        // per-tick velocity factor, for:
    double frictionDrag = -1.0, frictionRate = 0.0; // the drag and rate it was worked out at

    BiquadSection lowpass1L, lowpass1R, lowpass2L, lowpass2R;
    BiquadSection highpassL, highpassR; // feeds the tank
    double crushL = 0.0, crushR = 0.0;  // held crusher values
    double crushCounter = 0.0;          // 0..5, samples into the hold
    DelayLine combL, combR;
    double lfoPhase = 0.0, lfoIncrement = 0.0; // comb delay modulation, radians
    QuadraturePhasor lfo;                        // sin of lfoPhase
    CabbonTank tank;

    double filterWeight = 0.0, filterWeightTarget = 0.0;
    double crushWeight = 0.0, crushWeightTarget = 0.0;
    double combWeight = 0.0, combWeightTarget = 0.0;
    double tankWeight = 0.0, tankWeightTarget = 0.0;
    double dry = 0.0, dryTarget = 0.0, wet = 0.0, wetTarget = 0.0;

    uint32_t seed = 1;  // MINSTD state
    int32_t tick = 0;   // 0..15, position in the 16-sample physics tick
    bool ready = false; // glided values set once since prepare

    // Designs and sizes everything for the rate, normalises the tank, then reset().
    void prepare (double sampleRate);

    // Clears every signal state, restarts the random draws and puts the ball back on
    // X/Y at rest; the glided values land on their targets. Keeps the settings.
    void reset() noexcept;

    // The nine values of rows cabbonX .. cabbonMix in row order. Each is held to its
    // range (a NaN counts as 0). A changed X/Y places the ball there and stops it.
    void setParameters (const double* rows) noexcept;

    void process (double* left, double* right, int numSamples, const HitEvent* hits, int hitCount) noexcept;

    // Corner weight targets from the ball's position.
    void updateWeights() noexcept;

    // One 16-sample step of the ball's motion: friction, tilt, walls and bumpers.
    void physicsTick() noexcept;

private:
    // The tank's output of one chunk.
    double tankOutL[CabbonTank::chunkLength] = {}, tankOutR[CabbonTank::chunkLength] = {};

    // n samples (at most one tank chunk) starting at sample `offset` of the call.
    void processChunk (double* left, double* right, int n, int offset, const HitEvent* hits, int hitCount,
                       int& nextHit) noexcept;
    double nextRandom() noexcept;
    void takeHit (const HitEvent& hit) noexcept;
    void landOnTargets() noexcept;
    void clearSignalState() noexcept;
    bool statesUsable() const noexcept;
};
