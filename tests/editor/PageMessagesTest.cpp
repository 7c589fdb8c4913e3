/*
 * Sends JSON page messages to an editor and checks their effect on the processor, the window size
 * and the events going back to the page. The main test snapshots the visible state, applies a
 * row's expected change to that copy, sends the message and compares everything, so a side effect
 * fails as surely as a missing change. The other tests follow values and loops into the engine,
 * check the order of the "ready" handshake and its restores, and put a script in place of the
 * desktop's opener to see which addresses are started.
 */
#include "EditorRig.h"
#include "WavBytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{
// Everything a page message can change that a test can see, so that each case names
// what it changes and everything else must stay as it was.
struct Observed
{
    int capturing = 0;
    size_t captureWritePos = 0;
    double tempoOverride = 0.0;
    int loopPlaying = 0, pageBypass = 0, selwickSolo = 0;
    int engineChanges = 0, restores = 0;
    juce::String uiState;
    juce::String loop; // the loop source, described
    int width = 0, height = 0;
    std::vector<float> hostValues; // the 157 rows and "bypass"
    std::vector<juce::String> events; // "name json"
    bool started = false;

    // Copies everything out of the rig, so a snapshot keeps its values while later messages change
    // the processor. It has to be taken before the message for the expectation and again after it
    // for the result.
    static Observed of (EditorRig& rig)
    {
        auto& p = *rig.processor;
        Observed o;
        o.capturing = p.capturing.load();
        o.captureWritePos = p.captureWritePos.load();
        o.tempoOverride = p.tempoOverride.load();
        o.loopPlaying = p.loopPlaying.load();
        o.pageBypass = p.pageBypass.load();
        o.selwickSolo = p.selwickSolo.load();
        o.engineChanges = p.engineChangeCounter.load();
        o.restores = p.restoreCounter.load();
        o.uiState = p.getUiState();
        // Without a loop the text stays empty, which is how the refused loop messages are
        // recognised. The description covers shape, rate, name and tempo but not the samples;
        // those are checked in the loop test further down.
        if (auto loop = p.getLoopSource())
            o.loop << loop->audio.getNumChannels() << "ch " << loop->audio.getNumSamples() << " frames @" << loop->sampleRate
                   << " \"" << loop->name << "\" " << loop->bpm << " bpm";
        o.width = rig.editor->getWidth();
        o.height = rig.editor->getHeight();
        // Stored in the order of getParameters(), so a table row's index is also its index here.
        // The hostParam cases write their expected values by that index.
        for (auto* parameter : p.getParameters())
            o.hostValues.push_back (parameter->getValue());
        // Order and repeats count: an event sent twice, or two events swapped, makes the snapshots
        // differ.
        for (const auto& e : rig.page().events)
            o.events.push_back (e.eventId + " " + e.json());
        o.started = rig.editor->isPageStarted();
        return o;
    }

    // Both the comparison and its completeness rest on this list: a new field has to be filled in
    // of() and named here, or a change to it passes unnoticed. The tuple holds references into
    // this object, so it must not outlive it.
    auto tied() const
    {
        return std::tie (capturing, captureWritePos, tempoOverride, loopPlaying, pageBypass, selwickSolo, engineChanges,
                         restores, uiState, loop, width, height, hostValues, events, started);
    }
    bool operator== (const Observed& other) const { return tied() == other.tied(); }
};

// GoogleTest finds this through the argument's namespace and uses it when a comparison fails. Of
// the host values only index 2 is printed, so when another row differs the two texts can look the
// same although the snapshots are not equal.
void PrintTo (const Observed& o, std::ostream* os)
{
    *os << "capturing " << o.capturing << ", pos " << o.captureWritePos << ", tempo " << o.tempoOverride << ", playing "
        << o.loopPlaying << ", bypass " << o.pageBypass << ", solo " << o.selwickSolo << ", engine changes "
        << o.engineChanges << ", restores " << o.restores << ", uiState '" << o.uiState << "', loop '" << o.loop << "', "
        << o.width << "x" << o.height << ", rackMix " << o.hostValues[2] << ", started " << o.started << ", events:";
    for (const auto& e : o.events)
        *os << " [" << e << "]";
}

int row (const char* id) { return HostParameterTable::indexOf (id); }

// Sets nothing but the sample and leaves the rest of the Spec at its defaults, which the loop
// cases expect to come out as one channel at 44100.
juce::String oneFrameMonoWav()
{
    wavbytes::Spec spec;
    spec.interleaved = { 0.5f };
    return wavbytes::base64Of (wavbytes::make (spec));
}

struct MessageCase
{
    const char* what;
    juce::String json;
    std::function<void (Observed&)> changes;             // what the message changes in what was seen before
    // Left empty when the rig's initial state will do; the loop over the cases tests for that
    // before calling it.
    std::function<void (EditorRig&)> before = nullptr;   // the state the message meets
};

// For messages that must change nothing. The loop calls changes without a check, and calling an
// empty std::function throws, so such rows need a real function.
void none (Observed&) {}

TEST (PageMessages, EachTypeChangesWhatItsRowSaysAndNothingElse)
{
    const int mix = row ("rackMix"), in = row ("rackIn");

    // Similar inputs can differ in result. A hostParam value sent as null or text is skipped, but
    // a missing one sets the row to 0. Tempo takes "128" as text, while a negative, infinite,
    // missing or wordy tempo gives 0; those rows start from 90, so a message that did nothing
    // would fail. Sizes are cut to whole pixels and held within 900 to 2400 by 632 to 1610: 1000.9
    // becomes 1000, and 1e20 by -1e20 becomes 2400 by 632.
    const MessageCase cases[] = {
        // Routing: exact type, with case; anything else is ignored.
        { "no type", R"({"bpm": 128})", none },
        { "an empty type", R"({"type": ""})", none },
        { "another case", R"({"type": "Ready"})", none },
        { "an unknown type", R"({"type": "reboot"})", none },
        { "a message that is no object", R"([{"type": "play"}])", none },
        { "a text", R"("play")", none },

        // params: one hand-off per message, also with nothing in it (values checked below).
        { "params", R"({"type": "params", "p": {"rackMix": 0.5, "bogus": 1}})", [] (Observed& o) { ++o.engineChanges; } },
        { "params without p", R"({"type": "params"})", [] (Observed& o) { ++o.engineChanges; } },

        // loop
        { "loop: a one-frame mono WAV", R"({"type": "loop", "base64": ")" + oneFrameMonoWav() + R"(", "bpm": 120, "name": "Beat"})",
          [] (Observed& o) { ++o.engineChanges; o.loop = "1ch 1 frames @44100 \"Beat\" 120 bpm"; } },
        { "loop: defaults", R"({"type": "loop", "base64": ")" + oneFrameMonoWav() + R"("})",
          [] (Observed& o) { ++o.engineChanges; o.loop = "1ch 1 frames @44100 \"\" 0 bpm"; } },
        { "loop: text that is no WAV", R"({"type": "loop", "base64": "aGVsbG8=", "bpm": 120})", none },
        { "loop: no Base64", R"({"type": "loop", "base64": "***"})", none },
        { "loop: nothing", R"({"type": "loop"})", none },

        // capture
        { "captureStart restarts a running capture", R"({"type": "captureStart"})",
          [] (Observed& o) { o.captureWritePos = 0; o.capturing = 1; },
          [] (EditorRig& r) { r.processor->captureWritePos = 480; r.processor->capturing = 1; } },
        { "captureStop", R"({"type": "captureStop"})", [] (Observed& o) { o.capturing = 0; },
          [] (EditorRig& r) { r.processor->captureWritePos = 480; r.processor->capturing = 1; } },

        // tempo
        { "tempo 128", R"({"type": "tempo", "bpm": 128})", [] (Observed& o) { o.tempoOverride = 128.0; } },
        { "tempo as text", R"({"type": "tempo", "bpm": "128"})", [] (Observed& o) { o.tempoOverride = 128.0; } },
        { "tempo below zero", R"({"type": "tempo", "bpm": -3})", [] (Observed& o) { o.tempoOverride = 0.0; },
          [] (EditorRig& r) { r.processor->tempoOverride = 90.0; } },
        { "tempo that is no number", R"({"type": "tempo", "bpm": "fast"})", [] (Observed& o) { o.tempoOverride = 0.0; },
          [] (EditorRig& r) { r.processor->tempoOverride = 90.0; } },
        { "tempo beyond any number", R"({"type": "tempo", "bpm": 1e999})", [] (Observed& o) { o.tempoOverride = 0.0; },
          [] (EditorRig& r) { r.processor->tempoOverride = 90.0; } },
        { "tempo missing", R"({"type": "tempo"})", [] (Observed& o) { o.tempoOverride = 0.0; },
          [] (EditorRig& r) { r.processor->tempoOverride = 90.0; } },

        // transport of the loop
        { "play", R"({"type": "play"})", [] (Observed& o) { o.loopPlaying = 1; } },
        { "stop", R"({"type": "stop"})", [] (Observed& o) { o.loopPlaying = 0; }, [] (EditorRig& r) { r.processor->loopPlaying = 1; } },

        // uiState: stored, no restore signalled, nothing sent back
        { "uiState", R"({"type": "uiState", "json": "{\"v\":1,\"cur\":\"Init\"}"})",
          [] (Observed& o) { o.uiState = R"({"v":1,"cur":"Init"})"; } },
        { "uiState without json", R"({"type": "uiState"})", [] (Observed& o) { o.uiState = {}; },
          [] (EditorRig& r) { r.processor->setUiState ("old"); } },

        // hostParam
        { "hostParam single", R"({"type": "hostParam", "t": "rackMix", "v": 0.25})",
          [mix] (Observed& o) { o.hostValues[(size_t) mix] = 0.25f; } },
        { "hostParam values", R"({"type": "hostParam", "values": {"rackMix": 0.75, "rackIn": 0.1, "nope": 1}})",
          [mix, in] (Observed& o) { o.hostValues[(size_t) mix] = 0.75f; o.hostValues[(size_t) in] = 0.1f; } },
        { "hostParam empty values: the single form is not read", R"({"type": "hostParam", "values": {}, "t": "rackMix", "v": 0.25})", none },
        { "hostParam bypass is no row", R"({"type": "hostParam", "t": "bypass", "v": 1})", none },
        { "hostParam value as text", R"({"type": "hostParam", "t": "rackMix", "v": "0.25"})", none },
        { "hostParam value null", R"({"type": "hostParam", "values": {"rackMix": null, "rackIn": 0.1}})",
          [in] (Observed& o) { o.hostValues[(size_t) in] = 0.1f; } },
        { "hostParam value beyond any number", R"({"type": "hostParam", "values": {"rackMix": 1e999, "rackIn": -1e999}})", none },
        { "hostParam value beyond a float", R"({"type": "hostParam", "t": "rackMix", "v": 1e300})", none },
        { "hostParam value missing", R"({"type": "hostParam", "t": "rackMix"})", [mix] (Observed& o) { o.hostValues[(size_t) mix] = 0.0f; } },

        // presets: the list as it stands, nothing kept
        { "presetSave", R"({"type": "presetSave", "name": "Funk", "json": "{}"})",
          [] (Observed& o) { o.events.push_back (R"(rackPresets {"list": []})"); } },
        { "presetDelete", R"({"type": "presetDelete", "name": "Funk"})",
          [] (Observed& o) { o.events.push_back (R"(rackPresets {"list": []})"); } },
        { "presetReveal", R"({"type": "presetReveal"})", none },

        // switches
        { "bypass on", R"({"type": "bypass", "on": true})", [] (Observed& o) { o.pageBypass = 1; } },
        { "bypass off", R"({"type": "bypass", "on": false})", [] (Observed& o) { o.pageBypass = 0; },
          [] (EditorRig& r) { r.processor->pageBypass = 1; } },
        { "bypass without on", R"({"type": "bypass"})", [] (Observed& o) { o.pageBypass = 0; },
          [] (EditorRig& r) { r.processor->pageBypass = 1; } },
        { "selwickSolo on", R"({"type": "selwickSolo", "on": 1})", [] (Observed& o) { o.selwickSolo = 1; } },
        { "selwickSolo off", R"({"type": "selwickSolo", "on": false})", [] (Observed& o) { o.selwickSolo = 0; },
          [] (EditorRig& r) { r.processor->selwickSolo = 1; } },

        // unit messages: a known unit's list is queued (what it holds: the parsers' tests); an
        // unknown unit's is empty and changes nothing
        { "unitMsg", R"({"type": "unitMsg", "unit": "halvern", "msg": {"type": "params", "p": {"drive": 0.5}}})",
          [] (Observed& o) { ++o.engineChanges; } },
        { "unitMsg of an unknown unit", R"({"type": "unitMsg", "unit": "nobody", "msg": {}})", none },

        // drag paths: always an empty list, under the request's id
        { "dragPaths", R"({"type": "dragPaths", "id": "d7"})",
          [] (Observed& o) { o.events.push_back (R"(gjDragPaths {"id": "d7", "paths": []})"); } },
        { "dragPaths without id", R"({"type": "dragPaths"})",
          [] (Observed& o) { o.events.push_back (R"(gjDragPaths {"id": "", "paths": []})"); } },

        // not built yet: accepted, and nothing changes
        { "saveExport", R"({"type": "saveExport"})", none },
        { "readSample", R"({"type": "readSample", "id": "s1", "path": "/tmp/x.wav"})", none },
        { "prefsGet", R"({"type": "prefsGet"})", none },
        { "prefsSet", R"({"type": "prefsSet", "liveInput": true, "sampleRate": 96000})", none },
        { "midiSet", R"({"type": "midiSet", "id": "m", "on": true})", none },
        { "hostKey", R"({"type": "hostKey", "vk": 32})", none },

        // openExternal: a refused address changes nothing here (what opens is tested below)
        { "openExternal refused", R"({"type": "openExternal", "url": "http://kolmrock.com"})", none },

        // resizeEditor, within the editor's limits
        { "resizeEditor too narrow", R"({"type": "resizeEditor", "width": 100})", [] (Observed& o) { o.width = 900; } },
        { "resizeEditor too large", R"({"type": "resizeEditor", "width": 5000, "height": 5000})",
          [] (Observed& o) { o.width = 2400; o.height = 1610; } },
        { "resizeEditor within", R"({"type": "resizeEditor", "width": 1000.9, "height": 700})",
          [] (Observed& o) { o.width = 1000; o.height = 700; } },
        { "resizeEditor to its own size", R"({"type": "resizeEditor", "width": 1200, "height": 822})", none },
        { "resizeEditor beyond any int", R"({"type": "resizeEditor", "width": 1e20, "height": -1e20})",
          [] (Observed& o) { o.width = 2400; o.height = 632; } },
        { "resizeEditor as text", R"({"type": "resizeEditor", "width": "1000px"})", [] (Observed& o) { o.width = 1000; } },
    };

    for (const auto& c : cases)
    {
        // A new rig for each case, so that no state or event from an earlier row can reach this
        // one.
        EditorRig rig;
        if (c.before)
            c.before (rig);
        // Taken after the case's own preparation, so changes describes only what the message does.
        // For captureStart the copy holds position 480 and capturing 1, and the row then sets the
        // position to 0.
        auto expected = Observed::of (rig);
        c.changes (expected);

        rig.send (c.json.toRawUTF8());
        EXPECT_EQ (Observed::of (rig), expected) << c.what;
    }
}

TEST (PageMessages, PageValuesReachTheEngineByIdAsSentExceptWhatIsNoFiniteNumber)
{
    EditorRig rig;
    auto& p = *rig.processor;
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    // A first silent block lets the engine settle on its starting values, so that outBefore is a
    // value it really used.
    runBlock (p, block);
    // A reference to the engine's own array, so the checks below see what the second block left
    // there. outBefore is a copy and keeps the earlier value.
    const auto& engine = p.getEngine().engineParams;
    const double outBefore = engine[row ("rackOut")];

    // One message mixes good and bad entries, to show that a bad one does not stop the rest: 0.5
    // arrives as sent, 7 is held at the row's largest value, the text leaves rackOut alone, and
    // null and true leave both macros at their defaults.
    rig.send (R"({"type": "params", "p": {"rackMix": 0.5, "bogus": 1, "rackIn": 7, "rackOut": "0.1", "macro1": null, "macro2": true}})");
    block.clear();
    // The values are read after another block, so that the engine has had its chance to pick up
    // what the message handed over.
    runBlock (p, block);
    EXPECT_EQ (engine[row ("rackMix")], 0.5);
    EXPECT_EQ (engine[row ("rackIn")], HostParameterTable::largestEngineValue (row ("rackIn"))); // held in range
    EXPECT_EQ (engine[row ("rackOut")], outBefore);
    EXPECT_EQ (engine[row ("macro1")], HostParameterTable::defaultValue (row ("macro1")));
    EXPECT_EQ (engine[row ("macro2")], HostParameterTable::defaultValue (row ("macro2")));
}

TEST (PageMessages, ALoopReachesTheLoopEngineAndARefusedOneKeepsTheCurrentLoop)
{
    EditorRig rig;
    wavbytes::Spec stereo;
    stereo.channels = 2;
    stereo.sampleRate = 48000;
    // 9600 interleaved samples in two channels are 4800 frames, a tenth of a second at 48000. The
    // last one, frame 4799 of channel 1, is checked below to show that the whole file arrived.
    stereo.interleaved.assign (2 * 4800, 0.25f);
    rig.send ((R"({"type": "loop", "bpm": 96, "name": "Kit", "base64": ")" + wavbytes::base64Of (wavbytes::make (stereo)) + "\"}")
                  .toRawUTF8());
    const auto loaded = rig.processor->getLoopSource();
    ASSERT_NE (loaded, nullptr);
    EXPECT_EQ (loaded->audio.getNumChannels(), 2);
    EXPECT_EQ (loaded->audio.getNumSamples(), 4800);
    EXPECT_NEAR (loaded->audio.getSample (1, 4799), 0.25f, 1.0e-4);

    wavbytes::Spec tooLong;
    tooLong.sampleRate = 8;
    // At 8 frames a second ten minutes are 4800 frames, so 4801 is the shortest file at this rate
    // that is over the limit.
    tooLong.interleaved.assign (8 * 600 + 1, 0.1f);
    rig.send ((R"({"type": "loop", "base64": ")" + wavbytes::base64Of (wavbytes::make (tooLong)) + "\"}").toRawUTF8());
    // Compares the pointers, so the refused file must leave the very same loop object in place,
    // not an equal copy.
    EXPECT_EQ (rig.processor->getLoopSource(), loaded);
}

//==============================================================================
TEST (PageMessages, ReadyHandshakeRunsInOrderAndAgainOnAReload)
{
    EditorRig rig;
    rig.processor->setUiState (R"({"v":1,"cur":"Dusty"})");
    // Puts the fallback up first, so that the check after "ready" proves it was taken down and not
    // merely never shown.
    rig.editor->showFallback ("the page loaded but never started");
    ASSERT_NE (rig.editor->getFallback(), nullptr);

    // The second round plays a reloaded page: the same editor and processor get "ready" again, and
    // the new page must receive the presets, the state and the host values just as the first one
    // did.
    for (int round = 0; round < 2; ++round)
    {
        // Without this the second round would look at the first round's events, since the checks
        // below count from index 0.
        rig.page().events.clear();
        rig.send (R"({"type": "ready"})");

        EXPECT_TRUE (rig.editor->isPageStarted());
        EXPECT_EQ (rig.editor->getFallback(), nullptr);

        const auto& events = rig.page().events;
        // Stops the test here when an event is missing, because the next lines index the first two
        // without a further check.
        ASSERT_GE (events.size(), 2u) << "round " << round;
        EXPECT_EQ (events[0].eventId, "rackPresets");
        EXPECT_EQ (events[0].json(), R"({"list": []})");
        EXPECT_EQ (events[1].eventId, "gjRestore");
        EXPECT_EQ (events[1].value["uiState"].toString(), R"({"v":1,"cur":"Dusty"})");
        // Then the first frame at once, carrying all 157 host values; until frames are
        // built the values wait, every row flagged, for the timer's first frame.
        if (events.size() > 2)
        {
            ASSERT_EQ (events.size(), 3u);
            EXPECT_EQ (events[2].eventId, "rackFrame");
            EXPECT_EQ (events[2].value["host"].size(), HostParameterTable::numRows);
        }
        else
        {
            for (int r = 0; r < HostParameterTable::numRows; ++r)
            {
                // Only the returned flag is checked; the value is there because the call needs
                // somewhere to write it. Every row must report a change in both rounds, so if
                // polling took the flags in the first, the second "ready" has to set them again.
                float value = 0.0f;
                EXPECT_TRUE (rig.processor->pollParameterChange (r, value)) << "row " << r;
            }
        }
    }
}

TEST (PageMessages, ReadyWithoutAPageStateSendsNoRestore)
{
    // No page state is set here, unlike in the handshake test. The preset list must still come
    // first; just the restore is left out.
    EditorRig rig;
    rig.send (R"({"type": "ready"})");
    const auto names = rig.eventNames();
    ASSERT_FALSE (names.empty());
    EXPECT_EQ (names[0], "rackPresets");
    EXPECT_EQ (std::count (names.begin(), names.end(), juce::String ("gjRestore")), 0);
}

TEST (PageMessages, ReadyTakesTheRestoreThatCameBeforeIt)
{
    EditorRig rig;
    juce::MemoryBlock state;
    {
        // The state goes through another processor's saved data because loading it is what raises
        // restoreCounter; a uiState message leaves that counter alone, as the table above shows.
        // The block is declared outside these braces so that it outlives the processor that filled
        // it.
        KolmRackProcessor other;
        other.setUiState (R"({"v":1,"cur":"Saved"})");
        other.getStateInformation (state);
    }
    rig.processor->setStateInformation (state.getData(), (int) state.getSize());
    // Makes sure a restore is really pending before "ready" arrives; otherwise the single event
    // expected below would not show that "ready" took it.
    ASSERT_EQ (rig.processor->restoreCounter.load(), 1);

    rig.send (R"({"type": "ready"})");
    const auto restores = rig.page().eventsNamed ("gjRestore");
    ASSERT_EQ (restores.size(), 1u);
    EXPECT_EQ (restores[0].value["uiState"].toString(), R"({"v":1,"cur":"Saved"})");

    rig.editor->runTimerTickForTesting(); // the restore was taken by "ready": no second one
    EXPECT_EQ (rig.page().eventsNamed ("gjRestore").size(), 1u);
}

TEST (PageMessages, PageEventsReachTheHandler)
{
    EditorRig rig;
    rig.page().sendPageEvent ("gjToNative", juce::JSON::parse (R"({"type": "play"})"));
    // The event may be handled after the call returns, so messages are pumped for up to a second.
    // The result is not needed, as the next line checks the same value and reports it on a
    // timeout.
    pumpMessagesUntil ([&] { return rig.processor->loopPlaying.load() == 1; }, 1000.0);
    EXPECT_EQ (rig.processor->loopPlaying.load(), 1);
}

//==============================================================================
// A stand-in for the desktop's opener, alone on PATH (so the real one can never start
// from a test), that writes down what it was given.
class FakeOpener
{
public:
    // The old PATH is copied into a String because a later setenv may invalidate the pointer
    // getenv returned. A PATH that was not set at all is kept as an empty one.
    FakeOpener() : oldPath (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "")
    {
        folder.createDirectory();
        const auto script = folder.getChildFile ("xdg-open");
        // Appends its first argument as one line per start, so the log shows how often and with
        // what it was called. PATH holds nothing but this folder, so the script gets by with the
        // shell's own printf and an absolute /bin/sh. The last argument asks for plain line feeds:
        // with a carriage return after /bin/sh the system would not find the interpreter.
        script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.getFullPathName() + "'\n", false, false, "\n");
        script.setExecutePermission (true);
        // Changes the environment of the whole test process, and programs started from it inherit
        // the change. Two of these objects must therefore not overlap out of order, or the wrong
        // PATH would be put back.
        setenv ("PATH", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~FakeOpener()
    {
        // PATH is put back before the folder goes, so it never names a deleted directory.
        setenv ("PATH", oldPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    // Reads the log anew on each call, so it can be polled while the script is still running.
    // Before the first start there is no log, which gives an empty list.
    juce::StringArray opened() const
    {
        auto lines = juce::StringArray::fromLines (log.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

private:
    // createTempFile only picks an unused name; the constructor makes the directory. This member
    // must stay above the log, whose path is built from it during initialisation.
    juce::File folder = juce::File::createTempFile ("opener");
    juce::File log = folder.getChildFile ("opened.log");
    juce::String oldPath;
};

TEST (PageMessages, OpenExternalOpensOnlyValidatedAddressesWithoutAShell)
{
    // Declared before the rig, so PATH is already replaced when the editor is made and is restored
    // only after the editor is gone.
    FakeOpener opener;
    EditorRig rig;
    // Covers the wrong scheme, a scheme in capitals, shell characters, a space, a malformed host
    // and no address at all. The entry with the touch command needs the j delimiter, because its
    // closing bracket and quote would end a plain raw string early.
    const char* refused[] = {
        R"({"type": "openExternal", "url": "http://kolmrock.com"})",
        R"({"type": "openExternal", "url": "HTTPS://kolmrock.com"})",
        R"({"type": "openExternal", "url": "mailto:help@kolmrock.com"})",
        R"j({"type": "openExternal", "url": "https://kolmrock.com/$(touch x)"})j",
        R"({"type": "openExternal", "url": "https://kolmrock.com/a;b c"})",
        R"({"type": "openExternal", "url": "https://Kolm_Rock.com"})",
        R"({"type": "openExternal"})",
    };
    for (const auto* json : refused)
        rig.send (json);
    rig.send (R"({"type": "openExternal", "url": "https://kolmrock.com/help?page=1&x='y'"})");
    // Sent last, so when its line appears in the log the editor has already been given all the
    // messages before it.
    rig.send (R"({"type": "openExternal", "url": "https://kolmrock.com/help?page=2"})");

    // The opener is a separate process that reports through a file, so the log is polled for up to
    // five seconds instead of being read once.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return opener.opened().size() >= 1; }, 5000.0));
    pumpMessagesFor (300.0); // anything refused but started anyway would show by now
    // Compares the whole list, so a second start of the same address would fail as well as a start
    // of another one.
    EXPECT_EQ (opener.opened(), juce::StringArray ("https://kolmrock.com/help?page=2"));
}
} // namespace
