#pragma once

#include <cstdint>
#include <vector>

// LUMBREL (unit 8): tempo-synced random beat repeat.
// At every beat of the host's grid it draws a random number; with the probability of
// Chance it loops the newest slice of its input (1/16 to 1 beat) for 1, 2, 4 or 8
// beats, each pass a little faster or slower (Pitch) and quieter (Decay), while the
// live input is ducked (Erase). Hold freezes a repeat while it is on. One block of
// doubles per call, in place, no latency.
//
// The engine writes the eight settings, the tempo and the mix targets straight into
// the fields; process() holds every one of them in range before it uses it.
struct LumbrelUnit
{
    static constexpr int ringLength = 262144; // 2^18, indexed with a mask
    static constexpr int64_t ringMask = ringLength - 1;

    // Settings written directly by the engine.
    double slice = 0.5;  // 0..1, picks the slice length
    double chance = 0.4; // 0..1, probability of a repeat per beat
    double length = 1.0; // step index 0..3: 1, 2, 4 or 8 beats
    double decay = 0.85; // 0..1
    double pitch = 0.5;  // 0..1, 0.5 = no pitch change
    double erase = 1.0;  // 0..1, share of the live input removed during a repeat
    double hold = 0.0;   // switch 0/1
    double mix = 1.0;    // 0..1

    double sampleRate = 44100.0;
    double bpm = 120.0;
    double mixCoeff = 0.0; // one-pole glide of dry and wet per sample

    std::vector<float> ringLeft, ringRight; // input history
    int64_t writeCount = 0;                 // samples written since reset
    bool repeating = false;
    int64_t sliceStart = 0;      // writeCount of the slice's first sample
    int64_t repeatEndSample = 0; // writeCount at which the repeat ends
    double sliceLength = 64.0;   // samples, at least 64
    double slicePhase = 0.0;     // read position inside the slice, samples
    double rate = 1.0;           // playback rate of the current pass, 0.2..4
    double gain = 1.0;           // gain of the current pass
    double decayFactor = 1.0;    // gain factor after each pass
    double pitchFactor = 1.0;    // rate factor after each pass
    double eraseAmount = 1.0;    // erase captured when the repeat started
    bool triggerPending = false; // a repeat starts at the next processed sample
    double repeatBeats = 0.0;    // length of the pending or running repeat, beats
    bool holding = false;        // the hold switch was on at the last block
    bool beatTracking = false;   // beatIndex and expectedBeat are valid
    bool mixReady = false;       // dry and wet have been set once since prepare
    double expectedBeat = 0.0;   // beat expected at the start of the next block
    double repeatEndBeat = -1.0e18; // beat at which the current repeat's beats end
    int64_t beatIndex = 0;          // the last beat boundary passed
    double dry = 0.0, dryTarget = 0.0;
    double wet = 0.0, wetTarget = 0.0;
    uint32_t seed = 1; // MINSTD state

    // Sizes the rings (on the first call; later calls clear them), then reset().
    void prepare (double sampleRate);

    // Clears the rings and the repeat, restarts the random generator; keeps the settings.
    void reset() noexcept;

    // One block in place. beatPosition: quarter notes at the first sample; bpm: the
    // tempo (above 1 it replaces the unit's tempo). A beat position that is no number
    // or out of reach, or a tempo of more than one beat per sample, counts no beats in
    // this block: the audio passes (a sounding repeat runs on) and the call returns.
    void process (double* left, double* right, int numSamples, double beatPosition, double bpm) noexcept;

private:
    void holdSettingsInRange() noexcept;
    void recoverFromNonFiniteState() noexcept;
    double nextDraw() noexcept;
    void countBeat() noexcept;
    void startRepeat (int64_t current) noexcept;
    void processSamples (double* left, double* right, int from, int to) noexcept;
};
