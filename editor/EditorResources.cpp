#include "KolmRackEditor.h"

// Serves the page's files to the web view.
void KolmRackEditor::serveResource (const juce::String&, kolm::WebBrowserComponent::ResourceReply reply)
{
    ++resourcesServed;
    reply (std::nullopt);
}
