#pragma once

#include "RoomBlocks.h"

#include "../dsp/FractionalDelay.h"
#include "../dsp/StereoPair.h"
#include "../dsp/SvfFilter.h"

#include <cstdint>
#include <vector>

// HALVERN's medium: the recording or playback format the strip is heard through, last
// before the output stage. Its ring is the unit's latency: with no amount it is a pure
// delay of the base tap; with an amount the tap wanders (wow, flutter, skips), the band
// narrows and each format adds its own noise, saturation, quantisation or levelling.
struct HalvernMedium
{
    enum Mode
    {
        acetate = 0,
        vinyl = 1,
        cassette = 2,
        compactDisc = 3,
        mp3 = 4,
        stream = 5,
        numModes = 6
    };

    FractionalDelay left, right; // mediumL, mediumR
    double offset = 0.0;         // mediumOffset: the tap's movement at the last sample
    double wowPhase = 0.0, flutterPhase = 0.0, humPhase = 0.0, notchPhase = 0.0;
    double noiseLp = 0.0, noiseLp2 = 0.0, crackle = 0.0, rumble = 0.0;
    double dropGain = 1.0;
    int32_t dropHold = 0, skipHold = 0;
    double skipOffset = 0.0;
    double rideRms = 0.05, rideGain = 1.0;
    SvfFilter lowPassL, lowPassR, highPassL, highPassR, notchL, notchR;

    // Set up per call.
    int mode = stream;
    double amount = 0.0, age = 0.0, instability = 0.0, noise = 1.0, bandwidth = 1.0;
    double sampleRate = 48000.0;

    // Sizes the rings (16 ms and a little): enough for the base tap and its movement.
    void prepare (double sampleRate);
    // mode one of Mode; amount, age, bandwidth, instability and noise are held in 0..1.
    void setup (int mode, double amount, double age, double bandwidth, double instability, double noise) noexcept;
    // Writes the pair, then replaces it by what the format plays at base (+ its movement).
    // mixNow scales the movement, so that at mix 0 the tap stands still.
    void process (double& l, double& r, double base, double mixNow, Rng& rng) noexcept;
    void reset() noexcept;

    // Whether runMp3 may take the place of process over a run: the MP3 format at work,
    // whose tap stands still and which draws one number per sample.
    bool runsMp3() const noexcept;
    // process over n samples of the MP3 format (when runsMp3), its states held in
    // registers for the run: bit for bit what process gives sample by sample.
    void runMp3 (StereoPair* x, double base, int n, Rng& rng) noexcept;
    // The same with the draw of sample s given as draws[s].
    void runMp3 (StereoPair* x, double base, int n, const double* draws) noexcept;

private:
    template <typename Draw>
    void runMp3With (StereoPair* x, double base, int n, Draw&& draw) noexcept;
    static constexpr int stageLength = 128; // samples runMp3 takes at a time
    bool readsBehindRun (int n) const noexcept;
    template <typename Draw>
    void runMp3Staged (StereoPair* x, int n, Draw&& draw) noexcept;
    template <typename Draw>
    void runMp3Steps (StereoPair* x, int n, Draw&& draw) noexcept;
    double tapMovement (Rng& rng) noexcept;
    void colour (double& wl, double& wr, double white, double base, double movement, Rng& rng) noexcept;
    void designNotch() noexcept;
    void splitTaps (double base) noexcept;

    // Per-call values of the formats.
    double acetateDrive = 1.0, acetateNorm = 1.0;
    double cassetteDrive = 1.0, cassetteNorm = 1.0;
    double discSteps = 32768.0, discCeiling = 1.0, discBoost = 1.0;
    double notchDepth = 0.0;

    // The MP3 notch's coefficients g and a1 over one turn of its sweep, worked out in
    // prepare and read by phase: the sweep redesigns the notch on every sample.
    static constexpr int notchSteps = 4096;
    std::vector<double> notchG, notchA1;

    // The base tap and the MP3 pre-echo tap split once, for the formats whose tap stands still.
    double splitBase = -1.0;
    FractionalDelay::Tap baseTap, preEchoTap;
    bool preEchoReads = false;
};
