#pragma once

#include "SoftEdges.h"

#include "../dsp/BiquadFilter.h"
#include "../dsp/FractionalDelay.h"
#include "BrannowCodecs.h"
#include "BrannowSettings.h"
#include "ImaAdpcm.h"
#include "RoomBlocks.h"

#include <cstdint>

// One channel's converter and chip-voice state.
struct BrannowChannel
{
    double held = 0.0;        // the sample-and-hold value
    double dpcm = 0.0;        // HOME 8's delta-modulation level
    double blockScale = 0.125; // SUPER 16's current scale
    double blockPeak = 0.0;
    int32_t blockCount = 0;
    ImaAdpcm adpcm;           // DISC 32

    double chipEnv = 0.0;
    int32_t chipState = 0, flip1 = 0, flip2 = 0; // the comparator and its two dividers
    double chipGate = 0.0;
    double chipLp1 = 0.0, chipLp2 = 0.0;

    void reset() noexcept { *this = BrannowChannel(); }
};

// BRANNOW (unit 14): console lo-fi. A noise channel keyed by the drums, a sample-rate
// and bit-depth converter shaped by one of four console profiles with each console's
// encoding quirk, a square-wave chip voice that follows the input, a degrading tempo
// echo and a DAC stage with drive, clipping and bad contacts, then a dry/wet mix and
// a soft ceiling. Settings arrive as unit messages and reach the sound at the next
// 32-sample update. Float blocks in, double inside, no latency.
struct BrannowUnit
{
    static constexpr int numSettings = brannow::numSettings;
    static constexpr int updateLength = 32;    // samples per update block
    static constexpr double inputLimit = softEdges::inputLimit;
    static constexpr int maxNoiseSteps = 64;   // register steps per sample at most

    double sampleRate = 48000.0;
    double glideCoeff = 0.0; // per update, 30 ms
    double bpm = 120.0;      // the tempo of the current call, 20..400

    double target[numSettings] = {};  // as sent
    double current[numSettings] = {}; // as glided

    Rng rng; // seeded at construction, never again

    BrannowChannel channels[2];
    StereoBiquad antiAlias[2];      // two low-passes
    StereoBiquad reconstruction[2]; // two low-passes
    StereoBiquad speaker[3];        // POCKET 4: high-pass, presence peak, low-pass
    BiquadSection keyFilters[3][2]; // the noise key's pair of sections, by key (Hats, Snare, All)

    double keyEnv = 0.0, keyAttack = 0.0, keyRelease = 0.0;
    double presEnv = 0.0, presAttack = 0.0, presRelease = 0.0;

    brannow::NoiseRegister lfsr;
    double lfsrPhase = 0.0, lfsrStep = 0.0;
    bool noiseShort = false;
    int32_t noiseKey = 0;
    double noiseAmount = 0.0;

    int32_t console = 1, recon = 0, lastRecon = -1, lastConsole = -1;
    bool crushOn = true;
    double bitsNow = 8.0, rateNow = 16000.0, levels = 128.0;
    double sampleClock = 0.0, sampleClockStep = 1.0;
    double alias = 0.0, dither = 0.0, quirk = 0.0;
    double lastAntiAlias = 0.0;

    double chipAmount = 0.0, chipDry = 1.0, chipToneCoeff = 0.0, chipGateThreshold = 0.0;
    double chipAttack = 0.0, chipRelease = 0.0, gateAttack = 0.0, gateRelease = 0.0;
    int32_t duty = 2, chipOctave = 0;

    FractionalDelay echoL, echoR;
    double echoSend = 0.0, echoLength = 1.0, echoFeedback = 0.0, echoToneCoeff = 0.0, echoHpCoeff = 0.0;
    double degradeAmount = 0.0, degradeLevels = 8.0, degradeStep = 0.0, degradePhase = 0.0;
    double degradeHeldL = 0.0, degradeHeldR = 0.0;
    double echoLpL = 0.0, echoLpR = 0.0, echoHpL = 0.0, echoHpR = 0.0;
    bool pingPong = false;
    int32_t echoTail = 0; // samples the ring still plays after the send stopped
    int32_t echoWritten = 0; // writes into the rings since they were cleared, at most their size

    bool dacOn = true;
    int32_t clipMode = 0;
    double driveGain = 1.0, drivePost = 1.0, contactsAmount = 0.0, crackChance = 0.0, dropChance = 0.0;
    double contactGain = 1.0, stuckL = 0.0, stuckR = 0.0;
    int32_t crackLeft = 0, crackBit = 0, dropLeft = 0, dropStuck = 0;

    double dcInL = 0.0, dcInR = 0.0, dcOutL = 0.0, dcOutR = 0.0, dcCoeff = 0.0;
    double outputGain = 1.0, mixNow = 1.0, mixTarget = 1.0;

    int32_t blockPos = 0; // position in the update block; runs on across calls

    // The settings and tempo the derived values were last worked out from.
    double derivedFromCurrent[numSettings] = {}, derivedFromTarget[numSettings] = {};
    double derivedBpm = 0.0;
    bool derivedValid = false;
    bool prepared = false;

    // Sizes the echo rings for the rate, restores every default and clears all state.
    void prepare (double sampleRate);

    // Clears the signal state and lands every glide on its target; keeps the settings
    // and the random generator.
    void reset() noexcept;

    // A setting by its message index. Indices outside 0..32 and values that are no
    // number are ignored; choices are held to their table and rounded, and skip the
    // glide; everything else is held to 0..1.
    void setParameter (int index, double value) noexcept;

    // One glide step and every derived value; `immediate` lands all glides first.
    void updateCoefficients (bool immediate) noexcept;

    // RBJ low- and high-pass at the unit's rate, the frequency held to 10 .. 0.45 x rate.
    void designLowPass (BiquadCoeffs& coeffs, double frequency, double q) const noexcept;
    void designHighPass (BiquadCoeffs& coeffs, double frequency, double q) const noexcept;

    void process (const float* inL, const float* inR, float* outL, float* outR, int numSamples, double beatPosition,
                  double bpm) noexcept;

private:
    // A sample's bad contact, decided ahead of the DAC's curve.
    struct Contact
    {
        int64_t flip = 0;    // the bit a crackle flips, 0 for none
        bool stuck = false;  // a dropout holds the stuck value
        bool holds = false;  // this sample's value becomes the stuck value
        double gain = 1.0;
    };

    // The noise channel over n samples: `wet` is `dry` with the noise, `presence` the
    // presence envelope after each sample.
    void runNoise (const double (*dry)[2], double (*wet)[2], double* presence, int n) noexcept;
    // The converter over n samples of `wet`, in place, with every draw from the random
    // generator in its order: the contacts decided when `contacts`, and the generator's
    // state after each sample.
    void runConverter (double (*wet)[2], const double* presence, Contact* contact, uint64_t* rngAfter, bool contacts,
                       int n) noexcept;
    void takeSample (BrannowChannel& channel, double y, double filtered, double presence) noexcept;
    // The chip voice over n samples of `wet`, in place.
    void runChip (double (*wet)[2], int n) noexcept;
    // The echo over n samples of `wet`, in place.
    void runEcho (double (*wet)[2], int n) noexcept;
    void decideContact (Contact& contact, Rng& r) noexcept;
    // The DAC over n samples of `wet`, in place; `contact` null when there are none.
    void runDac (double (*wet)[2], const Contact* contact, int n) noexcept;
    void settle() noexcept;
    void clearEcho() noexcept;
};
