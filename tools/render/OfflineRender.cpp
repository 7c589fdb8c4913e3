/*
 * Runs audio through the rack without a host and writes the result as a WAV file, with a short
 * report. runRenderCommand picks one of two paths: renderFile feeds a file block by block through
 * the processor, while exportLoop hands a loop to the processor, waits for its background build
 * and writes its export. Both read and check the source first, then prepare the processor with its
 * settings in place, write the file and only then print the report. Failures travel up as
 * juce::Result texts, which runRenderCommand turns into an error line and an exit code.
 */
#include "OfflineRender.h"

#include "processor/LoopStretcher.h"
#include "tools/demoloops/DemoLoops.h"

#include <cmath>
#include <filesystem>

namespace offlinerender
{
namespace
{
constexpr const char* commandName = "kolmrack-render";
constexpr const char* outputSuffix = " - Kolm Rack.wav";
constexpr int outputChannels = 2;
constexpr int outputBits = 24;
// The RIFF header and the "fmt " and "data" headers take 12 + 24 + 8 bytes; writeWav24 treats a
// file no larger than that as holding no samples.
constexpr int wavHeaderBytes = 44;
constexpr int beatsPerBar = 4;
constexpr int loopBuildTimeoutMs = 60000;
constexpr int dispatchSliceMs = 10;
const char* const hitTypeNames[numHitTypes] = { "kick", "snare", "hat" };

// A host's transport during a bounce: playing from the start, at a fixed tempo in 4/4.
class OfflinePlayHead : public juce::AudioPlayHead
{
public:
    OfflinePlayHead (double rate, double tempo) : sampleRate (rate), bpm (tempo) {}

    // To be called before each processBlock: the play head does not move on its own.
    void setSamplePosition (juce::int64 newPosition) noexcept { samplePosition = newPosition; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        // At 48000 Hz and 120 BPM, sample 120000 is 2.5 s, or 5 quarter notes, and the last bar
        // began at floor (5 / 4) * 4 = 4. A beat equals a quarter note here only because the time
        // signature is 4/4.
        const double seconds = (double) samplePosition / sampleRate;
        const double ppq = seconds * bpm / 60.0;
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { beatsPerBar, 4 });
        info.setTimeInSamples (samplePosition);
        info.setTimeInSeconds (seconds);
        info.setPpqPosition (ppq);
        info.setPpqPositionOfLastBarStart (std::floor (ppq / beatsPerBar) * beatsPerBar);
        return info;
    }

private:
    double sampleRate, bpm;
    juce::int64 samplePosition = 0;
};

struct Levels
{
    double peak = 0.0, rms = 0.0;
};

// The squares of all channels go into one sum, so a stereo buffer with one side silent and the
// other at a constant 0.5 has an RMS of sqrt (0.25 / 2) = 0.354. Summing in double keeps small
// samples from being lost in a long file.
Levels measure (const juce::AudioBuffer<float>& audio)
{
    Levels levels;
    double sumOfSquares = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const float* x = audio.getReadPointer (c);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            levels.peak = juce::jmax (levels.peak, (double) std::abs (x[i]));
            sumOfSquares += (double) x[i] * x[i];
        }
    }
    // Multiplied as doubles, since channels times samples may pass the range of int. An empty
    // buffer has count 0 and reports 0.
    const double count = (double) audio.getNumChannels() * audio.getNumSamples();
    levels.rms = count > 0.0 ? std::sqrt (sumOfSquares / count) : 0.0;
    return levels;
}

juce::String dbfs (double level)
{
    // 0.5 gives -6.02 dBFS. The floor of -1000 replaces JUCE's default of -100, so that very quiet
    // levels are still reported as they are.
    return level > 0.0 ? juce::String (juce::Decibels::gainToDecibels (level, -1000.0), 2) + " dBFS" : "-inf dBFS";
}

juce::String levelText (const Levels& levels)
{
    return "peak " + dbfs (levels.peak) + ", RMS " + dbfs (levels.rms) + (levels.peak > 1.0 ? " (clipped in the file)" : "");
}

// A rate as a whole number of hertz where it is one a file can hold.
juce::String rateText (double rate)
{
    // llround has no defined result for infinities, NaN or values beyond its range, so those are
    // printed as doubles.
    return std::isfinite (rate) && std::abs (rate) < 1.0e15 ? juce::String ((juce::int64) std::llround (rate)) : juce::String (rate);
}

juce::String secondsText (int samples, double rate) { return juce::String ((double) samples / rate, 3) + " s"; }

// A plain sample container (WAV, AIFF) is read as its header says, and the reader fills
// what the file lacks with silence and decodes sample formats it has no code for as
// noise: such a file is refused rather than rendered as something it does not hold.
juce::Result checkSamplesAsStored (const juce::File& file, const juce::AudioFormatReader& reader,
                                   juce::AudioFormatManager& formats)
{
    juce::AudioFormat* format = nullptr;
    for (auto* candidate : formats)
        if (candidate->getFormatName() == reader.getFormatName())
            format = candidate;
    // JUCE formats that cannot be memory-mapped return null here, which is how coded formats are
    // told from plain sample containers.
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format != nullptr ? format->createMemoryMappedReader (file)
                                                                                   : nullptr);
    if (mapped == nullptr)
        return juce::Result::ok(); // a coded format: its decoder reads what the file holds

    const auto bits = reader.bitsPerSample;
    const bool readable = reader.usesFloatingPointData ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (! readable)
        return juce::Result::fail ("cannot read '" + file.getFullPathName() + "': " + juce::String ((int) bits) + "-bit "
                                   + (reader.usesFloatingPointData ? "floating-point" : "integer")
                                   + " samples (this tool reads 8, 16, 24 and 32-bit integer or 32-bit floating-point samples)");

    // The mapped range ends where the file's data ends, while lengthInSamples comes from the
    // header. A failed mapping counts as 0 frames held, so the file is refused.
    const juce::int64 held = mapped->mapEntireFile() ? mapped->getMappedSection().getEnd() : 0;
    if (held < reader.lengthInSamples)
        return juce::Result::fail ("'" + file.getFullPathName() + "' is truncated: " + juce::String (held) + " of "
                                   + juce::String (reader.lengthInSamples) + " frames");
    return juce::Result::ok();
}

// getChildFile returns an absolute path unchanged, so only relative ones are taken from the
// working directory.
juce::File fromCommandLine (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

juce::AudioProcessorParameter* findParameter (KolmRackProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            if (withId->getParameterID() == id)
                return parameter;
    return nullptr;
}

// value is normalised to 0..1, as a host sends it. The bypass has a row number of its own for the
// options, so it is fetched from the processor instead of by a table ID.
void setHostValue (KolmRackProcessor& processor, int row, float value)
{
    auto* parameter = row == RenderOptions::bypassRow ? processor.getBypassParameter()
                                                      : findParameter (processor, HostParameterTable::parameterId (row));
    jassert (parameter != nullptr);
    if (parameter != nullptr)
        parameter->setValueNotifyingHost (value);
}

// A missing parameter reads as 0, which describeChain takes as an empty slot or a unit that is
// off.
float hostValue (KolmRackProcessor& processor, int row)
{
    auto* parameter = findParameter (processor, HostParameterTable::parameterId (row));
    return parameter != nullptr ? parameter->getValue() : 0.0f;
}

// Step 0 of a slot means empty, so unit 0 sits on step 1. With 11 steps, unit 4 would be 5 / 10 =
// 0.5. describeChain undoes this mapping, so the two have to change together.
float slotValueOfUnit (int unit) { return (float) (unit + 1) / (float) (HostParameterTable::slotSteps - 1); }

// Where the input comes from: a file, or a demo loop that the build wrote.
juce::Result locateSource (const juce::String& path, int demo, juce::File& file)
{
    // A demo number wins over a path. Numbers start at 1, while the demo loop table is indexed
    // from 0.
    if (demo != RenderOptions::unsetDemo)
    {
        file = demoLoopFile (demo);
        if (! file.existsAsFile())
            return juce::Result::fail ("demo loop " + juce::String (demo) + " is not built yet: " + file.getFullPathName()
                                       + " is missing (build the kolm_demo_loop_files target)");
        return juce::Result::ok();
    }
    file = fromCommandLine (path);
    if (file.isDirectory())
        return juce::Result::fail ("'" + path + "' is a folder, not an audio file");
    if (! file.existsAsFile())
        return juce::Result::fail ("cannot find the input file '" + path + "'");
    return juce::Result::ok();
}

// Where a file may go: a new path, or over an existing regular file; a symlink is
// followed to its target, which must then be a regular file. The file is written
// beside its target and renamed over it, so anything else (a device node, a pipe, a
// folder) would be replaced by a regular file: it is refused instead.
juce::Result resolveWritableTarget (const juce::File& file, juce::File& target)
{
    namespace fs = std::filesystem;
    const fs::path path (file.getFullPathName().toStdString());
    std::error_code error;
    // symlink_status looks at the link itself. Plain status would report a dangling link as not
    // found, and the link would then pass as a new path. Other errors, such as a folder that may
    // not be searched, give another type and end in the refusal below.
    const auto entry = fs::symlink_status (path, error);
    if (entry.type() == fs::file_type::not_found)
    {
        target = file;
        return juce::Result::ok();
    }
    fs::path resolved = path;
    if (fs::is_symlink (entry))
    {
        // canonical needs every part of the path to exist, so dangling and circular links fail
        // here.
        resolved = fs::canonical (path, error);
        if (error)
            return juce::Result::fail ("'" + file.getFullPathName() + "' is a link to nothing that can be written");
    }
    if (! fs::is_regular_file (fs::status (resolved, error)))
        return juce::Result::fail ("'" + file.getFullPathName()
                                   + "' is not a regular file: write to a new file or over an existing regular file");
    target = juce::File (juce::String (resolved.string()));
    return juce::Result::ok();
}

juce::Result writeFileAtomically (const juce::File& file, const juce::MemoryBlock& bytes)
{
    juce::File target;
    if (const auto writable = resolveWritableTarget (file, target); writable.failed())
        return writable;
    if (! target.getParentDirectory().createDirectory())
        return juce::Result::fail ("cannot create the folder " + target.getParentDirectory().getFullPathName());
    // The temporary file gets its name beside the target, so the final rename stays within one
    // folder. Its destructor deletes it if it is still there after a failure.
    juce::TemporaryFile temporary (target);
    // The order matters: the target is touched only once all bytes are in the temporary file.
    if (! temporary.getFile().replaceWithData (bytes.getData(), bytes.getSize()) || ! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot write " + target.getFullPathName());
    return juce::Result::ok();
}

// hits must hold numHitTypes counts in the order of hitTypeNames; the text reads like "kick 8,
// snare 4, hat 16".
juce::String hitsText (const int* hits)
{
    juce::StringArray parts;
    for (int type = 0; type < numHitTypes; ++type)
        parts.add (juce::String (hitTypeNames[type]) + " " + juce::String (hits[type]));
    return parts.joinIntoString (", ");
}

void printLine (std::ostream& out, const char* label, const juce::String& text)
{
    out << juce::String (label).paddedRight (' ', 9) << text << "\n";
}

juce::String latencyText (int latency, double rate, const char* handling)
{
    return juce::String (latency) + " samples (" + juce::String (1000.0 * latency / rate, 2) + " ms), " + handling;
}

juce::String audioText (const juce::AudioBuffer<float>& audio, double rate)
{
    return juce::String (audio.getNumChannels()) + " ch, " + juce::String (juce::roundToInt (rate)) + " Hz, "
           + secondsText (audio.getNumSamples(), rate);
}

juce::String loopBuildFailureText (KolmRackProcessor::LoopBuildResult result, double bpm)
{
    using Build = KolmRackProcessor::LoopBuildResult;
    if (result == Build::tooShort)
        return "the loop is too short to stretch to " + juce::String (bpm, 1) + " BPM";
    if (result == Build::tooLong)
        return "the loop is too long: over " + juce::String ((int) KolmRackProcessor::maxLoopSeconds) + " s at the rack's tempo";
    return "the loop engine could not build the loop";
}

void prepare (KolmRackProcessor& processor, const RenderOptions& options, double rate)
{
    // Settings go in first, so prepareToPlay already sees the chosen chain.
    // setRateAndBufferSizeDetails is needed beside it, because it is what sets the rate and block
    // size that the JUCE base class reports.
    applyRackSettings (processor, options);
    processor.setRateAndBufferSizeDetails (rate, options.blockSize);
    processor.prepareToPlay (rate, options.blockSize);
}

juce::Result renderFile (const RenderOptions& options, std::ostream& out)
{
    juce::File inputFile;
    if (const auto located = locateSource (options.inputPath, options.demo, inputFile); located.failed())
        return located;

    SourceAudio input;
    if (const auto read = readAudioFile (inputFile, input); read.failed())
        return read;

    const auto outputFile = options.outPath.isNotEmpty()
                                ? fromCommandLine (options.outPath)
                                : juce::File::getCurrentWorkingDirectory().getChildFile (
                                    juce::File::createLegalFileName (inputFile.getFileNameWithoutExtension()) + outputSuffix);
    if (outputFile.isDirectory())
        return juce::Result::fail ("the output '" + outputFile.getFullPathName() + "' is a folder");
    juce::File outputTarget; // checked before the render, so that a refused output costs nothing
    if (const auto writable = resolveWritableTarget (outputFile, outputTarget); writable.failed())
        return writable;
    // getLinkedTarget covers an input given as a link: an output that resolves to the file behind
    // it is refused too.
    if (outputTarget == inputFile || outputTarget == inputFile.getLinkedTarget())
        return juce::Result::fail ("the output would replace the input " + inputFile.getFullPathName());

    const double bpm = rackTempo (options, options.demo != RenderOptions::unsetDemo
                                               ? (double) demoloops::demoLoopInfo (options.demo - 1).bpm
                                               : 0.0);
    KolmRackProcessor processor;
    // The rack runs at the input's rate and the output is written at the same rate, so nothing is
    // resampled here.
    prepare (processor, options, input.sampleRate);
    const auto render = renderThroughRack (processor, input, bpm, options.blockSize, options.keepLatency);

    if (const auto written = writeWav24 (outputFile, render.output, input.sampleRate); written.failed())
        return written;

    const double rate = input.sampleRate;
    const int inputLength = input.audio.getNumSamples();
    // Counts the input alone, without the latency tail: 10 s rendered in 0.5 s reads 20x. A clock
    // that showed no time gives 0 instead of a division by 0.
    const double speed = render.processingSeconds > 0.0 ? (double) inputLength / rate / render.processingSeconds : 0.0;
    const char* latencyHandling = options.keepLatency ? "kept at the start of the output" : "removed from the output";
    printLine (out, "chain", describeChain (processor));
    printLine (out, "latency", latencyText (render.latency, rate, latencyHandling)
                                   + (render.latencyChanged ? " (it changed during the render)" : ""));
    printLine (out, "input", inputFile.getFileName() + ": " + audioText (input.audio, rate) + ", "
                                 + levelText (measure (input.audio)));
    printLine (out, "output", outputFile.getFullPathName() + ": " + audioText (render.output, rate) + ", 24-bit, "
                                  + levelText (measure (render.output)));
    printLine (out, "hits", hitsText (render.hits));
    printLine (out, "speed", juce::String (speed, 1) + "x real time (" + juce::String (render.processingSeconds, 2) + " s at "
                                 + juce::String (options.blockSize) + "-sample blocks, " + juce::String (bpm, 1) + " BPM)");
    return juce::Result::ok();
}

// The loop road of the product: the loop goes to the processor, which builds the
// tempo-matched loop on a background thread and installs it on the message thread;
// the export then renders it through a private engine.
juce::Result exportLoop (const RenderOptions& options, std::ostream& out)
{
    juce::File loopFile;
    if (const auto located = locateSource (options.loopPath, options.demo, loopFile); located.failed())
        return located;

    SourceAudio loop;
    if (const auto read = readAudioFile (loopFile, loop); read.failed())
        return read;

    juce::String loopName = loopFile.getFileName();
    // Anything not above 0 becomes 0.0, which the report below calls "no tempo".
    double loopBpm = options.loopBpm > 0.0 ? options.loopBpm : 0.0;
    if (options.demo != RenderOptions::unsetDemo)
    {
        const auto info = demoloops::demoLoopInfo (options.demo - 1);
        loopName = info.title;
        if (options.loopBpm == RenderOptions::unsetLoopBpm)
            loopBpm = info.bpm;
    }

    const auto folder = fromCommandLine (options.exportFolder);
    // The folder need not exist yet, since writeFileAtomically creates it.
    if (folder.existsAsFile())
        return juce::Result::fail ("the export folder '" + options.exportFolder + "' is a file");

    const double bpm = rackTempo (options, loopBpm);

    // The shortest loop the loop engine builds at any tempo, checked first: a blip is
    // no loop, and through a chain with latency its export would be silence.
    const double ratio = KolmRackProcessor::loopTempoRatio (loopBpm, bpm);
    // Length after the tempo change: 100000 samples at a ratio of 1.25 play as 80000.
    const auto playLength = std::llrint ((double) loop.audio.getNumSamples() / ratio);
    const int shortest = LoopStretcher::minimumLength (loop.sampleRate);
    // Both lengths count: a slow tempo may stretch a tiny loop past the limit, yet the source
    // itself has to reach it as well.
    if (juce::jmin ((juce::int64) loop.audio.getNumSamples(), (juce::int64) playLength) < shortest)
        return juce::Result::fail ("the loop is too short to play: " + juce::String (playLength) + " samples at the rack's tempo, at least "
                                   + juce::String (shortest) + " (" + juce::String (LoopStretcher::minimumSeconds, 2)
                                   + " s) needed");

    KolmRackProcessor processor;
    prepare (processor, options, loop.sampleRate);
    // Has to be in place before setLoopSource asks for the build.
    processor.tempoOverride.store (bpm); // the page's tempo, which the loop build follows

    const double started = juce::Time::getMillisecondCounterHiRes();
    // Read before the build is asked for, so that a failure which comes at once still shows as a
    // change.
    const int failuresBefore = processor.getLoopBuildFailures();
    processor.setLoopSource (loop.audio, loop.sampleRate, loopName, loopBpm);

    // The build runs on the loop engine's thread and is installed through the message loop.
    while (processor.getLoopInstallCount() == 0 && processor.getLoopBuildFailures() == failuresBefore)
    {
        if (juce::Time::getMillisecondCounterHiRes() - started > loopBuildTimeoutMs)
            return juce::Result::fail ("the loop engine installed no loop within " + juce::String (loopBuildTimeoutMs / 1000)
                                       + " s, so there is nothing to export");
        // This thread runs the message loop, so it has to dispatch messages for the finished loop
        // to be installed; a plain sleep would wait until the timeout. The short slices let the
        // conditions be tested again.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (dispatchSliceMs);
    }
    if (processor.getLoopInstallCount() == 0)
        return juce::Result::fail (loopBuildFailureText (processor.getLastLoopBuildResult(), bpm));

    juce::MemoryBlock wav;
    if (! processor.renderLoopToWav (wav))
        return juce::Result::fail ("the export render of the loop failed");
    const double elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

    // Read the file back: its length and level are what the user gets.
    juce::WavAudioFormat wavFormat;
    // The stream reads wav in place without a copy, so wav has to outlive the reader and stay
    // unchanged. The reader owns the stream, and the final true deletes it if no reader can be
    // made.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wavFormat.createReaderFor (new juce::MemoryInputStream (wav, false), true));
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return juce::Result::fail ("the export is no readable WAV file");
    const int length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> exported ((int) reader->numChannels, length);
    reader->read (&exported, 0, length, 0, true, true);
    const double rate = reader->sampleRate;

    const auto exportFile = folder.getChildFile (processor.loopExportFileName());
    if (const auto written = writeFileAtomically (exportFile, wav); written.failed())
        return written;

    const juce::String loopTempo = loopBpm > 0.0 ? juce::String (loopBpm, 1) + " BPM" : juce::String ("no tempo");
    printLine (out, "chain", describeChain (processor));
    printLine (out, "latency", latencyText (processor.getLatencySamples(), rate, "removed from the export"));
    printLine (out, "loop", loopFile.getFileName() + ": " + audioText (loop.audio, loop.sampleRate) + ", " + loopTempo
                                + ", played at " + juce::String (bpm, 1) + " BPM (stretch " + juce::String (ratio, 4) + ")");
    printLine (out, "export", exportFile.getFullPathName());
    printLine (out, "length", juce::String (length) + " samples: " + audioText (exported, rate) + ", "
                                  + juce::String ((int) reader->bitsPerSample) + "-bit, " + levelText (measure (exported)));
    printLine (out, "speed", juce::String (elapsed > 0.0 ? length / rate / elapsed : 0.0, 1) + "x real time ("
                                 + juce::String (elapsed, 2) + " s to build and render)");
    return juce::Result::ok();
}
} // namespace

// The folder is fixed when the program is compiled. juce::File expects an absolute path here.
juce::File demoLoopFolder() { return juce::File (KOLM_DEMO_LOOP_DIR); }

juce::File demoLoopFile (int demoNumber) { return demoLoopFolder().getChildFile (demoloops::demoLoopFileName (demoNumber - 1)); }

// source is good to use only after an ok result: audio may already be resized when the final read
// fails.
juce::Result readAudioFile (const juce::File& file, SourceAudio& source)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return juce::Result::fail ("cannot read '" + file.getFullPathName() + "' as audio (not a format this tool reads)");
    // Written as ! (x > 0.0) so that a NaN rate is refused as well.
    if (reader->lengthInSamples <= 0 || reader->numChannels == 0 || ! (reader->sampleRate > 0.0))
        return juce::Result::fail ("'" + file.getFullPathName() + "' holds no audio");
    if (const auto faithful = checkSamplesAsStored (file, *reader, formats); faithful.failed())
        return faithful;
    if (reader->lengthInSamples > std::numeric_limits<int>::max())
        return juce::Result::fail ("'" + file.getFullPathName() + "' is too long");
    if (! KolmRackProcessor::isUsableSampleRate (reader->sampleRate))
        return juce::Result::fail ("'" + file.getFullPathName() + "' is at " + rateText (reader->sampleRate)
                                   + " Hz: the rack runs at up to " + rateText (KolmRackProcessor::maxSampleRate) + " Hz");

    const int length = (int) reader->lengthInSamples;
    source.audio.setSize ((int) reader->numChannels, length);
    if (! reader->read (&source.audio, 0, length, 0, true, true))
        return juce::Result::fail ("cannot read the audio of '" + file.getFullPathName() + "'");
    source.sampleRate = reader->sampleRate;
    source.file = file;
    return juce::Result::ok();
}

void applyRackSettings (KolmRackProcessor& processor, const RenderOptions& options)
{
    // Without a chain in the options the processor keeps the one it starts with.
    if (options.chainGiven)
    {
        for (int k = 0; k < HostParameterTable::numSlots; ++k)
        {
            // Slots beyond the given chain are set to empty, or units of the starting chain could
            // remain in them.
            const bool used = k < (int) options.chain.size();
            setHostValue (processor, HostParameterTable::firstSlot + k, used ? slotValueOfUnit (options.chain[(size_t) k]) : 0.0f);
        }
        // Being in a slot is not enough, as each unit also has its own on switch. The entries
        // index onRowOfUnit, so they must be valid unit numbers.
        for (const int unit : options.chain)
            setHostValue (processor, HostParameterTable::onRowOfUnit[unit], 1.0f);
    }
    // Applied after the chain, so an explicit setting can change a slot or switch that the chain
    // has just set.
    for (const auto& setting : options.settings)
        setHostValue (processor, setting.row, setting.value);
    processor.queueUnitMessages (options.messages);
}

juce::String describeChain (KolmRackProcessor& processor)
{
    juce::StringArray units;
    for (int k = 0; k < HostParameterTable::numSlots; ++k)
    {
        // The reverse of slotValueOfUnit: the value is turned back into its step, and step 0
        // becomes unit -1, which is skipped as empty. It is rounded because a float fraction may
        // not multiply back to an exact whole number.
        const int unit = juce::roundToInt (hostValue (processor, HostParameterTable::firstSlot + k)
                                           * (float) (HostParameterTable::slotSteps - 1)) - 1;
        if (unit < 0 || unit >= HostParameterTable::numUnits)
            continue;
        const bool on = hostValue (processor, HostParameterTable::onRowOfUnit[unit]) >= 0.5f;
        units.add (juce::String (HostParameterTable::unitNames[unit]) + (on ? "" : " (off)"));
    }
    const auto* bypass = processor.getBypassParameter();
    const bool bypassed = bypass != nullptr && bypass->getValue() >= 0.5f;
    return (units.isEmpty() ? juce::String ("empty") : units.joinIntoString (" > ")) + (bypassed ? " [bypassed]" : "");
}

// Expects a processor that prepare has already set up with this rate and blockSize. The output is
// as long as the input with the latency cut off the front, or longer by the latency if that is
// kept.
RackRender renderThroughRack (KolmRackProcessor& processor, const SourceAudio& input, double bpm, int blockSize,
                              bool keepLatency)
{
    RackRender render;
    render.latency = processor.getLatencySamples();

    const int inputLength = input.audio.getNumSamples();
    const int inputChannels = input.audio.getNumChannels();
    // 1000 input samples and a latency of 64 make 1064 to process; dropping the first 64 leaves
    // 1000 in the output.
    const int total = inputLength + render.latency; // zeros follow the input until the latency is out
    const int dropped = keepLatency ? 0 : render.latency;
    render.output.setSize (outputChannels, total - dropped);

    OfflinePlayHead playHead (input.sampleRate, bpm);
    // The processor keeps a pointer to this local object, which is why it is taken back before the
    // return.
    processor.setPlayHead (&playHead);

    juce::AudioBuffer<float> block (outputChannels, blockSize);
    juce::MidiBuffer midi;
    MeterSnapshot meter;
    const double started = juce::Time::getMillisecondCounterHiRes();
    for (int position = 0; position < total; position += blockSize)
    {
        const int n = juce::jmin (blockSize, total - position);
        // Past the input's end the difference turns negative and is limited to 0. With 1000
        // samples in, 1064 in total and a blockSize of 512, n runs 512, 512, 40 and fromInput 512,
        // 488, 0.
        const int fromInput = juce::jlimit (0, n, inputLength - position);
        // A view onto the start of block, so the last block can be shorter without a new
        // allocation.
        juce::AudioBuffer<float> hostBlock (block.getArrayOfWritePointers(), outputChannels, n);
        for (int c = 0; c < outputChannels; ++c)
        {
            // A mono input feeds both sides.
            if (fromInput > 0)
                hostBlock.copyFrom (c, 0, input.audio, juce::jmin (c, inputChannels - 1), position, fromInput);
            // The memory still holds the previous block's output, so the part without input has to
            // be cleared.
            hostBlock.clear (c, fromInput, n - fromInput);
        }

        playHead.setSamplePosition (position);
        processor.processBlock (hostBlock, midi);

        // Taken after every block, so that none of the hits is lost to a snapshot's cap.
        bool fresh = false;
        processor.takeMeterSnapshot (meter, fresh);
        if (fresh)
            for (int h = 0; h < meter.hitCount; ++h)
                if (meter.hits[h].type >= 0 && meter.hits[h].type < numHitTypes)
                    ++render.hits[meter.hits[h].type];

        // With 600 samples to drop and blocks of 512, the first block is skipped whole and the
        // second is copied from 88 on, where 512 + 88 - 600 = 0 is the first output sample.
        const int skip = juce::jlimit (0, n, dropped - position);
        for (int c = 0; c < outputChannels; ++c)
            if (skip < n)
                render.output.copyFrom (c, position + skip - dropped, hostBlock, c, skip, n - skip);
    }
    render.processingSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    // The trimming above used the latency read at the start, so a later change is passed on for
    // the report. A negative lastLatency counts as no change.
    render.latencyChanged = processor.lastLatency.load() >= 0 && processor.lastLatency.load() != render.latency;
    processor.setPlayHead (nullptr);
    return render;
}

juce::Result writeWav24 (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::MemoryBlock bytes;
    {
        // The inner block ends the writer's life before bytes is looked at: its destructor
        // completes the header and deletes the stream.
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
        // createWriterFor takes over the stream only when it succeeds, so the unique_ptr keeps it
        // until the null test is past.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), outputBits, {}, 0));
        if (writer == nullptr)
            return juce::Result::fail ("cannot make a 24-bit WAV file at " + juce::String (sampleRate) + " Hz");
        stream.release(); // the writer owns it now
        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return juce::Result::fail ("cannot encode the output");
    }
    if (bytes.getSize() <= (size_t) wavHeaderBytes && audio.getNumSamples() > 0)
        return juce::Result::fail ("cannot encode the output");
    return writeFileAtomically (file, bytes);
}

// Returns the process exit code. Usage and reports go to out, while a failure puts one line on err
// that starts with the command's name.
int runRenderCommand (const RenderOptions& options, std::ostream& out, std::ostream& err)
{
    if (options.mode == RenderOptions::Mode::help)
    {
        out << renderUsage();
        return exitSuccess;
    }

    // Nothing is written before a step's last action, so a failure leaves no file behind.
    const auto result = options.mode == RenderOptions::Mode::exportLoop ? exportLoop (options, out) : renderFile (options, out);
    if (result.wasOk())
        return exitSuccess;
    err << commandName << ": " << result.getErrorMessage() << "\n";
    return exitRenderFailed;
}
} // namespace offlinerender
