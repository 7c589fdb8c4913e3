/*
 * Checks what a live editor answers when its page asks for bundled files, the recorded capture or
 * the online library. Each test builds an EditorRig for the processor, editor and page. Most
 * requests go through fetch, which waits for the answer, so an empty result normally means that
 * the editor refused the path. Library tests must set the proxy's endpoints before the first
 * request, which keeps the traffic on a loopback server or a dead local port.
 */
#include "EditorRig.h"
#include "LoopbackHttpServer.h"

#include <WebFiles.h>

#include <gtest/gtest.h>

namespace
{
using Resource = kolm::WebBrowserComponent::Resource;

// The page asks for a path and the test waits for the answer.
std::optional<Resource> fetch (EditorRig& rig, const juce::String& path, int timeoutMs = 5000)
{
    auto& page = rig.page();
    const auto id = page.requestPath (path);
    // Two outcomes return nullopt: an answer with no resource, and no answer in time. Only the
    // second records a failure, so a test that expects a refusal cannot pass on a timeout.
    if (! page.waitForAnswer (id, timeoutMs))
    {
        ADD_FAILURE() << "no answer for " << path;
        return std::nullopt;
    }
    return page.answers[id];
}

std::vector<std::byte> pageBytes()
{
    int size = 0;
    // The embedded resource goes by an identifier with an underscore for the dot. The call also
    // fills in size, which the range below needs.
    const auto* data = reinterpret_cast<const std::byte*> (WebFiles::getNamedResource ("plugin_html", size));
    return { data, data + size };
}

TEST (EditorResources, ThePageIsServedForTheRootAndByItsNameBelowAnyFolder)
{
    EditorRig rig;
    // An empty path and "/" both mean the page. Otherwise only the last part of the path counts,
    // without its query, so even a name below the library's "orvanedl/" gets the page.
    for (const char* path : { "", "/", "plugin.html", "assets/deep/plugin.html?v=3", "orvanedl/plugin.html" })
    {
        const auto answer = fetch (rig, path);
        ASSERT_TRUE (answer.has_value()) << path;
        EXPECT_EQ (answer->mimeType, "text/html") << path;
        EXPECT_EQ (answer->data, pageBytes()) << path;
    }
}

TEST (EditorResources, FilesAreTypedByTheirNameWhereverTheyAreAskedFor)
{
    EditorRig rig;
    const std::pair<const char*, const char*> cases[] = {
        { "assets/plugin-kolmrack-D_22FlRX.js?v=1", "text/javascript" },
        { "plugin-kolmrack-D_22FlRX.js", "text/javascript" },
        { "assets/plugin-kolmrack-Dmspm2gE.css", "text/css" },
        { "assets/SignalsmithStretch-CN6NOA0F.mjs", "application/octet-stream" }, // never run as a module here
        { "assets/kolm-rock-mark-BT_clZyH.png", "image/png" },
        { "assets/ibm-plex-mono-latin-400-normal-DMJ8VG8y.woff2", "font/woff2" },
    };
    for (const auto& [path, type] : cases)
    {
        const auto answer = fetch (rig, path);
        ASSERT_TRUE (answer.has_value()) << path;
        EXPECT_EQ (answer->mimeType, type) << path;
        EXPECT_FALSE (answer->data.empty()) << path;
    }
    // Names are matched with their case: the same file name in lower case is not found.
    EXPECT_FALSE (fetch (rig, "assets/plugin-kolmrack-d_22flrx.js").has_value());
}

TEST (EditorResources, UnknownNamesAnswerNothingAndEveryRequestCounts)
{
    EditorRig rig;
    // The count is taken as a difference, so requests made while the rig was set up do not matter.
    // Refused ones count too, hence 5.
    const int before = rig.editor->getResourcesServed();
    for (const char* path : { "Plugin.html", "plugin_html", "missing.js", "assets/", "orvaneapi/admin" })
        EXPECT_FALSE (fetch (rig, path).has_value()) << path;
    EXPECT_EQ (rig.editor->getResourcesServed(), before + 5);
}

//==============================================================================
void runCapturedBlock (KolmRackProcessor& p, float left, float right, int frames)
{
    // Constant channels make the expected value of any captured frame known without tracking its
    // position.
    juce::AudioBuffer<float> block (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        block.setSample (0, i, left);
        block.setSample (1, i, right);
    }
    runBlock (p, block);
}

int16_t sampleAt (const Resource& wav, int frame, int channel)
{
    // A 44-byte header comes first, then 4 bytes a frame: two 16-bit channels, low byte first.
    // Frame 99, channel 0 is at 44 + 396 = 440.
    const auto at = (size_t) (44 + frame * 4 + channel * 2);
    return (int16_t) ((uint16_t) wav.data[at] | ((uint16_t) wav.data[at + 1] << 8));
}

TEST (EditorResources, CaptureIsServedOnlyWhenStoppedAndNotEmpty)
{
    EditorRig rig;
    auto& p = *rig.processor;
    p.prepareToPlay (44100.0, 64);

    EXPECT_FALSE (fetch (rig, "capture.wav").has_value()); // nothing captured yet

    rig.send (R"({"type": "captureStart"})");
    runCapturedBlock (p, 1.0f, -1.0f, 64);
    // 0.99999 * 32767 is about 32766.67 and must be stored as 32766, so the conversion drops the
    // fraction. The 36 frames bring the capture to 100.
    runCapturedBlock (p, 0.99999f, 0.0f, 36);
    EXPECT_FALSE (fetch (rig, "capture.wav").has_value()); // still running

    rig.send (R"({"type": "captureStop"})");
    const auto wav = fetch (rig, "/capture.wav?t=1");
    ASSERT_TRUE (wav.has_value());
    EXPECT_EQ (wav->mimeType, "audio/wav");
    ASSERT_EQ (wav->data.size(), 44u + 100u * 4u);
    EXPECT_EQ (sampleAt (*wav, 0, 0), 32767);
    EXPECT_EQ (sampleAt (*wav, 0, 1), -32767);
    EXPECT_EQ (sampleAt (*wav, 99, 0), 32766);
    EXPECT_EQ (sampleAt (*wav, 99, 1), 0);
    // Bytes 24 and 25 are the low half of the header's sample rate, enough for 44100, which fits
    // in 16 bits.
    EXPECT_EQ ((int) wav->data[24] | ((int) wav->data[25] << 8), 44100);
}

//==============================================================================
TEST (EditorResources, LibraryPathsGoThroughTheProxyAndAnswerLater)
{
    LoopbackHttpServer server ([] (const juce::String&)
    {
        LoopbackHttpServer::Reply reply;
        reply.body = R"({"releases":[{"slug":"a"}]})";
        return reply;
    });
    EditorRig rig;
    rig.editor->getLibraryProxy().setEndpoints ({ server.address() + "api/", server.address() + "download/versions.json" });

    const auto id = rig.page().requestPath ("orvaneapi/releases");
    EXPECT_FALSE (rig.page().hasAnswer (id)); // the editor did not wait for the network
    ASSERT_TRUE (rig.page().waitForAnswer (id, 5000));
    const auto& answer = rig.page().answers[id];
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (answer->mimeType, "application/json");
    EXPECT_EQ (answer->data.size(), std::string (R"({"releases":[{"slug":"a"}]})").size());
    // The request for "releases" reaches the server below the endpoint's "api/", with a limit that
    // the proxy adds itself.
    EXPECT_EQ (server.targets(), std::vector<juce::String> { "/api/releases?limit=200" });

    EXPECT_FALSE (fetch (rig, "orvaneapi/releases/../../etc/passwd").has_value());
    // Still one request: the path with ".." was turned down before anything went over the network.
    EXPECT_EQ (server.targets().size(), 1u);
}

TEST (EditorResources, AnUnreachableLibraryFailsQuicklyAndTheEditorGoesOn)
{
    EditorRig rig;
    // Nothing listens on this port, so the connection fails at once. The 2 second bound is well
    // inside fetch's own 5 seconds, so a slow failure is told apart from a missing answer.
    const auto dead = "http://127.0.0.1:" + juce::String (LoopbackHttpServer::deadPort()) + "/";
    rig.editor->getLibraryProxy().setEndpoints ({ dead, dead + "download/versions.json" });

    const double start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (fetch (rig, "orvanedl/versions.json").has_value());
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
    EXPECT_TRUE (fetch (rig, "plugin.html").has_value());
}

TEST (EditorResources, AReadStillRunningWhenTheEditorCloses)
{
    LoopbackHttpServer server ([] (const juce::String&)
    {
        LoopbackHttpServer::Reply reply;
        reply.hang = true;
        return reply;
    });
    EditorRig rig;
    rig.editor->getLibraryProxy().setEndpoints ({ server.address(), server.address() + "download/versions.json" });
    // The page is read again after the editor is gone, so the rig, not the editor, must keep it
    // alive.
    auto& page = rig.page();
    const auto id = page.requestPath ("orvaneapi/search?q=kick");
    // Waits until the server has seen the request, so that the read is really under way when the
    // editor closes.
    pumpMessagesUntil ([&] { return ! server.targets().empty(); }, 2000.0);

    const double start = juce::Time::getMillisecondCounterHiRes();
    // Closing must abandon the hanging read instead of waiting for a reply that never comes.
    rig.editor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
    // Gives a late answer the chance to be delivered; none may reach the page after the editor has
    // closed.
    pumpMessagesFor (100.0);
    EXPECT_FALSE (page.hasAnswer (id));
}
} // namespace
