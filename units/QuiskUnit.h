#pragma once

#include "../dsp/BiquadFilter.h"
#include "../dsp/DelayLine.h"

#include <cstdint>

// One echo tap of QUISK, both channels: the echo delay, its low-pass and four
// allpasses per line (0 left, 1 right).
struct QuiskTap
{
    static constexpr int numAllpasses = 4;

    DelayLine echoLine[2];
    BiquadSection bleedLowPass[2];
    DelayLine diffuser[2][numAllpasses];
};

// QUISK (unit 3): a diffused, tempo-synced stereo echo. Two taps form one feedback
// loop (input -> tap 0 -> tap 1 -> tap 0 ...), so the repeats alternate between tap 0
// at the left of the image and tap 1 at the right. Each pass is delayed by a note
// value, darkened, smeared by allpasses, saturated and scaled by the feedback; the
// dry input always passes at full level. One stereo sample per call, no latency.
struct QuiskUnit
{
    enum Time : int32_t
    {
        Sixteenth = 0,
        Eighth = 1,
        DottedEighth = 2,
        Quarter = 3,
        DottedQuarter = 4,
        Half = 5
    };

    QuiskTap taps[2];
    double sampleRate = 44100.0;
    double delaySamples = 10000.0; // echo delay per pass
    double feedback = 0.46;        // 0.92 x Rings
    double diffuse = 0.35;         // share of the allpass output in the echo, 0..1
    double spread = 0.6;           // pan distance of the taps, 0..1
    double washGain = 0.64;        // 1.6 x Wash
    int32_t allpassBase[QuiskTap::numAllpasses] = {};

    // The four low-passes as the AVX2 path runs them, in direct form: [last input,
    // input before, last output, output before][line], the lines in the order (tap 0,
    // left), (tap 0, right), (tap 1, left), (tap 1, right). The plain path keeps its
    // state in the taps' bleedLowPass.
    double lowPassHistory[4][4] = {};

    bool useAvx2 = false; // the stages four values at a time where the CPU has AVX2 and FMA (set by prepare)

    // Each tap's pan law for the current spread (from spread by updatePan).
    bool panToRight[2] = {};
    double panCos[2] = {}, panSin[2] = {};

    // Sizes every line for the rate (up to 4 s of echo), then reset().
    void prepare (double sampleRate);

    // Zeroes every line and low-pass state; keeps the settings.
    void reset() noexcept;

    // time: a Time index (clamped to Sixteenth..Half); rings, diffuse, bleed, brush and
    // wash 0..1 (clamped, NaN counts as 0); bpm any value (limited to at least 20, NaN
    // counts as 20). Takes effect at once, delay jumps included; filter states are kept.
    void setParameters (int time, double rings, double diffuse, double bleed, double brush, double wash, double bpm);

    void process (double& left, double& right) noexcept;

    // process on each of numSamples stereo samples in turn (the engine's call).
    void processBlock (double* left, double* right, int numSamples) noexcept;

    // Whether every recursive state is still a finite number (a cheap check, run by the
    // engine once per slice; delay lines are not read, what they feed back is).
    bool stateIsFinite() const noexcept;

private:
    static constexpr int maxRunLength = 128; // the longest run processRun takes

    void processRun (double* left, double* right, int length, double delay) noexcept;
    void readAndDarken (double (*echo)[maxRunLength], int length, double delay) noexcept;
    bool diffuseInOneGo (const DelayLine (&diffuser)[QuiskTap::numAllpasses], int line, int length) const noexcept;
    void updatePan() noexcept;
};
