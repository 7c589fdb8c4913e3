#include "LoopStretcher.h"

#include "LoopSplice.h"

#include <rubberband/RubberBandStretcher.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace LoopStretcher
{
namespace
{
using RubberBand::RubberBandStretcher;

constexpr int blockSize = 4096;     // between two looks at shouldStop
constexpr double wrapSeconds = 0.1; // wrapped context on each side: over two analysis windows

// Drum loops: the R3 ("finer") engine with its short window, its hits pasted back in
// place afterwards (LoopSplice). R3's standard window alone kept the demo loops' accented
// kicks and snares within 0.6 to 3 ms (onsets at -12 dB of the hit's peak) at two and a
// half times the cost; the short window alone brings them 2 to 7 ms early (the attack's
// pre-echo), R2 with crisp transients, the percussive detector, independent phase and
// short windows 1 to 5 ms late, its defaults up to 13 ms, and R2 drifts the phase of a
// steady tone. Pasted back, every measured hit lands within 1 ms. Channels together keep
// the stereo image; no threads of its own, since the build already runs on the loop
// engine's worker.
constexpr RubberBandStretcher::Options stretchOptions = RubberBandStretcher::OptionProcessOffline
                                                        | RubberBandStretcher::OptionEngineFiner
                                                        | RubberBandStretcher::OptionWindowShort
                                                        | RubberBandStretcher::OptionThreadingNever
                                                        | RubberBandStretcher::OptionChannelsTogether;

std::atomic<int> running { 0 };
std::atomic<int> mostAtOnce { 0 };

struct CountedStretch
{
    CountedStretch() noexcept
    {
        const int now = running.fetch_add (1) + 1;
        int seen = mostAtOnce.load();
        while (now > seen && ! mostAtOnce.compare_exchange_weak (seen, now))
        {
        }
    }

    ~CountedStretch() { running.fetch_sub (1); }

    JUCE_DECLARE_NON_COPYABLE (CountedStretch)
};
} // namespace

int minimumLength (double sampleRate) noexcept { return (int) std::ceil (minimumSeconds * sampleRate); }

Result stretch (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, int outputLength,
                double sampleRate, const std::function<bool()>& shouldStop)
{
    const int channels = input.getNumChannels();
    const int inputLength = input.getNumSamples();

    if (outputLength == inputLength)
    {
        output.makeCopyOf (input);
        return Result::done;
    }

    const int minimum = minimumLength (sampleRate);
    if (channels < 1 || inputLength < minimum || outputLength < minimum)
        return Result::tooShort;

    const auto stopRequested = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };
    const CountedStretch counted;

    // The stretcher fades its material in and out over its window (-4 to -12 dB in the
    // first and last 10 ms of a steady tone), which would duck the downbeat on every
    // pass. A loop repeats, so it is stretched with a wrapped pass on either side and
    // the middle is kept: seamless at the wrap, aligned to the input at both ends.
    const int context = (int) std::ceil (wrapSeconds * sampleRate);
    const int paddedLength = inputLength + 2 * context;
    const int outputContext = (int) std::llrint ((double) context * outputLength / inputLength);
    const int paddedOutputLength = outputLength + 2 * outputContext;

    juce::AudioBuffer<float> padded (channels, paddedLength);
    for (int c = 0; c < channels; ++c)
    {
        const float* from = input.getReadPointer (c);
        float* to = padded.getWritePointer (c);
        for (int i = 0; i < paddedLength; ++i)
            to[i] = from[((i - context) % inputLength + inputLength) % inputLength];
    }

    // Rubber Band's time ratio is output duration over input duration.
    RubberBandStretcher stretcher ((size_t) juce::jmax (1, juce::roundToInt (sampleRate)), (size_t) channels,
                                   stretchOptions, (double) paddedOutputLength / (double) paddedLength);
    stretcher.setExpectedInputDuration ((size_t) paddedLength); // makes the output count exact
    stretcher.setMaxProcessSize ((size_t) blockSize);

    std::vector<const float*> in ((size_t) channels);
    const auto pointAt = [&] (int position)
    {
        for (int c = 0; c < channels; ++c)
            in[(size_t) c] = padded.getReadPointer (c, position);
    };

    for (int position = 0; position < paddedLength; position += blockSize)
    {
        if (stopRequested())
            return Result::stopped;
        const int n = juce::jmin (blockSize, paddedLength - position);
        pointAt (position);
        stretcher.study (in.data(), (size_t) n, position + n >= paddedLength);
    }

    juce::AudioBuffer<float> stretched (channels, paddedOutputLength);
    stretched.clear(); // the last samples stay silent if the stretcher comes up short

    // Offline mode compensates its own delay (the start delay reads 0), but skip it if
    // a version ever reports one, so that output sample 0 matches input sample 0.
    int toSkip = (int) stretcher.getStartDelay();
    int written = 0;
    juce::AudioBuffer<float> scratch (channels, blockSize);

    const auto drain = [&]
    {
        for (int available = stretcher.available(); available > 0; available = stretcher.available())
        {
            const int n = (int) stretcher.retrieve (scratch.getArrayOfWritePointers(),
                                                    (size_t) juce::jmin (available, blockSize));
            if (n <= 0)
                break;
            const int skipped = juce::jmin (toSkip, n);
            toSkip -= skipped;
            const int kept = juce::jmin (n - skipped, paddedOutputLength - written);
            for (int c = 0; kept > 0 && c < channels; ++c)
                stretched.copyFrom (c, written, scratch, c, skipped, kept);
            written += juce::jmax (0, kept);
        }
    };

    for (int position = 0; position < paddedLength; position += blockSize)
    {
        if (stopRequested())
            return Result::stopped;
        const int n = juce::jmin (blockSize, paddedLength - position);
        pointAt (position);
        stretcher.process (in.data(), (size_t) n, position + n >= paddedLength);
        drain();
    }
    drain();

    // Each hit where it belongs on the new grid, then the loop's own seam where no hit
    // is close to it (the input repeats, so both copies of the seam fare alike).
    const double scale = (double) outputLength / inputLength;
    const auto placed = [&] (int from) { return outputContext + (from - context) * scale; };
    std::vector<LoopSplice::Key> keys;
    for (const int onset : LoopSplice::findOnsets (padded, sampleRate))
        keys.push_back ({ onset, placed (onset) });
    for (const int seam : { context, context + inputLength })
        keys.push_back ({ seam, placed (seam) });
    LoopSplice::pasteAround (padded, stretched, keys, sampleRate);

    output.setSize (channels, outputLength, false, true, false);
    for (int c = 0; c < channels; ++c)
        output.copyFrom (c, 0, stretched, c, outputContext, outputLength);
    return Result::done;
}

int runningStretches() noexcept { return running.load(); }
int mostConcurrentStretches() noexcept { return mostAtOnce.load(); }
void resetMostConcurrentStretches() noexcept { mostAtOnce.store (running.load()); }
} // namespace LoopStretcher
