#include "KolmRackEditor.h"
#include "PageResources.h"

#include <new>

namespace
{
constexpr const char* captureFileName = "capture.wav";
constexpr const char* captureMimeType = "audio/wav";

// The capture as a WAV file; nothing while it runs or before anything was captured.
std::optional<kolm::Resource> captureResource (KolmRackProcessor& processor)
{
    std::vector<float> left, right;
    double rate = 0.0;
    if (! processor.takeCapturedAudio (left, right, rate))
        return std::nullopt;
    auto wav = kolm::makeCaptureWav (left, right, rate);
    if (wav.empty())
        return std::nullopt;
    return kolm::Resource { std::move (wav), captureMimeType };
}
} // namespace

// Every request under the provider's root: the capture, the library (answered later,
// after a read on a worker thread) or an embedded file. Each call counts, whatever its
// answer.
void KolmRackEditor::serveResource (const juce::String& request, kolm::WebBrowserComponent::ResourceReply reply)
{
    ++resourcesServed;
    const auto [path, query] = kolm::parseResourceRequest (request);

    if (kolm::isLibraryPath (path))
    {
        libraryProxy.serve (path, query, std::move (reply));
        return;
    }

    std::optional<kolm::Resource> answer;
    try
    {
        answer = path == captureFileName ? captureResource (rackProcessor)
                                         : kolm::findEmbeddedFile (kolm::lastPathSegment (path));
    }
    catch (const std::bad_alloc&)
    {
        answer.reset(); // too large for this machine's memory right now: no resource
    }
    reply (std::move (answer));
}
