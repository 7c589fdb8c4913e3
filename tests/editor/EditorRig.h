#pragma once

#include "FakeWebViewBackend.h"
#include "processor/ProcessorFixture.h"

#include "editor/KolmRackEditor.h"

#include <memory>

// A processor and its editor on a fake page view: what a test of the page protocol
// needs. The processor outlives the editor, as in a host.
struct EditorRig
{
    EditorRig() : processor (std::make_unique<KolmRackProcessor>()) { openEditor(); }

    void openEditor() { editor = std::make_unique<KolmRackEditor> (*processor, views.factory()); }

    kolm::testing::FakeWebView& page() { return views.latest(); }

    // The message as the page writes it: JSON text.
    void send (const char* json) { editor->handlePageMessage (juce::JSON::parse (juce::String::fromUTF8 (json))); }

    std::vector<juce::String> eventNames()
    {
        std::vector<juce::String> names;
        for (const auto& e : page().events)
            names.push_back (e.eventId);
        return names;
    }

    kolm::testing::FakeWebViews views;
    std::unique_ptr<KolmRackProcessor> processor;
    std::unique_ptr<KolmRackEditor> editor;
};
