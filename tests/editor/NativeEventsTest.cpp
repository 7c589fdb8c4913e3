// The editor's events on a fake page view: "rackFrame" with host values polled once
// each and meters taken once, "gjRestore" once per restore, and a hidden view that
// loses what it missed.
#include "EditorFixture.h"

#include "processor/ProcessorFixture.h"

namespace
{
using kolm::testing::EditorFixture;

class NativeEvents : public EditorFixture
{
protected:
    std::vector<kolm::testing::FakeWebView::Event> frames() { return views.latest().eventsNamed ("rackFrame"); }

    // Sends one frame and returns it as the page reads it (void when none reached the page).
    juce::var nextFrame()
    {
        const auto before = frames().size();
        editor->sendRackFrame();
        const auto after = frames();
        return after.size() > before ? juce::JSON::parse (after.back().json()) : juce::var();
    }

    // A host loading a project whose page state is this text.
    void restore (const juce::String& pageState)
    {
        juce::MemoryBlock state;
        KolmRackProcessor saved;
        saved.setUiState (pageState);
        saved.getStateInformation (state);
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    std::vector<juce::String> restoresSent()
    {
        std::vector<juce::String> texts;
        for (const auto& e : views.latest().eventsNamed ("gjRestore"))
            texts.push_back (e.value["uiState"].toString());
        return texts;
    }

    void runAudibleBlock()
    {
        juce::AudioBuffer<float> block (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (ch, i, 0.5f * std::sin (0.05f * (float) i));
        runBlock (processor, block);
    }
};

TEST_F (NativeEvents, HostValuesGoOnceEachInRowOrder)
{
    makeEditor();
    processor.refreshParameterCaches(); // as the page's "ready" does
    const auto first = nextFrame();
    const auto* host = first["host"].getArray();
    ASSERT_NE (host, nullptr);
    ASSERT_EQ (host->size(), HostParameterTable::numRows);
    for (int row = 0; row < HostParameterTable::numRows; ++row)
    {
        EXPECT_EQ ((*host)[row]["t"].toString(), HostParameterTable::parameterId (row));
        EXPECT_EQ ((float) (double) (*host)[row]["v"], processor.getParameters()[row]->getValue()) << row;
    }

    EXPECT_FALSE (nextFrame().hasProperty ("host"));

    // Automation moves one row twice between frames: one entry, the latest value.
    setHostValue (processor, "rackMix", 0.3f);
    setHostValue (processor, "rackMix", 0.6f);
    const auto moved = nextFrame();
    ASSERT_EQ (moved["host"].size(), 1);
    EXPECT_EQ (moved["host"][0]["t"].toString(), "rackMix");
    EXPECT_EQ ((float) (double) moved["host"][0]["v"], 0.6f);

    // The page's own value is not echoed back.
    processor.setParameterFromUi (HostParameterTable::rackMix, 0.25f);
    EXPECT_FALSE (nextFrame().hasProperty ("host"));
}

TEST_F (NativeEvents, MetersArriveOnceAfterABlock)
{
    processor.prepareToPlay (48000.0, 512);
    makeEditor();

    const auto idle = nextFrame();
    EXPECT_FALSE ((bool) idle["fresh"]);
    EXPECT_FALSE (idle.hasProperty ("band"));
    EXPECT_EQ (idle["scope"].toString().length(), 5464);
    EXPECT_EQ ((double) idle["sr"], 48000.0);

    runAudibleBlock();
    const auto fresh = nextFrame();
    EXPECT_TRUE ((bool) fresh["fresh"]);
    EXPECT_GT ((double) fresh["inPeak"], 0.0);
    EXPECT_GT ((double) fresh["outPeak"], 0.0);
    EXPECT_EQ (fresh["band"].size(), 18);
    EXPECT_TRUE ((bool) fresh["hostAudio"]);
    EXPECT_NE (fresh["scope"].toString(), idle["scope"].toString());

    EXPECT_FALSE ((bool) nextFrame()["fresh"]);
}

TEST_F (NativeEvents, AHiddenViewLosesItsFramesAndWhatTheyCarried)
{
    processor.prepareToPlay (48000.0, 512);
    makeEditor();
    processor.refreshParameterCaches();
    runAudibleBlock();

    views.latest().pageVisible = false;
    EXPECT_TRUE (nextFrame().isVoid());
    EXPECT_TRUE (frames().empty());

    views.latest().pageVisible = true;
    const auto after = nextFrame();
    EXPECT_FALSE ((bool) after["fresh"]);
    EXPECT_FALSE (after.hasProperty ("host"));
}
TEST_F (NativeEvents, ARestoreIsSentOnceAndThePagesOwnStateNever)
{
    makeEditor();
    editor->handlePageMessage (juce::JSON::parse (R"({"type": "ready"})"));
    tick();
    EXPECT_TRUE (restoresSent().empty());

    editor->handlePageMessage (juce::JSON::parse (R"({"type": "uiState", "json": "{\"v\":1,\"cur\":\"Mine\"}"})"));
    tick();
    tick();
    EXPECT_TRUE (restoresSent().empty());

    restore (R"({"v":1,"cur":"Saved"})");
    tick();
    tick();
    EXPECT_EQ (restoresSent(), std::vector<juce::String> { R"({"v":1,"cur":"Saved"})" });

    // Hidden, the restore and the host values it flagged are taken and lost.
    views.latest().pageVisible = false;
    restore (R"({"v":1,"cur":"Missed"})");
    tick();
    views.latest().pageVisible = true;
    views.latest().events.clear();
    tick();
    EXPECT_TRUE (restoresSent().empty());
    ASSERT_EQ (frames().size(), 1u);
    EXPECT_FALSE (frames()[0].value.hasProperty ("host"));
}
} // namespace
