#pragma once

#include "DrumHitDetector.h"
#include "HostParameterTable.h"
#include "MeterSnapshot.h"

#include "../dsp/HitEvent.h"
#include "../units/BraskenUnit.h"
#include "../units/BrannowUnit.h"
#include "../units/CabbonUnit.h"
#include "../units/DovrelUnit.h"
#include "../units/FoskerUnit.h"
#include "../units/HalvernUnit.h"
#include "../units/HarrickUnit.h"
#include "../units/LumbrelUnit.h"
#include "../units/NettickUnit.h"
#include "../units/OmbryUnit.h"
#include "../units/QuiskUnit.h"
#include "../units/RaveloUnit.h"
#include "../units/SelwickUnit.h"
#include "../units/SkerrinUnit.h"
#include "../units/TamselUnit.h"
#include "../units/TosselFxUnit.h"
#include "../units/VardleUnit.h"
#include "../units/ZephrinUnit.h"

#include <cstdint>
#include <vector>

// The DSP core of one running rack: the parameter array, every unit's state, the
// drum-hit detector, the work buffers, the dry and bypass rings, the alignment delay
// and the meters of the current block. prepare() sizes everything; process()
// allocates nothing, locks nothing and touches no strings.
struct RackEngine
{
    static constexpr int maxBlockSize = 1024;
    static constexpr int ringLength = 8192; // a power of two: indexed with a mask
    static constexpr int ringMask = ringLength - 1;
    static constexpr int alignmentLength = 16;
    static constexpr int baseLatency = alignmentLength;
    static constexpr int maxLatency = ringLength - 1;
    static constexpr int numHalvernSections = 6;
    static constexpr int drawnPathLength = 128; // 64 (x, y) points
    static constexpr double defaultBpm = 120.0;
    static constexpr double minBpm = 1.0, maxBpm = 999.0;

    // The tempo every unit is handed: limited to minBpm..maxBpm, and defaultBpm for a
    // tempo that is no number. Some units loop or index by it; whoever counts beats
    // for the rack uses the same rule, so beat and tempo always agree.
    static double usableTempo (double bpm) noexcept;

    enum UnitId
    {
        braskenId, dovrelId, tamselId, quiskId, vardleId, selwickId, nettickId, foskerId, lumbrelId,
        harrickId, cabbonId, tosselfxId, halvernId, zephrinId, brannowId, skerrinId, ombryId, raveloId
    };

    double sampleRate = 44100.0;
    double engineParams[HostParameterTable::numRows] = {};
    double lastBpm = 0.0;
    bool dirty = true;

    BraskenUnit brasken;
    DovrelUnit dovrel;
    TamselUnit tamsel;
    QuiskUnit quisk;
    VardleUnit vardle;
    DrumHitDetector detector;
    SelwickUnit selwick;
    NettickUnit nettick;
    FoskerUnit fosker;
    HalvernUnit halvern;
    ZephrinUnit zephrin;
    BrannowUnit brannow;
    SkerrinUnit skerrin;
    int32_t halvernOrder[numHalvernSections] = { 1, 2, 3, 4, 5, 6 };
    double drawnPath[drawnPathLength] = {};
    LumbrelUnit lumbrel;
    HarrickUnit harrick;
    CabbonUnit cabbon;
    TosselFxUnit tosselfx;
    OmbryUnit ombry;
    bool ombryPendingPlaying = false;
    bool ombryPendingRestart = false;
    bool ombryTransportPending = true;
    double ombryLastBpm = 0.0;
    RaveloUnit ravelo;

    std::vector<double> workL, workR;
    std::vector<double> dryL, dryR;       // the dry path, when the rings cannot be read in place
    std::vector<float> bypassL, bypassR;  // the bypass path, likewise
    std::vector<float> floatInL, floatInR, floatOutL, floatOutR;
    std::vector<double> dryRingL, dryRingR; // the gained input
    std::vector<float> rawRingL, rawRingR;  // the input as it came
    int32_t ringWriteIndex = 0;
    int32_t latencySamples = baseLatency;
    bool hostBypass = false;
    double alignmentDelayL[alignmentLength] = {};
    double alignmentDelayR[alignmentLength] = {};
    int32_t alignmentIndex = 0;
    MeterSnapshot meter;
    int32_t meterSampleCount = 0;
    // Whether anyone reads the meters and the hits they carry (the editor does). With no
    // reader and no unit in the chain that follows the hits, the drum-hit detector rests
    // and the meters stand still; the detector starts afresh when it is needed again.
    bool metersWanted = true;

    // Sizes and designs everything for the rate, loads the table defaults, then reset().
    // Allocates: never on the audio thread.
    void prepare (double newSampleRate);

    // Clears all signal state; keeps the settings.
    void reset() noexcept;

    // One slice of at most maxBlockSize samples (0 only updates parameters, chain and
    // latency). Every input sample is read before the first output sample is written,
    // so the input and output may be the same buffers.
    void process (const float* inL, const float* inR, float* outL, float* outR, int numSamples,
                  double beatPosition, double bpm) noexcept;

    // Pushes engineParams into units 0 to 11.
    void applyParameters (double bpm) noexcept;

    // One settings message for units 12 to 17.
    void handleUnitMessage (int unit, int index, double value) noexcept;

    void toFloatBuffers (int numSamples) noexcept;
    void fromFloatBuffers (int numSamples) noexcept;

    // The chain that the slot rows name right now, in slot order (each unit at most once).
    int buildChain (int32_t* chain) const noexcept;

    // Sets latencySamples for the chain the slot rows name now (process does this
    // every slice; the processor calls it after prepare to report the latency at once).
    // Returns whether FOSKER is in the chain.
    bool refreshLatency (const int32_t* chain, int chainLength) noexcept;
    void refreshLatency() noexcept;

    // A test seam: the most hits one call collects (the hit list holds at most 64).
    int hitListCapacity = maxHitEventsPerCall;

private:
    HitEvent hitList[maxHitEventsPerCall];
    int hitListCount = 0;
    bool detectorResting = false;

    // The input stage without the detector and the meters: the gained input into the
    // work buffers and the dry ring, the input as it came into the raw ring.
    void feedInput (const float* inL, const float* inR, double gain, int numSamples) noexcept;
    static bool chainFollowsHits (const int32_t* chain, int chainLength) noexcept;

    void runUnit (int id, int numSamples, double beatPosition, double bpm, double beatsPerSample) noexcept;
    template <typename Unit>
    void restartIfNotFinite (Unit& unit, int numSamples) noexcept;
    void runDovrel (int numSamples) noexcept;
    void takeOlderSamples (int numSamples) noexcept;
    void delayIntoAlignment (const double* work, double* ring, double* previous, int numSamples) const noexcept;
    void handOverOmbryTransport (double beatPosition, double bpm) noexcept;
};
