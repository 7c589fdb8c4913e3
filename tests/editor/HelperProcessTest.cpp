// The helper side of the web view without a display: the real helper started, its socket
// protocol, and every way it can fail reaching the view once, as a reason.

#include "editor/webview/FrameChannel.h"
#include "editor/webview/HelperBackend.h"
#include "editor/webview/HelperProcess.h"
#include "editor/webview/WebViewProbe.h"
#include "editor/webview/helper/WebViewProtocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using kolm::FrameChannel;
using kolm::FrameReader;
using kolm::FrameWriter;
using kolm::WebBrowserComponent;

// Waits by running the message loop in slices of 5 ms instead of sleeping, so that work delivered
// on this thread can happen meanwhile. The condition is tested first, so one that already holds
// returns at once; false means the time ran out.
bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

struct RecordingListener : FrameChannel::Listener
{
    void frameReceived (uint8_t type, FrameReader& fields) override
    {
        types.push_back (type);
        // Only the first text of a frame is read, which is all the page events sent here carry.
        texts.add (fields.text());
        // Once a frame could not be read, ok stays false whatever follows.
        ok = ok && fields.ok();
    }
    void channelClosed (const juce::String& why) override { closed.add (why); }

    std::vector<uint8_t> types;
    juce::StringArray texts, closed;
    bool ok = true;
};

// A connected stream pair: fds[0] goes to the channel under test and fds[1] plays the helper. Only
// the helper's end is closed here.
struct SocketPair
{
    // A stream keeps no message boundaries, so the channel has to find the frames itself.
    // SOCK_CLOEXEC keeps both ends out of programs started later.
    SocketPair() { socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds); }
    ~SocketPair() { if (fds[1] >= 0) ::close (fds[1]); }
    // The -1 keeps the destructor from closing the same descriptor number a second time.
    void closePeer() { ::close (fds[1]); fds[1] = -1; }
    int fds[2] { -1, -1 };
};

TEST (FrameChannel, ALargeSendNeverBlocksAndArrivesWhole)
{
    SocketPair pair;
    RecordingListener listener;
    FrameChannel channel (pair.fds[0], listener);

    // 24 MiB is far more than a socket buffer holds, so most of it has to wait in the channel.
    const std::string big (24 * 1024 * 1024, 'x'); // a long loop's worth of base64
    channel.send (FrameWriter (kolmToHelperEmitEvent).text ("gjRestore").text (big).finish());
    channel.send (FrameWriter (kolmToHelperQuit).finish());
    EXPECT_GT (channel.queuedBytes(), 0u) << "the peer reads nothing yet: the rest waits in the queue";

    juce::MemoryBlock received;
    std::atomic<bool> done { false };
    // The peer reads on its own thread because this one has to run the message loop while the
    // channel sends the rest.
    std::thread reader ([&]
    {
        char chunk[65536];
        // First frame: length 4, type 1, then each text with a 4-byte size, 4 + 9 for "gjRestore"
        // and 4 + 25165824 for the big one. The quit frame adds 4 + 1, which makes 25165851 bytes.
        const size_t expected = 4 + 1 + 4 + 9 + 4 + big.size() + 4 + 1;
        while (received.getSize() < expected)
        {
            const auto got = ::recv (pair.fds[1], chunk, sizeof chunk, 0);
            // A closed or failed socket also ends the loop. done is still set, and the size checks
            // below then report the shortfall.
            if (got <= 0)
                break;
            received.append (chunk, (size_t) got);
        }
        done = true;
    });
    EXPECT_TRUE (waitUntil ([&] { return done.load(); }));
    reader.join();

    const auto* p = static_cast<const uint8_t*> (received.getData());
    ASSERT_GE (received.getSize(), 5u);
    // The length is little-endian and counts the type byte and the fields but not itself: 1 + 4 +
    // 9 + 4 + 25165824 = 25165842. With its own 4 bytes and the 5 of the quit frame that gives the
    // total again.
    const auto length = (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24;
    ASSERT_EQ (received.getSize(), 4 + (size_t) length + 5);
    // The fields start after the length and the type, and the type byte is taken off their size.
    FrameReader fields (p + 5, length - 1);
    EXPECT_EQ (p[4], kolmToHelperEmitEvent);
    EXPECT_EQ (fields.text(), "gjRestore");
    EXPECT_EQ (fields.text().length(), (int) big.size());
    // The second frame starts at 4 + length, and its type follows its own 4 length bytes.
    EXPECT_EQ (p[4 + length + 4], kolmToHelperQuit);
    EXPECT_EQ (channel.queuedBytes(), 0u);
}

TEST (FrameChannel, FramesArriveWholeAndInOrderHoweverTheyAreSplit)
{
    SocketPair pair;
    RecordingListener listener;
    FrameChannel channel (pair.fds[0], listener);

    juce::MemoryBlock stream;
    for (int i = 0; i < 50; ++i)
        stream.append (FrameWriter (kolmFromHelperPageEvent).text ("event " + juce::String (i)).finish().getData(),
                       FrameWriter (kolmFromHelperPageEvent).text ("event " + juce::String (i)).finish().getSize());
    std::thread writer ([&]
    {
        const auto* p = static_cast<const char*> (stream.getData());
        // Three bytes at a time split even the 4-byte length between sends. MSG_NOSIGNAL turns a
        // closed peer into an error return instead of a SIGPIPE that would end the test program.
        for (size_t i = 0; i < stream.getSize(); i += 3)
        {
            ::send (pair.fds[1], p + i, juce::jmin ((size_t) 3, stream.getSize() - i), MSG_NOSIGNAL);
            // i grows by 3, so this pauses at every hundredth send and lets the reader meet
            // unfinished frames.
            if (i % 300 == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });
    // The result is kept and asserted only after the join: returning while the thread is still
    // joinable would call std::terminate.
    const bool all = waitUntil ([&] { return listener.types.size() == 50; });
    writer.join();
    ASSERT_TRUE (all);
    EXPECT_TRUE (listener.ok);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (listener.texts[i], "event " + juce::String (i));
    EXPECT_TRUE (listener.closed.isEmpty());

    pair.closePeer();
    ASSERT_TRUE (waitUntil ([&] { return ! listener.closed.isEmpty(); }));
    EXPECT_EQ (listener.closed, juce::StringArray ("the web view helper ended"));
    EXPECT_FALSE (channel.isOpen());
    channel.send (FrameWriter (kolmToHelperQuit).finish()); // sending to a closed channel does nothing
}

TEST (FrameChannel, AMalformedFrameClosesTheChannel)
{
    SocketPair pair;
    RecordingListener listener;
    FrameChannel channel (pair.fds[0], listener);
    // The length counts the type byte, so the smallest valid one is 1. The zero has to be refused
    // without any frame reaching the listener.
    const uint8_t zeroLength[] = { 0, 0, 0, 0, 1 };
    ::send (pair.fds[1], zeroLength, sizeof zeroLength, MSG_NOSIGNAL);
    ASSERT_TRUE (waitUntil ([&] { return ! listener.closed.isEmpty(); }));
    EXPECT_EQ (listener.closed, juce::StringArray ("the web view helper sent a malformed message"));
    EXPECT_TRUE (listener.types.empty());
}

//==============================================================================
struct RecordingClient : WebBrowserComponent::Backend::Client
{
    void backendRequestedResource (int64_t, const juce::String&) override {}
    void backendEmittedEvent (const juce::String&, const juce::var&) override {}
    bool backendWantsToNavigate (const juce::String&) override { return true; }
    void backendLoadFailed (const juce::String& e) override { failures.add (e); }
    void backendEnded (const juce::String& reason) override { ended.add (reason); }
    // Lists rather than flags, so that a reason reported twice shows up as two entries.
    juce::StringArray failures, ended;
};

// No display for the helpers started here, whatever the test's environment has.
class WithoutDisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Copied before unsetenv, since the pointer from getenv refers to the environment itself.
        if (const auto* d = std::getenv ("DISPLAY"))
            savedDisplay = d;
        unsetenv ("DISPLAY");
    }
    void TearDown() override
    {
        if (savedDisplay.isNotEmpty())
            setenv ("DISPLAY", savedDisplay.toRawUTF8(), 1);
    }

    static bool noHelperLeft()
    {
        // With WNOHANG the call does not block, and it fails with ECHILD once this process has no
        // child at all, neither running nor ended and uncollected.
        return waitUntil ([] { return waitpid (-1, nullptr, WNOHANG) <= 0 && errno == ECHILD; }, 5000);
    }

    juce::String savedDisplay;
};

TEST_F (WithoutDisplay, TheHelperStartsReportsItsEngineAndEndsWithTheDisplayAsTheReason)
{
    RecordingClient client;
    {
        kolm::HelperBackend backend (juce::File (KOLM_PRODUCT_HELPER));
        backend.start (client, {});
        EXPECT_EQ (backend.getStatus().helperState, "starting");
        ASSERT_TRUE (waitUntil ([&] { return ! client.ended.isEmpty(); }));
        // The loop runs on for 50 ms after the first report, so that a second one would be caught
        // by the comparison.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (client.ended, juce::StringArray ("the web view helper could not open the display (cannot open display (none set))"));
        EXPECT_TRUE (client.failures.isEmpty());

        const auto status = backend.getStatus();
        EXPECT_EQ (status.helperState, "could not open the display");
        // The engine version is known although the display could not be opened.
        EXPECT_TRUE (status.engineVersion.matchesWildcard ("2.*.*", false)) << status.engineVersion;
    }
    EXPECT_EQ (kolm::HelperBackend::installedEngineVersion().upToFirstOccurrenceOf (".", false, false), "2");
}

TEST_F (WithoutDisplay, EveryOtherFailureEndsTheViewOnceWithItsReason)
{
    struct Case
    {
        const char* executable;
        const char* reasonStart;
        const char* state;
    };
    // A file that does not exist, a program that starts and exits at once, and a file that is
    // there but is no program. The last reason is compared up to the parenthesis, and the detail
    // after it is left open.
    const Case cases[] = {
        { "/nonexistent/kolmrack-webview", "the web view helper was not found (/nonexistent/kolmrack-webview)", "not found" },
        { "/bin/false", "the web view helper ended before it showed the page", "ended before it showed the page" },
        { "/etc/hostname", "the web view helper could not be started (", "could not be started (" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.executable);
        RecordingClient client;
        kolm::HelperBackend backend ((juce::File (c.executable)));
        backend.start (client, {});
        EXPECT_TRUE (client.ended.isEmpty()) << "reported during start, before the view could listen";
        ASSERT_TRUE (waitUntil ([&] { return ! client.ended.isEmpty(); }));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        ASSERT_EQ (client.ended.size(), 1);
        EXPECT_TRUE (client.ended[0].startsWith (c.reasonStart)) << client.ended[0];
        EXPECT_TRUE (backend.getStatus().helperState.startsWith (c.state)) << backend.getStatus().helperState;
    }
    EXPECT_TRUE (noHelperLeft());
}

TEST_F (WithoutDisplay, TheProbeSaysHowFarTheHelperGot)
{
    // createTempFile only picks an unused name; the directory is made by the next call.
    const auto profile = juce::File::createTempFile ("probe");
    profile.createDirectory();
    // Declared before both probes, because their callbacks write to it and it has to outlive them.
    kolm::WebViewProbe::Findings last;
    int changes = 0;
    {
        kolm::WebViewProbe probe (juce::File (KOLM_PRODUCT_HELPER), profile, [&] (const kolm::WebViewProbe::Findings& f)
        {
            last = f;
            ++changes;
        });
        EXPECT_EQ (last.helper, "waiting");
        // The view is the last finding to settle, so once it leaves "waiting" the helper and the
        // display can be checked too.
        ASSERT_TRUE (waitUntil ([&] { return last.view != "waiting"; }));
        EXPECT_TRUE (last.helper.matchesWildcard ("ok (2.*)", false)) << last.helper;
        EXPECT_EQ (last.display, "failed (cannot open display (none set))");
        EXPECT_EQ (last.view, "not tried");
    }
    EXPECT_GE (changes, 3);

    // There is no wait after this one: a missing file has to be reported before the constructor
    // returns. Until then last still holds the first probe's findings.
    kolm::WebViewProbe missing (juce::File ("/nonexistent/kolmrack-webview"), profile, [&] (const kolm::WebViewProbe::Findings& f) { last = f; });
    EXPECT_EQ (last.helper, "not found");
    EXPECT_EQ (last.display, "not run");
    profile.deleteRecursively();
    EXPECT_TRUE (noHelperLeft());
}
} // namespace
