#pragma once

#include "RoomBlocks.h"
#include "SkerrinCrossover.h"
#include "SkerrinDetector.h"
#include "SkerrinRoom.h"
#include "SkerrinStereo.h"
#include "SkerrinSettings.h"
#include "SkerrinStation.h"
#include "SkerrinStorm.h"

#include "../dsp/BiquadFilter.h"
#include "../dsp/FractionalDelay.h"

#include <cstdint>

// SKERRIN (unit 15): the drum mix as a weather map. Three stations (Kick, Snare, Hats)
// stand on a square map; a storm cell moves over it along a tempo-synced path (or one
// the user drew) and drives and wets the stations it passes over. Pressure (a
// compressor), strike (a transient shaper) and temperature (a tilt) shape the input;
// the stations take their drums from a look-ahead kit detector's gates (or from a
// fixed three-band crossover); wind (a flanger), humidity (a room) and rain (noise
// keyed by the hats) act on their sum. The output, and the dry path beside it, are
// delayed by the look-ahead: lookaheadSamples - 1 samples of latency.
//
// Settings arrive as unit messages (setParameter). The settings glide and the storm
// moves once per control tick of 128 samples, counted by the unit itself, so the
// output does not depend on how the host slices the audio. Float blocks, computed in
// double.
struct SkerrinUnit
{
    static constexpr int numParameters = skerrin::numSettings;
    static constexpr int numPathPoints = skerrin::numPathPoints;
    static constexpr int controlInterval = skerrin::maxRun; // samples per glide step and storm move
    static constexpr double inputLimit = 16.0; // +24 dBFS: far above any musical level

    using Point = skerrin::MapPoint;

    double target[numParameters];           // as sent, held in each setting's range
    Point drawnPoints[numPathPoints];       // written by the engine
    bool mapOn = false;                     // written by the engine

    double sampleRate = 48000.0;
    double glideCoeff = 0.0;
    double current[numParameters];          // glided
    Rng rng;                                // seeded once, at construction

    // Pressure.
    double compEnv = 0.0, compAttack = 0.0, compRelease = 0.0;
    double thresholdDb = 0.0, ratio = 1.0, knee = 6.0, makeup = 1.0, grDb = 0.0;
    double kneeStart = 0.0; // the envelope level at which the knee begins
    double compSlope = 0.0; // 1 - 1 / ratio

    // Strike.
    double trFast = 0.0, trSlow = 0.0;
    double trFastAttack = 0.0, trFastRelease = 0.0, trSlowAttack = 0.0, trSlowRelease = 0.0;
    double strikeAmount = 0.0;

    // Temperature.
    skerrin::PairBiquad lowShelf, highShelf;

    skerrin::Detector detector;

    int32_t lookaheadSamples = 0; // read by the engine for the latency
    FractionalDelay aheadL, aheadR, dryL, dryR;

    SkerrinStation stations[SkerrinStation::numStations];
    SkerrinCrossover crossover; // the stations' bands, when they stand on bands

    double splitNow = 0.0;
    bool splitTarget = false;
    double splitCoeff = 0.0, followCoeff = 0.0;

    // Wind.
    FractionalDelay windL, windR;
    double windPhase = 0.0, windStep = 0.0, windDepth = 0.0, windFeedback = 0.0, windWet = 0.0;
    double windOutL = 0.0, windOutR = 0.0; // the last reads, what the rings feed back
    double windSin = 0.0, windCos = 1.0;   // of windPhase, turned by windStep per sample
    double stepSin = 0.0, stepCos = 1.0;   // of windStep

    SkerrinRoom room; // humidity
    const SkerrinRoom::Diffused* diffusedRoom = nullptr; // this run's, from roomStage for windStage

    // Rain.
    double rainHp1 = 0.0, rainHp2 = 0.0, rainKey = 0.0, rainAmount = 0.0, rainTarget = 0.0;
    double rainHpCoeff = 0.0, rainKeyCoeff = 0.0, rainNoiseCoeff = 0.0;

    double outputGain = 1.0, mixNow = 1.0, mixTarget = 1.0;
    double mixDry = 0.0, mixWet = 1.0; // cos and sin of mixNow x pi / 2

    // The settings the derived values were last worked out from.
    double derivedFromCurrent[numParameters] = {}, derivedFromTarget[numParameters] = {};
    bool derivedValid = false;

    // The storm of the last control tick.
    Point stormAt;
    double exposures[SkerrinStation::numStations] = {};
    int32_t tickPosition = 0; // samples since the last control tick
    bool stationsInQuads = false; // the station stage four lanes at a time (AVX)
    bool stationsInOcts = false;  // the stations' drive eight lanes at a time (AVX-512)

    SkerrinUnit() noexcept;

    // Restores every default, sizes and clears every ring and state for the rate; keeps
    // the drawn path and its switch.
    void prepare (double sampleRate);

    // The engine has just landed every glided setting on its target: derive again.
    void reset() noexcept;

    // index 0..21 (others ignored); a value that is no number is ignored, any other is
    // held in the setting's range. The snapping settings land at once.
    void setParameter (int index, double value) noexcept;

    // One glide step and the values derived from the settings.
    void updateCoefficients() noexcept;

    void process (const float* inL, const float* inR, float* outL, float* outR, int numSamples, double beatPosition,
                  double bpm) noexcept;

private:
    // One run of samples inside one control tick, stage by stage: every stage reads
    // only what the stages before it made, so running each over the whole run gives
    // the same samples as running them all sample by sample.
    struct Run
    {
        skerrin::StereoRun dry;    // the latency-matched dry pair
        skerrin::StereoRun shaped; // after pressure, strike and temperature
        skerrin::StereoRun ahead;  // the shaped signal after the look-ahead
        double gates[skerrin::numDrums + 1][skerrin::maxRun]; // Kick, Snare, Hats and the residual
        double rainKey[skerrin::maxRun];
        double split[skerrin::maxRun];
        skerrin::StereoRun bus;  // what reaches the output
        skerrin::StereoRun send; // into the wind
        double room[skerrin::maxRun]; // into the room
    };
    Run work;

    void controlTick (double beat) noexcept;
    void processRun (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;
    void shapeStage (const float* inL, const float* inR, int n) noexcept;
    void detectAndLookAhead (int n) noexcept;
    void stationStage (int n) noexcept;
#if KOLM_SKERRIN_AVX
    __attribute__ ((target ("avx"))) void stationStageInQuads (int n) noexcept;
#endif
    void windStage (int n) noexcept;
    void roomStage (int n) noexcept;
    void outputStage (float* outL, float* outR, int n) noexcept;
    void clearSignalState() noexcept;
    void flushQuietStates() noexcept;
    bool stateIsFinite() const noexcept;
    double compressorGain (double env, double& reductionDb) const noexcept;
    double strikeGain (double fast, double slow) const noexcept;
};
