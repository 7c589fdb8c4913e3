/*
 * Tests the offline render tool at two levels: command lines parsed inside the test process, and
 * the built command run through the shell. The parsing tests hand string lists to
 * parseRenderOptions and look at the options or the one-line error; one of them goes on to apply
 * the options to a processor and prepare it. The command tests write input files into a temporary
 * folder, run the command there, and judge it by its exit code, its two output streams and the
 * files it leaves. Audio is compared sample by sample, within a tolerance. Runs within one test
 * share that folder, so a later run sees the files of an earlier one.
 */
#include "tools/demoloops/DemoLoops.h"
#include "tools/render/OfflineRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>

namespace
{
// The path of the built command comes in as a macro from the build, so these tests run the real
// executable.
constexpr const char* renderCommand = KOLM_RENDER_COMMAND;
// Both exit codes come from the tool's own header, so renumbering them there cannot leave the
// tests behind.
constexpr int badCommandLine = offlinerender::exitBadCommandLine;
constexpr int renderFailed = offlinerender::exitRenderFailed;

// 24-bit output of a float pipeline: float rounding plus one step of the file.
constexpr double relativeTolerance = 1.5e-7;
// 2^-23, about 1.19e-7, is the distance between neighbouring 24-bit values when full scale is 1.0.
// It is const and not constexpr because std::ldexp is not portably a constant expression.
const double absoluteTolerance = std::ldexp (1.0, -23);

// The list holds what follows the program name: its first entry is already the first real
// argument.
juce::StringArray argumentsOf (std::initializer_list<const char*> list)
{
    juce::StringArray arguments;
    for (const auto* a : list)
        arguments.add (a);
    return arguments;
}

// ---- the command line --------------------------------------------------------------

struct BadLine
{
    // An initializer_list does not own its elements. The array behind it lives as long as the
    // table entry that was brace-initialised with it, so write entries in place and do not build
    // one in a helper and return it.
    std::initializer_list<const char*> arguments;
    const char* reason; // a piece of the one-line error
};

// Each row must fail for the reason given beside it, so a row should contain just one mistake.
// Most rows therefore start with a valid "--demo 1", which keeps "no input" from being the error
// that is reported.
TEST (RenderOptions, RefusesEachBadCommandLineWithOneReason)
{
    // The reasons are matched as substrings, and some pin exact wording such as the index ranges
    // of a unit, so a change to those ranges has to be made here too. "nan" has its own rows
    // because it compares false with both bounds: a plain test for below 0 or above 1 would let it
    // through. "2x" and "0.5x" check that a number has to use up the whole text.
    const BadLine cases[] = {
        { {}, "no input" },
        { { "a.wav", "b.wav" }, "more than one input" },
        { { "a.wav", "--demo", "1" }, "exclude each other" },
        { { "--demo" }, "--demo needs a value" },
        { { "--demo", "0" }, "from 1 to 10" },
        { { "--demo", "11" }, "from 1 to 10" },
        { { "--demo", "2x" }, "from 1 to 10" },
        { { "--demo", "1", "--frobnicate" }, "unknown option '--frobnicate'" },
        { { "--demo", "1", "-x" }, "unknown option '-x'" },
        { { "--demo", "1", "--keep-latency=yes" }, "takes no value" },
        { { "--demo", "1", "--out", "a.wav", "--out", "b.wav" }, "--out given twice" },
        { { "--demo", "1", "--out", "" }, "--out needs a value" },
        { { "--demo", "1", "--chain", "BRASKEN,NOPE" }, "unknown unit 'NOPE'" },
        { { "--demo", "1", "--chain", "BRASKEN,,DOVREL" }, "empty unit name" },
        { { "--demo", "1", "--chain", "QUISK,quisk" }, "QUISK appears twice" },
        { { "--demo", "1", "--set", "noSuchId=0.5" }, "unknown parameter ID 'noSuchId'" },
        { { "--demo", "1", "--set", "braskenheat=0.5" }, "unknown parameter ID 'braskenheat'" },
        { { "--demo", "1", "--set", "braskenHeat" }, "ID=VALUE" },
        { { "--demo", "1", "--set", "=0.5" }, "ID=VALUE" },
        { { "--demo", "1", "--set", "braskenHeat=1.5" }, "from 0 to 1" },
        { { "--demo", "1", "--set", "braskenHeat=-0.1" }, "from 0 to 1" },
        { { "--demo", "1", "--set", "braskenHeat=half" }, "from 0 to 1" },
        { { "--demo", "1", "--set", "braskenHeat=0.5x" }, "from 0 to 1" },
        { { "--demo", "1", "--set", "braskenHeat=nan" }, "from 0 to 1" },
        { { "--demo", "1", "--set", "bypass=" }, "from 0 to 1" },
        { { "--demo", "1", "--block", "0" }, "from 1 to 8192" },
        { { "--demo", "1", "--block", "8193" }, "from 1 to 8192" },
        { { "--demo", "1", "--block", "-5" }, "from 1 to 8192" },
        { { "--demo", "1", "--bpm", "0" }, "tempo from 20 to 400" },
        { { "--demo", "1", "--bpm", "401" }, "tempo from 20 to 400" },
        { { "--demo", "1", "--loop-bpm", "100" }, "only applies with --export" },
        { { "--loop", "x.wav" }, "--loop needs --export" },
        { { "--export", "out" }, "needs a loop" },
        { { "--export", "out", "x.wav" }, "takes its loop from --loop" },
        { { "--export", "out", "--loop", "x.wav", "--demo", "1" }, "exclude each other" },
        { { "--export", "out", "--demo", "1", "--out", "y.wav" }, "--out does not apply" },
        { { "--export", "out", "--demo", "1", "--keep-latency" }, "--keep-latency does not apply" },
        { { "--export", "out", "--demo", "1", "--loop-bpm", "10" }, "or 0 for none" },
        { { "--demo", "1", "--msg", "RAVELO" }, "UNIT:INDEX=VALUE" },
        { { "--demo", "1", "--msg", "RAVELO=0.5" }, "UNIT:INDEX=VALUE" },
        { { "--demo", "1", "--msg", ":2=0.5" }, "UNIT:INDEX=VALUE" },
        { { "--demo", "1", "--msg", "NOPE:2=0.5" }, "unknown unit 'NOPE' in --msg" },
        { { "--demo", "1", "--msg", "BRASKEN:0=0.5" }, "BRASKEN takes no unit messages" },
        { { "--demo", "1", "--msg", "TOSSEL EFX:3=1" }, "TOSSEL EFX takes no unit messages" },
        { { "--demo", "1", "--msg", "RAVELO:57=0.5" }, "RAVELO takes message indices 0-56, not '57'" },
        { { "--demo", "1", "--msg", "RAVELO:-1=0.5" }, "RAVELO takes message indices 0-56, not '-1'" },
        { { "--demo", "1", "--msg", "RAVELO:2.5=0.5" }, "RAVELO takes message indices" },
        { { "--demo", "1", "--msg", "RAVELO:=0.5" }, "RAVELO takes message indices" },
        { { "--demo", "1", "--msg", "OMBRY:44=1" }, "OMBRY takes message indices 0-43, 1000" },
        { { "--demo", "1", "--msg", "HALVERN:1002=1" }, "HALVERN takes message indices 0-37, 1000-1001, 1010-1015" },
        { { "--demo", "1", "--msg", "SKERRIN:1128=1" }, "SKERRIN takes message indices" },
        { { "--demo", "1", "--msg", "RAVELO:2=loud" }, "RAVELO:2 needs a number, not 'loud'" },
        { { "--demo", "1", "--msg", "RAVELO:2=0.5x" }, "needs a number" },
        { { "--demo", "1", "--msg", "RAVELO:2=nan" }, "needs a number" },
        { { "--demo", "1", "--msg", "RAVELO:2=inf" }, "needs a number" },
        { { "--demo", "1", "--msg", "RAVELO:2=" }, "needs a number" },
    };
    // The checks in the loop are EXPECTs, so one failing row does not hide the rows after it; the
    // trace names the row.
    for (const auto& c : cases)
    {
        const auto arguments = argumentsOf (c.arguments);
        const auto result = parseRenderOptions (arguments);
        SCOPED_TRACE (arguments.joinIntoString (" ").toStdString());
        EXPECT_FALSE (result.ok());
        EXPECT_TRUE (result.error.contains (c.reason)) << result.error;
        // The command reports an error as a single line, so the text may not contain a line break,
        // even where it quotes what the user typed.
        EXPECT_FALSE (result.error.containsAnyOf ("\r\n")) << result.error;
    }
}

// Covers "--name value" and "--name=value" on one line, along with the order in which repeated
// options are kept.
TEST (RenderOptions, ReadsEveryOptionInBothSpellings)
{
    // "--set=bypass=1" has two equals signs: the first ends the option name and the second parts
    // the ID from its value. The chain and the last message carry stray blanks and mixed case,
    // which must not matter.
    const auto result = parseRenderOptions (argumentsOf ({ "in.wav", "--chain", "tossel efx, brasken ,Ravelo", "--set",
                                                           "braskenHeat=0.25", "--set=bypass=1", "--set", "slot2=0",
                                                           "--bpm", "97.5", "--block=64", "--keep-latency", "--out",
                                                           "x.wav", "--msg", "ravelo:2=0.6", "--msg=Halvern:1001=-3",
                                                           "--msg", "skerrin : 1500 = 1" }));
    // ASSERT and not EXPECT: the options checked below mean nothing if parsing failed.
    ASSERT_TRUE (result.ok()) << result.error;
    const auto& o = result.options;
    EXPECT_EQ (o.mode, RenderOptions::Mode::render);
    EXPECT_EQ (o.inputPath, "in.wav");
    EXPECT_EQ (o.outPath, "x.wav");
    EXPECT_TRUE (o.chainGiven);
    // The units stay in the order typed, not in table order: TOSSEL EFX is 11, BRASKEN 0 and
    // RAVELO 17.
    EXPECT_EQ (o.chain, (std::vector<int> { 11, 0, 17 }));
    ASSERT_EQ (o.settings.size(), 3u); // in command-line order
    // A setting keeps the parameter's row in the host table and not its text ID, so the expected
    // row is looked up by name.
    EXPECT_EQ (o.settings[0].row, HostParameterTable::indexOf ("braskenHeat"));
    EXPECT_FLOAT_EQ (o.settings[0].value, 0.25f);
    // The bypass is addressed by a constant of its own and not by a lookup in the table.
    EXPECT_EQ (o.settings[1].row, RenderOptions::bypassRow);
    EXPECT_FLOAT_EQ (o.settings[1].value, 1.0f);
    // Slot IDs count from 1 and rows from firstSlot, so slot2 is firstSlot + 1.
    EXPECT_EQ (o.settings[2].row, HostParameterTable::firstSlot + 1);
    EXPECT_DOUBLE_EQ (o.bpm, 97.5);
    EXPECT_EQ (o.blockSize, 64);
    EXPECT_TRUE (o.keepLatency);
    // A tempo given with --bpm wins over the loop's own: 97.5 and not 100.
    EXPECT_DOUBLE_EQ (rackTempo (o, 100.0), 97.5);
    ASSERT_EQ (o.messages.size(), 3u); // in command-line order
    EXPECT_EQ (o.messages[0].unit, 17);
    EXPECT_EQ (o.messages[0].index, 2);
    EXPECT_DOUBLE_EQ (o.messages[0].value, 0.6);
    EXPECT_EQ (o.messages[1].unit, 12);
    EXPECT_EQ (o.messages[1].index, 1001);
    // Unlike a --set value, which must lie from 0 to 1, a message value may be negative or large.
    EXPECT_DOUBLE_EQ (o.messages[1].value, -3.0);
    EXPECT_EQ (o.messages[2].unit, 15);
    // Index 1500 is accepted for SKERRIN although the table of bad lines refuses 1128: a unit's
    // valid indices need not form one unbroken range.
    EXPECT_EQ (o.messages[2].index, 1500);

    // 10 is the highest demo number taken; 11 is refused above. The rest of this block checks the
    // defaults.
    const auto plain = parseRenderOptions (argumentsOf ({ "--demo", "10" }));
    ASSERT_TRUE (plain.ok()) << plain.error;
    EXPECT_EQ (plain.options.demo, 10);
    EXPECT_FALSE (plain.options.chainGiven);
    EXPECT_EQ (plain.options.blockSize, RenderOptions::defaultBlockSize);
    EXPECT_FALSE (plain.options.keepLatency);
    EXPECT_DOUBLE_EQ (rackTempo (plain.options, 0.0), 120.0);  // no loop tempo: 120
    EXPECT_DOUBLE_EQ (rackTempo (plain.options, 87.0), 87.0);  // a demo loop's own tempo

    // An empty chain is a real choice, an empty rack, and not the same as leaving --chain out.
    // chainGiven tells the two apart, since the chain list is empty here as well.
    const auto empty = parseRenderOptions (argumentsOf ({ "--demo", "1", "--chain", "" }));
    ASSERT_TRUE (empty.ok()) << empty.error;
    EXPECT_TRUE (empty.options.chainGiven);
    EXPECT_TRUE (empty.options.chain.empty());

    // 0 is the one loop tempo outside the normal range that is accepted, and it means that the
    // loop has none.
    const auto exporting = parseRenderOptions (argumentsOf ({ "--export", "dir", "--loop", "l.wav", "--loop-bpm", "0" }));
    ASSERT_TRUE (exporting.ok()) << exporting.error;
    EXPECT_EQ (exporting.options.mode, RenderOptions::Mode::exportLoop);
    EXPECT_EQ (exporting.options.loopPath, "l.wav");
    EXPECT_DOUBLE_EQ (exporting.options.loopBpm, 0.0);

    // Help wins even over a line that is wrong otherwise.
    EXPECT_EQ (parseRenderOptions (argumentsOf ({ "--demo", "99", "--help" })).options.mode, RenderOptions::Mode::help);
}

// unitIdFromName returns the unit's position in the host table, or -1 when nothing matches.
TEST (RenderOptions, NamesUnitsWithoutRegardToCaseSpacesOrPunctuation)
{
    // The whole name has to match: "TOSSEL" is too short and "BRASKENX" too long, so both give -1.
    // "--" has nothing left once punctuation is dropped and counts as empty. "tosselfx" lacks the
    // second E of "TOSSEL EFX" and must still give 11, so ignoring case, blanks and punctuation is
    // not enough for that one.
    const std::pair<const char*, int> cases[] = {
        { "TOSSEL EFX", 11 }, { "tosselfx", 11 }, { "TosselEfx", 11 }, { "tossel-efx", 11 }, { "brasken", 0 },
        { " R.A.V.E.L.O ", 17 }, { "Halvern", 12 }, { "TOSSEL", -1 }, { "BRASKENX", -1 }, { "", -1 }, { "--", -1 },
    };
    for (const auto& [name, unit] : cases)
        EXPECT_EQ (unitIdFromName (name), unit) << name;
    // Also runs through every name in the table, so a new unit whose name collides with an earlier
    // one after simplification shows up here.
    for (int unit = 0; unit < HostParameterTable::numUnits; ++unit)
        EXPECT_EQ (unitIdFromName (HostParameterTable::unitNames[unit]), unit) << HostParameterTable::unitNames[unit];
}

// A --msg goes the page's road: queued, replayed by prepareToPlay, handed over by the block.
TEST (RenderOptions, UnitMessageReachesTheEngineThroughThePrepare)
{
    const auto result = parseRenderOptions (argumentsOf ({ "--demo", "3", "--chain", "RAVELO", "--msg", "RAVELO:2=0.6",
                                                           "--msg", "RAVELO:16=0.7" }));
    ASSERT_TRUE (result.ok()) << result.error;
    KolmRackProcessor processor;
    // The settings go in before the first prepare, because it is the prepare that brings the
    // stored messages to the engine.
    offlinerender::applyRackSettings (processor, result.options);
    processor.prepareToPlay (44100.0, 512);
    // A reference and not a copy: the last check reads the same object after the second prepare.
    const auto& ravelo = processor.getEngine().ravelo;
    // No block has been processed yet, so the prepare alone must have delivered the value.
    EXPECT_DOUBLE_EQ (ravelo.values[2], 0.6);
    // Index 16 was sent as 0.7 and reads back as 1.0, while index 2 keeps its 0.6. Messages must
    // therefore go through the engine's own handling and not be written straight into the array.
    EXPECT_DOUBLE_EQ (ravelo.values[16], 1.0) << "the engine's own conditioning applies";

    // Another prepare (a host's new rate) replays the stored message.
    processor.getEngineForTesting().ravelo.values[2] = 0.0;
    // The value was set to zero just before, so 0.6 can only come back from the stored message.
    processor.prepareToPlay (48000.0, 256);
    EXPECT_DOUBLE_EQ (ravelo.values[2], 0.6);
}

// ---- the command, run as a user runs it --------------------------------------------

struct CommandRun
{
    // Stays -1 unless the command ended normally. Real exit codes run from 0 to 255, so -1 cannot
    // be mistaken for one.
    int exitCode = -1;
    juce::String out, err;
};

// Nothing is special to the shell inside single quotes except the quote itself, which is written
// by closing, adding an escaped quote and opening again: it's becomes 'it'\''s'. The quotes also
// keep blanks in file names together and let an empty argument, as in --chain "", arrive as an
// argument at all.
juce::String shellQuoted (const juce::String& text) { return "'" + text.replace ("'", "'\\''") + "'"; }

// Runs kolmrack-render in folder with the arguments, capturing both streams apart.
CommandRun runCommand (const juce::File& folder, const juce::StringArray& arguments)
{
    // The captured streams are stored beside the folder and not in it, because a test counts the
    // folder's entries to prove that a failed run wrote nothing.
    const auto outFile = folder.getSiblingFile (folder.getFileName() + ".stdout");
    const auto errFile = folder.getSiblingFile (folder.getFileName() + ".stderr");
    // The && keeps the command from running in the wrong folder if the cd fails. The relative
    // paths in the tests depend on this cd; the test process itself never changes folder.
    juce::String line = "cd " + shellQuoted (folder.getFullPathName()) + " && " + shellQuoted (renderCommand);
    for (const auto& a : arguments)
        line << " " << shellQuoted (a);
    line << " >" << shellQuoted (outFile.getFullPathName()) << " 2>" << shellQuoted (errFile.getFullPathName());
    // std::system waits for the command and returns a wait status, not the exit code, which is why
    // the status is unpacked below.
    const int status = std::system (line.toRawUTF8());
    CommandRun run;
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.out = outFile.loadFileAsString();
    // A debug build of JUCE announces its version on stderr; that line is not the command's.
    juce::StringArray errLines;
    for (const auto& errLine : juce::StringArray::fromLines (errFile.loadFileAsString()))
        if (! errLine.startsWith ("JUCE v"))
            errLines.add (errLine);
    run.err = errLines.joinIntoString ("\n");
    // The fixture removes only its folder, so these two files have to be deleted here.
    outFile.deleteFile();
    errFile.deleteFile();
    return run;
}

struct Wav
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    int bits = 0;
};

// The samples come through the tool's own reader, the bit depth from a second reader opened on the
// same file. A failed read is an EXPECT because ASSERT cannot be used in a function that returns a
// value; callers therefore check the frame count before comparing samples.
Wav readWav (const juce::File& file)
{
    offlinerender::SourceAudio source;
    const auto read = offlinerender::readAudioFile (file, source);
    EXPECT_TRUE (read.wasOk()) << read.getErrorMessage();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return { source.audio, source.sampleRate, reader != nullptr ? (int) reader->bitsPerSample : 0 };
}

// The file should not exist yet: a JUCE output stream opened on an existing file starts at its
// end. ASSERT leaves only this function, so a failure here is recorded but does not stop the
// calling test.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer owns the stream once it has been created. Releasing any earlier would leak the
    // stream if no writer came back; not releasing would delete it twice.
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

// A WAV file written byte by byte, so that its header can say what a writer never
// would: frames it does not hold, odd sample sizes, a wrong sample format.
struct RawWav
{
    // Callers fill these fields by position, as in { 2, 44100, 16, 1, 4410, 1000 }, so their order
    // must not change.
    int channels = 2;
    uint32_t rate = 44100;
    int bits = 16;
    int format = 1;       // 1 integer PCM, 3 floating point
    // The header is built from this count, while heldFrames sets how many bytes really follow. A
    // file with fewer held than claimed is a truncated one.
    int claimedFrames = 4410;
    int heldFrames = 4410;
};

void writeRawWav (const juce::File& file, const RawWav& w)
{
    // Sample sizes round up to whole bytes: 16 bits in stereo take 2 * 2 = 4 bytes a frame, 7 bits
    // take 2 * 1 = 2.
    const int bytesPerFrame = w.channels * ((w.bits + 7) / 8);
    const auto claimed = (uint32_t) (w.claimedFrames * bytesPerFrame);
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the fmt chunk and 8 for the
    // data chunk's header make 36, plus the claimed data. For 4410 claimed frames of 4 bytes that
    // is 17676. JUCE's writeInt and writeShort are little-endian, as WAV needs.
    out.writeInt ((int) (36 + claimed));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort ((short) w.format);
    out.writeShort ((short) w.channels);
    out.writeInt ((int) w.rate);
    out.writeInt ((int) (w.rate * (uint32_t) bytesPerFrame));
    out.writeShort ((short) bytesPerFrame);
    out.writeShort ((short) w.bits);
    out.write ("data", 4);
    out.writeInt ((int) claimed);
    // A repeating pattern of values from 0 to 100, so the held part is not silence and is the same
    // in every run.
    for (int i = 0; i < w.heldFrames * bytesPerFrame; ++i)
        out.writeByte ((char) (i * 37 % 101));
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

// The largest excess over the tolerance of output sample offset + i against input
// sample i, channel by channel (a mono input against both output channels).
double worstExcess (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int offset, double gain = 1.0)
{
    // A result of 0 or less means that the samples are within tolerance. With no samples it stays
    // at -1 and would pass, and the output must hold at least offset plus the input's frames, so
    // check the lengths before calling.
    double worst = -1.0;
    for (int c = 0; c < output.getNumChannels(); ++c)
    {
        // For a mono input the index is held at 0, so both output channels are compared with the
        // one input channel.
        const float* x = input.getReadPointer (juce::jmin (c, input.getNumChannels() - 1));
        const float* y = output.getReadPointer (c);
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const double expected = gain * x[i];
            // The allowance grows with the signal: at an expected 0.5 it is 0.75e-7 + 1.19e-7,
            // about 1.94e-7.
            const double excess = std::abs (y[i + offset] - expected) - (relativeTolerance * std::abs (expected) + absoluteTolerance);
            worst = juce::jmax (worst, excess);
        }
    }
    return worst;
}

// Returns the rest of the first line that begins with the label, without surrounding blanks, or an
// empty string if there is no such line. A label that is also the start of an earlier line would
// pick up that line instead.
juce::String reportLine (const juce::String& report, const char* label)
{
    for (const auto& line : juce::StringArray::fromLines (report))
        if (line.startsWith (label))
            return line.fromFirstOccurrenceOf (label, false, false).trim();
    return {};
}

// googletest builds a new fixture object for each test, so each test gets an empty folder of its
// own.
class RenderCommand : public testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name and creates nothing, so the folder still has to
        // be made.
        folder = juce::File::createTempFile ("kolm-render-test");
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};

struct FailingRun
{
    std::initializer_list<const char*> arguments;
    // Tells a command line that was refused from a render that was started and could not be
    // carried out.
    int exitCode;
    const char* reason;
};

// Every failure must look the same to a user: the right exit code, one prefixed line on stderr,
// nothing on stdout and no new file.
TEST_F (RenderCommand, BadInputSaysWhyOnOneLineAndWritesNothing)
{
    // Fixtures: a text file posing as audio, a WAV without samples, a folder.
    folder.getChildFile ("notes.wav").replaceWithText ("not audio at all\n");
    writeWav (folder.getChildFile ("silent.wav"), juce::AudioBuffer<float> (2, 0), 44100.0, 16);
    folder.getChildFile ("a folder.wav").createDirectory();
    writeRawWav (folder.getChildFile ("too fast.wav"), { 2, 100000000 });
    // Files whose header promises more, or other, than the reader can give.
    writeRawWav (folder.getChildFile ("header only.wav"), { 2, 44100, 16, 1, 44100, 0 });
    // Claims 4410 frames and holds 1000, the numbers the error has to name.
    writeRawWav (folder.getChildFile ("cut short.wav"), { 2, 44100, 16, 1, 4410, 1000 });
    writeRawWav (folder.getChildFile ("seven bits.wav"), { 2, 44100, 7, 1, 4410, 4410 });
    writeRawWav (folder.getChildFile ("float16.wav"), { 2, 44100, 16, 3, 4410, 4410 });
    // A sound file, but its 100 frames are too few for a loop, so it is used with --loop only.
    writeRawWav (folder.getChildFile ("blip.wav"), { 2, 44100, 16, 1, 100, 100 });
    // Counted after the last fixture and before the first run. An output file, a leftover
    // temporary file or an "exports" folder made too early would all change the number.
    const auto fixtures = folder.findChildFiles (juce::File::findFilesAndDirectories, false).size();

    const FailingRun cases[] = {
        { { "missing.wav", "--out", "out.wav" }, renderFailed, "cannot find the input file 'missing.wav'" },
        { { "notes.wav", "--out", "out.wav" }, renderFailed, "cannot read" },
        { { "silent.wav", "--out", "out.wav" }, renderFailed, "holds no audio" },
        { { "a folder.wav", "--out", "out.wav" }, renderFailed, "is a folder" },
        { { "too fast.wav", "--out", "out.wav" }, renderFailed, "at 100000000 Hz: the rack runs at up to 768000 Hz" },
        { { "--loop", "too fast.wav", "--export", "exports" }, renderFailed, "at up to 768000 Hz" },
        { { "header only.wav", "--out", "out.wav" }, renderFailed, "is truncated: 0 of 44100 frames" },
        { { "cut short.wav", "--out", "out.wav" }, renderFailed, "is truncated: 1000 of 4410 frames" },
        { { "--loop", "cut short.wav", "--export", "exports" }, renderFailed, "is truncated" },
        { { "seven bits.wav", "--out", "out.wav" }, renderFailed, "7-bit integer samples" },
        { { "float16.wav", "--out", "out.wav" }, renderFailed, "16-bit floating-point samples" },
        { { "--loop", "blip.wav", "--export", "exports" }, renderFailed, "the loop is too short to play: 100 samples" },
        { { "--loop", "missing.wav", "--export", "exports" }, renderFailed, "cannot find the input file" },
        { { "--loop", "notes.wav", "--export", "exports" }, renderFailed, "cannot read" },
        { { "--demo", "1", "--out", "out.wav", "--chain", "BRASKEN,NOPE" }, badCommandLine, "unknown unit 'NOPE'" },
        { { "--demo", "1", "--out", "out.wav", "--set", "nope=1" }, badCommandLine, "unknown parameter ID" },
        { { "--demo", "1", "--out", "out.wav", "--set", "rackMix=2" }, badCommandLine, "from 0 to 1" },
        { { "--demo", "1", "--out", "out.wav", "--block", "9000" }, badCommandLine, "from 1 to 8192" },
        { { "--demo", "0", "--out", "out.wav" }, badCommandLine, "from 1 to 10" },
        { { "--demo", "1", "--out", "out.wav", "--wet" }, badCommandLine, "unknown option" },
        { { "--demo", "1", "--out", "out.wav", "--msg", "RAVELO:99=1" }, badCommandLine, "takes message indices" },
    };
    for (const auto& c : cases)
    {
        const auto arguments = argumentsOf (c.arguments);
        SCOPED_TRACE (arguments.joinIntoString (" ").toStdString());
        const auto run = runCommand (folder, arguments);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_TRUE (run.err.startsWith ("kolmrack-render: ")) << run.err;
        EXPECT_TRUE (run.err.contains (c.reason)) << run.err;
        // The newline that ends the message is trimmed first, as it would otherwise count as a
        // second, empty line. No message at all gives 0 lines and fails too.
        EXPECT_EQ (juce::StringArray::fromLines (run.err.trimEnd()).size(), 1) << run.err;
        EXPECT_TRUE (run.out.isEmpty()) << run.out;
        EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), fixtures)
            << "the failed run left a file behind";
    }
}

// The output goes to a new path or over a regular file, through a symlink too; a pipe,
// a folder or a link to neither is never replaced by a regular file.
TEST_F (RenderCommand, WritesOnlyToANewPathOrOverARegularFile)
{
    namespace fs = std::filesystem;
    // mkfifo and the filesystem calls need native paths, while the other helpers work with
    // juce::File.
    auto path = [this] (const char* name) { return fs::path (folder.getChildFile (name).getFullPathName().toStdString()); };
    writeWav (folder.getChildFile ("in.wav"), juce::AudioBuffer<float> (2, 22050), 44100.0, 16);
    folder.getChildFile ("old.wav").replaceWithText ("an older file");
    // Writing to a temporary file and renaming it over this name would silently turn the pipe into
    // a regular file; the is_fifo checks further down would show that.
    ASSERT_EQ (mkfifo (path ("pipe").c_str(), 0600), 0);
    fs::create_directory (path ("a folder"));
    fs::create_symlink (path ("old.wav"), path ("to old.wav"));
    fs::create_symlink (path ("pipe"), path ("to pipe"));
    // "nowhere" is never created. The command must not create it through the link either, which is
    // checked after the runs.
    fs::create_symlink (path ("nowhere"), path ("dangling"));
    fs::create_directory (path ("exports"));
    // An export picks its own file name from the loop's, so the pipe has to carry exactly that
    // name to be in the way.
    ASSERT_EQ (mkfifo (path ("exports/in - Kolm Rack.wav").c_str(), 0600), 0);

    struct Refused
    {
        std::initializer_list<const char*> arguments;
        const char* reason;
    };
    const Refused refused[] = {
        { { "in.wav", "--chain", "", "--out", "pipe" }, "is not a regular file" },
        { { "in.wav", "--chain", "", "--out", "to pipe" }, "is not a regular file" },
        { { "in.wav", "--chain", "", "--out", "dangling" }, "is a link to nothing" },
        { { "in.wav", "--chain", "", "--out", "a folder" }, "is a folder" },
        { { "--loop", "in.wav", "--chain", "", "--export", "exports" }, "is not a regular file" },
    };
    for (const auto& c : refused)
    {
        const auto arguments = argumentsOf (c.arguments);
        SCOPED_TRACE (arguments.joinIntoString (" ").toStdString());
        const auto run = runCommand (folder, arguments);
        EXPECT_EQ (run.exitCode, renderFailed);
        EXPECT_TRUE (run.err.contains (c.reason)) << run.err;
        EXPECT_EQ (juce::StringArray::fromLines (run.err.trimEnd()).size(), 1) << run.err;
    }
    EXPECT_TRUE (fs::is_fifo (path ("pipe")));
    EXPECT_TRUE (fs::is_fifo (path ("exports/in - Kolm Rack.wav")));
    // symlink_status looks at the link itself; a plain status would follow it and describe the
    // target.
    EXPECT_TRUE (fs::is_symlink (fs::symlink_status (path ("to pipe"))));
    EXPECT_TRUE (fs::is_symlink (fs::symlink_status (path ("dangling"))));
    EXPECT_FALSE (fs::exists (path ("nowhere")));

    // Through a link to a regular file: the file takes the output, the link stays a link.
    const auto throughLink = runCommand (folder, argumentsOf ({ "in.wav", "--chain", "", "--out", "to old.wav" }));
    ASSERT_EQ (throughLink.exitCode, 0) << throughLink.err;
    EXPECT_TRUE (fs::is_symlink (fs::symlink_status (path ("to old.wav"))));
    // Read under the target's own name: 22050 frames there show that the older text was replaced
    // through the link.
    EXPECT_EQ (readWav (folder.getChildFile ("old.wav")).audio.getNumSamples(), 22050);

    // A new path and an existing regular file.
    for (const char* out : { "new.wav", "new.wav" })
    {
        // The same name is used twice, so the second pass overwrites what the first one created.
        const auto run = runCommand (folder, argumentsOf ({ "in.wav", "--chain", "", "--out", out }));
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (fs::is_regular_file (path (out)));
    }
}

// With nothing in the rack the output has to equal the input, which makes any error in latency
// handling, channel mapping or sample rate visible.
TEST_F (RenderCommand, EmptyChainGivesTheInputBackWithTheLatencyRemovedOrKept)
{
    const auto demo = readWav (offlinerender::demoLoopFile (1));
    // Without samples the comparisons below would pass without comparing anything.
    ASSERT_GT (demo.audio.getNumSamples(), 0);

    // A mono input at another rate: both output channels carry it, at its rate.
    juce::AudioBuffer<float> mono (1, 20000);
    // The sine repeats about every 628 samples, so a shift by a whole period could go unnoticed;
    // the decay, from 0.6 to about 0.08 at the end, makes every position different.
    for (int i = 0; i < mono.getNumSamples(); ++i)
        mono.setSample (0, i, 0.6f * (float) std::sin (0.01 * i) * (float) std::exp (-0.0001 * i));
    // JUCE writes 32-bit WAV files as floating point, so the input itself adds no rounding.
    writeWav (folder.getChildFile ("mono.wav"), mono, 48000.0, 32);

    struct Input
    {
        std::initializer_list<const char*> source;
        // Only refers to the buffer, so demo and mono must outlive the table.
        const juce::AudioBuffer<float>& expected;
        double rate;
    };
    const Input inputs[] = { { { "--demo", "1" }, demo.audio, demo.rate }, { { "mono.wav" }, mono, 48000.0 } };
    for (const auto& input : inputs)
    {
        auto aligned = argumentsOf (input.source);
        SCOPED_TRACE (aligned.joinIntoString (" ").toStdString());
        auto raw = aligned;
        aligned.addArray ({ "--chain", "", "--out", "aligned.wav" });
        // The second run also uses another block size. 300 does not divide the 20000 mono frames
        // evenly, so blocks that do not line up with the input's end are covered.
        raw.addArray ({ "--chain", "", "--block", "300", "--keep-latency", "--out", "raw.wav" });

        const auto alignedRun = runCommand (folder, aligned);
        ASSERT_EQ (alignedRun.exitCode, 0) << alignedRun.err;
        EXPECT_EQ (reportLine (alignedRun.out, "chain"), "empty");
        const auto out = readWav (folder.getChildFile ("aligned.wav"));
        EXPECT_EQ (out.bits, 24);
        EXPECT_EQ (out.rate, input.rate);
        ASSERT_EQ (out.audio.getNumChannels(), 2);
        ASSERT_EQ (out.audio.getNumSamples(), input.expected.getNumSamples());
        EXPECT_LE (worstExcess (input.expected, out.audio, 0), 0.0);

        const auto rawRun = runCommand (folder, raw);
        ASSERT_EQ (rawRun.exitCode, 0) << rawRun.err;
        const auto kept = readWav (folder.getChildFile ("raw.wav"));
        // With the latency kept, the output is longer than the input by just that delay, so the
        // difference in length measures it.
        const int latency = kept.audio.getNumSamples() - input.expected.getNumSamples();
        EXPECT_EQ (latency, RackEngine::baseLatency); // the empty rack's alignment delay
        ASSERT_GT (latency, 0);
        EXPECT_TRUE (reportLine (rawRun.out, "latency").startsWith (juce::String (latency) + " samples"));
        // The delay must be exact silence, and the input must follow right after it.
        EXPECT_EQ (kept.audio.getMagnitude (0, latency), 0.0f);
        EXPECT_LE (worstExcess (input.expected, kept.audio, latency), 0.0);
    }
}

TEST_F (RenderCommand, CountsTheSameHitsWhateverTheBlockSize)
{
    // 64 and 8192 are far apart, the latter being the largest block the command accepts. A
    // detector result that depended on where blocks begin would differ between them.
    juce::String counts[2];
    const char* blocks[2] = { "64", "8192" };
    for (int k = 0; k < 2; ++k)
    {
        const auto run = runCommand (folder, argumentsOf ({ "--demo", "2", "--block", blocks[k], "--out", "x.wav" }));
        ASSERT_EQ (run.exitCode, 0) << run.err;
        counts[k] = reportLine (run.out, "hits");
    }
    EXPECT_EQ (counts[0], counts[1]);
    // Two equal counts of zero would prove nothing, so neither drum may report 0.
    EXPECT_FALSE (counts[0].contains ("kick 0,")) << counts[0];
    EXPECT_FALSE (counts[0].contains ("snare 0,")) << counts[0];
}

TEST_F (RenderCommand, DefaultOutputIsNamedAfterTheInputInTheCurrentFolder)
{
    juce::AudioBuffer<float> tone (2, 4410);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            tone.setSample (c, i, 0.25f * (float) std::sin (0.05 * i + c));
    writeWav (folder.getChildFile ("take 1.wav"), tone, 44100.0, 24);

    // No --out here, and the units are typed in lower case; the report must show them in the
    // table's spelling.
    const auto run = runCommand (folder, argumentsOf ({ "take 1.wav", "--chain", "selwick, nettick" }));
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (reportLine (run.out, "chain"), "SELWICK > NETTICK");
    // The name is the input's without its extension, plus the suffix. It lands in the folder that
    // runCommand changed into.
    const auto out = folder.getChildFile ("take 1 - Kolm Rack.wav");
    ASSERT_TRUE (out.existsAsFile());
    EXPECT_EQ (readWav (out).audio.getNumSamples(), tone.getNumSamples());
}

// The loop road: the processor builds the tempo-matched loop in the background and
// renders the export; with an empty rack the file is the loop at its playback gain.
TEST_F (RenderCommand, ExportsTheLoopAsTheProductDoes)
{
    // demoLoopInfo counts from 0, while demoLoopFile and --demo count from 1: all three mean the
    // same loop here.
    const auto info = demoloops::demoLoopInfo (0);
    const auto demo = readWav (offlinerender::demoLoopFile (1));
    // The playback gain brings the loop's peak to 0.5 but never more than doubles it. A peak of
    // 0.8 gives 0.625; a peak of 0.1 would give 5 and is held at 2. The 0.001 floor avoids
    // dividing by zero for silence.
    const double gain = juce::jmin (0.5 / juce::jmax ((double) demo.audio.getMagnitude (0, demo.audio.getNumSamples()), 0.001), 2.0);
    // The test does not create the "exports" folder: the command has to.
    const auto exportFile = folder.getChildFile ("exports").getChildFile (juce::String (info.title) + " - Kolm Rack.wav");

    // Without --bpm the rack runs at the loop's own tempo, so nothing is stretched and the samples
    // can be compared directly.
    const auto sameTempo = runCommand (folder, argumentsOf ({ "--export", "exports", "--demo", "1", "--chain", "" }));
    ASSERT_EQ (sameTempo.exitCode, 0) << sameTempo.err;
    EXPECT_EQ (reportLine (sameTempo.out, "export"), exportFile.getFullPathName());
    const auto exported = readWav (exportFile);
    EXPECT_EQ (exported.bits, 24);
    EXPECT_EQ (exported.rate, demo.rate);
    ASSERT_EQ (exported.audio.getNumChannels(), 2);
    ASSERT_EQ (exported.audio.getNumSamples(), demo.audio.getNumSamples());
    EXPECT_LE (worstExcess (demo.audio, exported.audio, 0, gain), 0.0);

    // A faster rack stretches the loop to the new tempo.
    const double faster = info.bpm * 1.25;
    // The raw pointer from the temporary string stays valid to the end of this statement, and
    // argumentsOf has copied the text by then. The export overwrites the file of the first run. No
    // --chain is given this time, so only the length is checked.
    const auto stretched = runCommand (folder, argumentsOf ({ "--export", "exports", "--demo", "1", "--bpm",
                                                              juce::String (faster).toRawUTF8() }));
    ASSERT_EQ (stretched.exitCode, 0) << stretched.err;
    // Playing 1.25 times as fast shortens the loop by that factor, rounded to the nearest frame:
    // 211680 frames become 169344.
    EXPECT_EQ (readWav (exportFile).audio.getNumSamples(), (int) std::llrint (demo.audio.getNumSamples() / 1.25));
}

} // namespace
