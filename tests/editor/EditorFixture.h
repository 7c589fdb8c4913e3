#pragma once

// An editor with fake page views, its watchdog on a clock and an on-screen state the test
// sets, and its ticks run by the test.

#include "FakeWebViewBackend.h"

#include "editor/KolmRackEditor.h"
#include "editor/WebViewFallback.h"
#include "editor/webview/HelperProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace kolm::testing
{

class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unsetenv ("KOLM RACK_FORCE_FALLBACK");
        // The probe finds no helper here: nothing is started by these tests.
        kolm::HelperProcess::setLocationOverrideForTesting (juce::File ("/nonexistent/kolmrack-webview"));
    }

    void TearDown() override
    {
        editor.reset();
        unsetenv ("KOLM RACK_FORCE_FALLBACK");
        kolm::HelperProcess::setLocationOverrideForTesting (std::nullopt);
    }

    KolmRackEditor& makeEditor()
    {
        editor = std::make_unique<KolmRackEditor> (processor, views.factory());
        editor->setWatchdogSourcesForTesting ([this] { return clockMs; }, [this] { return showing; });
        return *editor;
    }

    // One 33 ms tick, `ms` later than the last.
    void tick (juce::uint32 ms = KolmRackEditor::timerPeriodMs)
    {
        clockMs += ms;
        editor->runTimerTickForTesting();
    }

    // Ticks of 33 ms (the last one shorter) until exactly `ms` of clock time have passed.
    void run (juce::uint32 ms)
    {
        for (juce::uint32 left = ms; left > 0;)
        {
            const auto step = juce::jmin (left, (juce::uint32) KolmRackEditor::timerPeriodMs);
            tick (step);
            left -= step;
        }
    }

    juce::String fallbackReason() const
    {
        auto* panel = editor->getFallback();
        return panel != nullptr ? panel->getInfo().reason : juce::String();
    }

    static juce::var message (const juce::String& type)
    {
        auto* m = new juce::DynamicObject();
        m->setProperty ("type", type);
        return juce::var (m);
    }

    KolmRackProcessor processor;
    FakeWebViews views;
    std::unique_ptr<KolmRackEditor> editor;
    juce::uint32 clockMs = 100000;
    bool showing = true;
};

} // namespace kolm::testing
