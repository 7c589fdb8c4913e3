#pragma once

#include <cstdint>

// RAVELO's ears: the last 1024 samples of the mono input, and three band level
// followers (low 35-160 Hz, mid 180-2500 Hz, high 5-15 kHz) read from a Blackman-
// windowed 1024-point FFT of that history at every modulation update.
struct RaveloBands
{
    static constexpr int fftLength = 1024;
    static constexpr int fftMask = fftLength - 1;
    static constexpr int fftBits = 10;
    static constexpr int numBands = 3;

    float analysisRing[fftLength] = {}; // mono input history, (left + right) / 2
    int32_t analysisIndex = 0;          // next write slot, which holds the oldest sample
    int32_t bitReverse[fftLength] = {};
    int32_t bandLow[numBands] = { 1, 1, 1 };  // first FFT bin of each band
    int32_t bandHigh[numBands] = { 1, 1, 1 }; // last FFT bin of each band
    double analysisWindow[fftLength] = {};
    double twiddleCos[fftLength / 2] = {}; // cos (2 pi k / 1024)
    double twiddleSin[fftLength / 2] = {}; // -sin (2 pi k / 1024)
    // The same twiddles in the order each pass reads them: the pass over blocks of
    // 2 half finds twiddle j at half + j, so that its butterflies read them in a row.
    double passCos[fftLength] = {};
    double passSin[fftLength] = {};
    double fftRe[fftLength] = {};
    double fftIm[fftLength] = {};
    double followers[numBands] = {}; // band levels, 0 (-72 dB) .. 1 (-20 dB)

    // Tables and band bins for the rate (already checked by the unit).
    void prepare (double sampleRate) noexcept;

    // Clears the history and the followers.
    void reset() noexcept;

    void push (double monoSample) noexcept
    {
        analysisRing[analysisIndex] = (float) monoSample;
        analysisIndex = (analysisIndex + 1) & fftMask;
    }

    // The FFT of the history and one step of the followers: each falls by exp (-9 dt)
    // or rises at once to its band's level, dt being the seconds since the last step.
    void analyze (double dt) noexcept;

private:
    void transform() noexcept;
};
