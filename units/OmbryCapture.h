#pragma once

#include <cstdint>

// OMBRY's pitch capture: listens for a drum onset on the 25 to 900 Hz band, records
// a decimated window of the hit, finds its period with a cumulative-mean-normalised
// difference function (YIN-style) spread over the following blocks and, after three
// good hits, offers the median pitch. Single precision.
struct OmbryCapture
{
    enum State : int32_t
    {
        idle = 0,
        armed = 1,
        recording = 2,
        finished = 3,
        givenUp = 4
    };

    static constexpr int bufferLength = 2048; // at half the sample rate
    static constexpr int windowLength = 1248; // samples compared per lag
    static constexpr int shortestLag = 24, lagCount = 800; // lags 24..799
    static constexpr int lagsPerBlock = 48;
    static constexpr int hitsPerDecision = 3;

    double sampleRate = 48000.0;
    float halfRate = 24000.0f;
    float fastCoeff = 1.0f, fastState = 0.0f; // one-pole low-pass at 900 Hz
    float slowCoeff = 1.0f, slowState = 0.0f; // one-pole low-pass at 25 Hz
    float envFast = 0.0f, envSlow = 0.0f;
    int32_t holdOff = 0;
    float buffer[bufferLength] = {};
    int32_t count = 0;
    int32_t decimate = 0;
    int32_t lagProgress = 0;
    float diff[lagCount] = {};
    float cmnd[lagCount] = {};
    int32_t state = idle;
    bool autoCapture = false;
    float results[hitsPerDecision] = {};
    int32_t accepted = 0;
    int32_t misses = 0;
    float median = 0.0f;
    bool done = false; // a median waits to be applied

    void prepare (double sampleRate);

    // Idle, nothing heard; automatic capture follows the switch given (and arms).
    void reset (bool autoCaptureOn) noexcept;

    // Waits for the next onset, forgetting the hits collected so far.
    void arm() noexcept;

    // Automatic capture on or off; switching it on while idle also arms.
    void setAutoCapture (bool on) noexcept;

    // Onset detection and recording over the block, then one step of the analysis.
    void listen (const float* left, const float* right, int numSamples) noexcept;

    // The pitch decision once every lag has been analysed.
    void decide() noexcept;

private:
    float differenceAt (int lag) const noexcept;
    // differenceAt (lag + j) into out[j] for j = 0..3, in one pass over the window.
    void fourDifferencesAt (int lag, float* out) const noexcept;
};
