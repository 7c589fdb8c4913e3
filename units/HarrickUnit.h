#pragma once

#include "../dsp/BiquadFilter.h"
#include "../dsp/HitEvent.h"

#include <array>
#include <cstdint>

// HARRICK (unit 9): a formant filter driven from an XY position, as a mouth shapes a
// sung sound. Tongue (X) and Jaw (Y) place three resonant band-passes; the signal is
// first driven through a 2x oversampled tanh stage (Growl), and a high band (Breath)
// and a low band of the untouched input are added back. The position stands still,
// is kicked in a random direction by drum hits, or steps through a pattern per bar
// (Chatter); Speed sets how fast it follows and how fast a kick dies away.
// One block of doubles per call, in place, no latency.
struct HarrickUnit
{
    static constexpr int numSettings = 9;
    static constexpr int numSections = 18;

    // Chatter step indices: STILL, HITS, then the patterns WAH, YEAH and OH NO.
    enum Chatter
    {
        stillChatter = 0,
        hitChatter = 1,
        firstPatternChatter = 2,
        lastPatternChatter = 4
    };
    static constexpr int chatterRow = 6; // the step row among the nine

    // Settings, 0..1 (chatter a step index 0..4).
    double x = 0.5, y = 0.5, throat = 0.5, resonance = 0.5, growl = 0.2, breath = 0.25;
    double chatter = 1.0, speed = 0.5, mix = 1.0;

    double sampleRate = 44100.0;
    double bpm = 120.0;
    double mixCoeff = 0.0;          // per sample, 20 ms
    double formantFreqCoeff = 0.0;  // per control tick, 12 ms
    double formantQCoeff = 0.0;     // per control tick, 30 ms
    double drive = 3.8;             // growl x 14 + 1
    double driveNorm = 1.0;         // 1 / tanh (drive)
    double tongue = 0.5, jaw = 0.5; // the glided position
    double kickX = 0.0, kickY = 0.0; // offset of the last hit, decaying

    BiquadSection formant1L, formant1R, formant2L, formant2R, formant3L, formant3R;
    BiquadSection airL, airR;   // high-pass at 6 kHz on the input
    BiquadSection bodyL, bodyR; // low-pass at 90 Hz on the input
    BiquadSection upL[2], upR[2];     // interpolation low-pass of the 2x stage
    BiquadSection downL[2], downR[2]; // decimation low-pass of the 2x stage

    double dry = 0.0, dryTarget = 0.0;
    double wet = 0.0, wetTarget = 0.0;
    double growlGain = 0.0, growlGainTarget = 0.0;
    double breathGain = 0.0, breathGainTarget = 0.0;
    double f1 = 0.0, f1Target = 0.0, f2 = 0.0, f2Target = 0.0, f3 = 0.0, f3Target = 0.0;
    double q1 = 0.0, q1Target = 0.0, q2 = 0.0, q2Target = 0.0, q3 = 0.0, q3Target = 0.0;
    uint32_t seed = 1; // MINSTD state
    int32_t tick = 0;  // sample counter of the 16-sample control tick
    bool ready = false; // the glided values have been set once since prepare

    // Designs the fixed filters for the rate, lands every glide on its target, then reset().
    void prepare (double sampleRate);

    // Clears every filter and the kick, puts the position at X/Y, restarts the random
    // generator and lands the glides on their targets; keeps the settings.
    void reset() noexcept;

    // rows: the nine values X, Y, Throat, Resonance, Growl, Breath, Chatter, Speed, Mix
    // (each held in range, no number counts as its default); bpm above 1 is the tempo.
    void setParameters (const double* rows, double bpm) noexcept;

    // One block in place. hits: the block's drum hits in ascending sample order.
    void process (double* left, double* right, int numSamples, double beatPosition, double bpm, const HitEvent* hits,
                  int hitCount) noexcept;

private:
    void updateTargets() noexcept;
    void updateFormantTargets() noexcept;
    void snapToTargets() noexcept;
    void designFormants() noexcept;
    void controlTick (double beat) noexcept;
    void takeHit (const HitEvent& hit) noexcept;
    std::array<BiquadSection*, numSections> sections() noexcept;
    void clearFilters() noexcept;
    void recoverFromNonFiniteState() noexcept;
    void flushQuietStates() noexcept;
    double nextDraw() noexcept;
    int chatterIndex() const noexcept;
    void voiceRun (double* left, double* right, int length) noexcept;

    // Per-tick factors of the current Speed, worked out once per call.
    double kickDecay = 1.0, followFactor = 1.0;
};
