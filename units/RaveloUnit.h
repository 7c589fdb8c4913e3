#pragma once

#include "RaveloBands.h"
#include "RaveloChain.h"
#include "RaveloModulation.h"
#include "RaveloSettings.h"

#include <cstdint>

// RAVELO (unit 17): a modulation matrix. It listens to its own input in three bands,
// turns the band levels and an LFO into four sources and routes them through a 4 x 4
// matrix onto the cutoff, drive, echo feedback and pitch of its own chain (resonant
// low-pass, drive, pitch shifter, tempo echo); a random term and eight pads add fixed
// moves. The modulation runs once per hop (60 times a second), the filters are
// redesigned every 16 samples. Its settings arrive as unit messages, which the engine
// conditions and stores in `values`. One block of doubles per call, no latency.
struct RaveloUnit
{
    static constexpr int numValues = ravelo::numSettings;
    static constexpr double fallbackSampleRate = 44100.0;
    static constexpr double lowestSampleRate = 1000.0; // at or below: the fallback rate
    static constexpr int ticksPerRedesign = 16;        // a power of two: the tick wraps with a mask
    static constexpr double inputLimit = 16.0;         // +24 dBFS: far above any musical level

    double sampleRate = fallbackSampleRate;
    bool ready = false;       // prepared
    bool firstUpdate = true;  // the next modulation update lands every glide on its target

    double values[numValues]; // written by the engine from unit messages

    RaveloBands bands;
    RaveloModulation modulation;
    RaveloChain chain;

    int32_t hop = 735;        // samples between modulation updates
    int32_t hopCounter = 0;   // samples left until the next update
    int32_t tick = 0;         // 0..15: samples since the last filter redesign, wrapping

    double targets[ravelo::numGlided];
    double currents[ravelo::numGlided];
    double glide20 = 0.0, glide30 = 0.0, glide50 = 0.0; // per-sample glide coefficients

    RaveloUnit() noexcept;

    // Sizes the buffers and tables for the rate, then reset(). Leaves the settings and
    // the glides alone.
    void prepare (double sampleRate);

    // Clears every history, restarts the random generator from its seed and arms the
    // first update; keeps the settings, glides and filters. Does nothing until prepared.
    void reset() noexcept;

    // One block in place. Unprepared, or with no samples, the buffers stay as they are.
    // A tempo outside (1, 2000) runs at 120 bpm; a beat position that is no number, at 0.
    void process (double* left, double* right, int numSamples, double beatPosition, double bpm) noexcept;

    // One modulation update at the given beat: bands, LFO, matrix, then the targets.
    void updateModulation (double beat, double bpm) noexcept;

    // The band followers from the input history, dt seconds after the last update.
    void analyzeBands (double dt) noexcept { bands.analyze (dt); }

private:
    double glideOf[ravelo::numGlided] = {}; // each glided quantity's coefficient

    void updateTargets (double bpm) noexcept;
    // One sample's step of every glide; the new values also into glided.
    void glide (double* glided) noexcept;
    bool stateIsFinite() const noexcept;
};
