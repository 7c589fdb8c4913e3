#pragma once

#include "../dsp/BiquadFilter.h"
#include "../dsp/FractionalDelay.h"
#include "../dsp/NumericGuards.h"
#include "../dsp/QuadraturePhasor.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// A value that glides one step per sample toward its target and lands on it once
// within epsilon.
struct GlideValue
{
    double value = 0.0, target = 0.0, rate = 1.0, epsilon = 1.0e-7;

    void step() noexcept
    {
        if (value != target)
        {
            value += (target - value) * rate;
            if (std::abs (target - value) <= epsilon)
                value = target;
        }
    }

    void set (double newTarget, double newRate) noexcept
    {
        target = newTarget;
        rate = newRate;
    }
};

// A stereo biquad in direct form I whose outputs below 1e-30 are set to 0.
struct TosselFxFilter
{
    BiquadCoeffs coeffs;
    double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
    // The Q of the last design and its 2 x 10^(qDb / 20): a design whose Q stands
    // still skips the power.
    double designedQDb = std::numeric_limits<double>::quiet_NaN(), qDenominator = 0.0;

    double process (double x, int ch) noexcept
    {
        double y = coeffs.b0 * x + coeffs.b1 * x1[ch] + coeffs.b2 * x2[ch] - coeffs.a1 * y1[ch] - coeffs.a2 * y2[ch];
        if (std::abs (y) < tinyLevel)
            y = 0.0;
        x2[ch] = x1[ch];
        x1[ch] = x;
        y2[ch] = y1[ch];
        y1[ch] = y;
        return y;
    }

    void reset() noexcept;
};

// TOSSEL EFX's reverb: per channel eight feedback combs in parallel (60 dB of decay in
// 2.8 s), then four allpasses in series; the right channel's lines are 23 samples
// longer. The twelve lines of both channels are rings of one power-of-two length,
// interleaved by channel in one buffer and all written at one running position: a comb
// is read its delay behind it, an allpass its length behind it.
struct TosselFxSpace
{
    static constexpr int combsPerChannel = 8;
    static constexpr int allpassesPerChannel = 4;
    static constexpr int linesPerChannel = combsPerChannel + allpassesPerChannel;

    std::vector<double> lines; // line k, slot s, channel c at (k x lineLength + s) x 2 + c
    int32_t lineLength = 0, mask = 0;
    uint32_t position = 0;                     // running write position (wraps by the mask)
    int32_t delay[linesPerChannel][2] = {};    // [line][channel], combs first, in samples
    double combFeedback[combsPerChannel][2] = {};

    void prepare (double sampleRate);
    void reset() noexcept;
    void process (double inL, double inR, double& outL, double& outR) noexcept;

    // The energy of one channel's response to a unit impulse on that channel over
    // `length` samples, as process() would give it from a cleared space. Leaves the space
    // cleared.
    double impulseEnergy (int channel, int length) noexcept;
};

// TOSSEL EFX (unit 11): seven performance pads (Filter, Echo, Gate, Wobble, Space,
// Crush, Swirl), each an On switch and an X/Y position. The pad mapping turns them and
// the tempo into glide targets; each sample runs through filter, crush, swirl, wobble
// and gate in series, then gets a tempo-synced echo and a reverb fed from the gated
// signal. A block of doubles per call, in place, no latency.
struct TosselFxUnit
{
    static constexpr int numPadValues = 21;
    static constexpr int gateTableLength = 4096;

    double sampleRate = 44100.0;
    double rate4ms = 1.0, rate12ms = 1.0, rate30ms = 1.0, rate40ms = 1.0, rate50ms = 1.0;
    double minDelay = 128.0 / 44100.0; // seconds
    bool ready = false;

    // Written directly by the engine: rows tosselfxFilterOn .. tosselfxSwirlY (On, X, Y
    // for each pad in the order above) and the tempo.
    bool padsChanged = false;
    double pads[numPadValues] = {};
    double bpm = 120.0;

    GlideValue lowCutoff, highCutoff, lowQ, highQ, filterAmount;
    GlideValue crushGain, crushWet, crushDry;
    GlideValue swirlRate, swirlDepth, swirlFeedback, swirlWet;
    GlideValue wobbleRate, wobbleCutoff, wobbleDepth, wobbleQ, wobbleAmount;
    GlideValue gateBase, gateDepth;
    GlideValue echoTime, echoSend, echoFeedback;
    GlideValue spaceCutoff, spaceMix;

    TosselFxFilter highPass, lowPass, wobbleFilter, echoFilter, spaceFilter;
    double lastLowCutoff = -1.0, lastLowQ = -1.0, lastHighCutoff = -1.0, lastHighQ = -1.0;
    double lastWobbleCutoff = -1.0, lastWobbleQ = -1.0, lastSpaceCutoff = -1.0;
    bool filterActive = false, wobbleActive = false;

    std::vector<float> crushTable;      // 4096-entry quantiser
    const float* gateTable = nullptr;   // the shared band-limited square
    FractionalDelay swirlL, swirlR;     // 50 ms
    FractionalDelay echoL, echoR;       // 4 s
    double swirlPhase = 0.0, wobblePhase = 0.0; // cycles, 0..1
    QuadraturePhasor swirlSine, wobbleSine;     // sin (2 pi phase) of the two LFOs

    bool gateOn = false;
    double gateStepBeats = 1.0; // one gate cycle in beats
    double gateBeat = 0.0;      // running beat position of the gate

    TosselFxSpace space;
    double spaceGain = 1.0;
    bool spaceIdle = true;
    int32_t silentSamples = 0;

    // Builds the tables, sizes the lines, normalises the space, then reset().
    void prepare (double sampleRate);

    // Glides land on their targets; lines, filters and the space are cleared.
    void reset() noexcept;

    // Pads and bpm to glide targets and rates. Pads are held to 0..1 (NaN counts as 0),
    // a tempo outside 20..999 BPM counts as 120.
    void mapPads() noexcept;

    void process (double* left, double* right, int numSamples, double beatPosition, double bpm) noexcept;

    // One period of a square wave from its odd harmonics up to 2047 (halves at +1 and
    // -1), sampled at 4096 points: built once for the whole program by whichever thread
    // asks first, kept for its life.
    static const float* sharedGateTable();

private:
    void clearSignalState() noexcept;
    bool statesUsable() const noexcept;
};
