/*
 * Follows a library request from the page to the service and back. The first tests check, as plain
 * text, how a page path and query become a service address or are refused. The later ones run a
 * LibraryProxy against a loopback HTTP server: serve starts a read, the message loop is pumped
 * until the completion has run, and the test compares the resource, the time and the targets the
 * server saw. An empty resource stands for every kind of failure, from a refused path to a body
 * that is too large or too slow.
 */
#include "LoopbackHttpServer.h"
#include "processor/ProcessorFixture.h"

#include "editor/LibraryProxy.h"

#include <gtest/gtest.h>

namespace
{
using kolm::LibraryProxy;
using Reply = LoopbackHttpServer::Reply;

// The mapping tests only compare these as text; no connection is made to them.
const kolm::LibraryEndpoints testEndpoints { "https://api.test/v1/", "https://dl.test/download/versions.json" };

TEST (LibraryRequest, OnlyThePathsThePageUsesMapToTheService)
{
    struct Case
    {
        const char* path;
        const char* query;
        const char* address; // nullptr: refused
        const char* mimeType;
    };
    // An empty query on the release list becomes limit=200, while a given one such as limit=5 is
    // used as it is. The version list drops its query. Names under releases may hold letters,
    // digits, hyphens and underscores; a dot or a percent sign is refused, so neither ".." nor
    // "%2e%2e" gets through. Case, doubled slashes and trailing slashes matter as well.
    const Case cases[] = {
        { "orvaneapi/releases", "", "https://api.test/v1/releases?limit=200", "application/json" },
        { "orvaneapi/releases", "limit=5", "https://api.test/v1/releases?limit=5", "application/json" },
        { "orvaneapi/releases/neon-Drift_2", "", "https://api.test/v1/releases/neon-Drift_2", "application/json" },
        { "orvaneapi/search", "tag=loop&shuffle=1&limit=12", "https://api.test/v1/search?tag=loop&shuffle=1&limit=12",
          "application/json" },
        { "orvaneapi/search", "q=kick%20drum&slugs=a,b", "https://api.test/v1/search?q=kick%20drum&slugs=a,b",
          "application/json" },
        { "orvaneapi/assets/4711/preview-audio", "", "https://api.test/v1/assets/4711/preview-audio", "audio/mpeg" },
        { "orvaneapi/assets/ab-9/preview-audio", "t=1", "https://api.test/v1/assets/ab-9/preview-audio?t=1", "audio/mpeg" },
        { "orvanedl/versions.json", "", "https://dl.test/download/versions.json", "application/json" },
        { "orvanedl/versions.json", "x=1", "https://dl.test/download/versions.json", "application/json" },
        { "orvaneapi/", "", nullptr, nullptr },
        { "orvaneapi/releases/", "", nullptr, nullptr },
        { "orvaneapi//releases", "", nullptr, nullptr },
        { "orvaneapi/releases/a/b", "", nullptr, nullptr },
        { "orvaneapi/releases/a.b", "", nullptr, nullptr },
        { "orvaneapi/releases/..", "", nullptr, nullptr },
        { "orvaneapi/../admin", "", nullptr, nullptr },
        { "orvaneapi/releases/%2e%2e", "", nullptr, nullptr },
        { "orvaneapi/releases/a b", "", nullptr, nullptr },
        { "orvaneapi/Releases", "", nullptr, nullptr },
        { "orvaneapi/search/more", "", nullptr, nullptr },
        { "orvaneapi/assets/4711", "", nullptr, nullptr },
        { "orvaneapi/assets/4711/download", "", nullptr, nullptr },
        { "orvaneapi/assets/4711/preview-audio/x", "", nullptr, nullptr },
        { "orvaneapi/users", "", nullptr, nullptr },
        { "orvanedl/other.json", "", nullptr, nullptr },
        { "plugin.html", "", nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        const auto request = kolm::libraryRequestFor (c.path, c.query, testEndpoints);
        if (c.address == nullptr)
        {
            // A refused path gives no request at all, so there is no address or type to compare.
            EXPECT_FALSE (request.has_value()) << c.path;
            continue;
        }
        ASSERT_TRUE (request.has_value()) << c.path;
        EXPECT_EQ (request->address, c.address) << c.path;
        EXPECT_EQ (request->mimeType, c.mimeType) << c.path;
    }
}

TEST (LibraryRequest, AQueryCanOnlyEverBeTheQuery)
{
    // Characters that could end the query are escaped: CR LF would start a new header line and
    // becomes %0D%0A, and # would start a fragment and becomes %23. Escapes already present stay
    // as they are, so %C3 does not turn into %25C3.
    const std::pair<const char*, const char*> cases[] = {
        { "q=a b", "q=a%20b" },
        { "q=x\r\nHost: evil", "q=x%0D%0AHost:%20evil" },
        { "q=a#b", "q=a%23b" },
        { "q=<b>\"'`{|}\\^", "q=%3Cb%3E%22'%60%7B%7C%7D%5C%5E" },
        { "q=\xc3\xa9", "q=%C3%A9" },
        { "q=%C3%A9&a=b:c@d/e?f", "q=%C3%A9&a=b:c@d/e?f" },
    };
    for (const auto& [query, sent] : cases)
    {
        // fromUTF8 keeps the two bytes c3 a9 together as one character, which then has to come out
        // as %C3%A9.
        const auto request = kolm::libraryRequestFor ("orvaneapi/search", juce::String::fromUTF8 (query), testEndpoints);
        ASSERT_TRUE (request.has_value());
        EXPECT_EQ (request->address, juce::String ("https://api.test/v1/search?") + sent) << query;
    }
}

TEST (LibraryRequest, LibraryPathsAreTheApiTreeAndTheVersionList)
{
    // This check is wider than the mapping: anything below orvaneapi/ counts as a library path,
    // even names for which no request is made.
    EXPECT_TRUE (kolm::isLibraryPath ("orvaneapi/anything/at/all"));
    EXPECT_TRUE (kolm::isLibraryPath ("orvanedl/versions.json"));
    EXPECT_FALSE (kolm::isLibraryPath ("orvanedl/plugin.html"));
    // The tree's name has to stand at the start of the path, not somewhere inside it.
    EXPECT_FALSE (kolm::isLibraryPath ("assets/orvaneapi/x"));
    EXPECT_FALSE (kolm::isLibraryPath ("capture.wav"));
}

TEST (LibraryEndpoints, DefaultsAreTheServiceAddressesInTheirForm)
{
    const auto endpoints = kolm::defaultLibraryEndpoints();
    EXPECT_TRUE (endpoints.apiBase.startsWith ("https://"));
    EXPECT_TRUE (endpoints.apiBase.endsWith ("/"));
    EXPECT_TRUE (endpoints.versionListAddress.startsWith ("https://"));
    EXPECT_TRUE (endpoints.versionListAddress.endsWith ("/download/versions.json"));
}

//==============================================================================
// One read through a proxy, with what it answered and when.
struct ProxyRead
{
    // Kept apart from resource, because an answer without a resource and no answer at all are
    // different results.
    bool answered = false;
    std::optional<LibraryProxy::Resource> resource;
    double answeredAtMs = 0.0;

    // The callback holds a pointer to this object, which therefore has to stay in place until the
    // answer has come or the proxy is gone.
    LibraryProxy::Completion completion()
    {
        return [this] (std::optional<LibraryProxy::Resource> r)
        {
            answered = true;
            resource = std::move (r);
            answeredAtMs = juce::Time::getMillisecondCounterHiRes();
        };
    }
};

struct ProxyRig
{
    explicit ProxyRig (LoopbackHttpServer::Handler handler) : server (std::move (handler))
    {
        // Both addresses lead to the local server and keep the v1/ and download/ parts, so the
        // recorded targets show the whole path.
        proxy->setEndpoints ({ server.address() + "v1/", server.address() + "download/versions.json" });
    }

    ProxyRead serveAndWait (const juce::String& path, const juce::String& query = {}, double timeoutMs = 5000.0)
    {
        ProxyRead read;
        proxy->serve (path, query, read.completion());
        // The result of the wait is not checked here; callers look at answered or resource.
        pumpMessagesUntil ([&] { return read.answered; }, timeoutMs);
        return read;
    }

    // Declared before the proxy and so destroyed after it: a read still running keeps its server
    // until the proxy is gone.
    LoopbackHttpServer server;
    // Held by pointer so that a test can destroy the proxy early while the server lives on.
    std::unique_ptr<LibraryProxy> proxy = std::make_unique<LibraryProxy>();
};

// Includes the zero byte and bytes that are not valid UTF-8, so a body that passes through a text
// conversion on the way would come out changed.
std::string allByteValues()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back ((char) i);
    return bytes;
}

std::vector<std::byte> bytesOf (const std::string& text)
{
    const auto* first = reinterpret_cast<const std::byte*> (text.data());
    // The length comes from size(), so a zero byte inside the text does not cut it short.
    return { first, first + text.size() };
}

TEST (LibraryProxy, ServesTheServiceBodyUnchangedWithTheRequestAsThePageMadeIt)
{
    ProxyRig rig ([] (const juce::String& target)
    {
        Reply reply;
        if (target.contains ("preview-audio"))
            reply.body = allByteValues();
        else if (target.startsWith ("/download/"))
            reply.body = R"({"kolmrack":"1.0.1"})";
        else
            reply.body = R"({"releases":[]})";
        return reply;
    });

    const auto releases = rig.serveAndWait ("orvaneapi/releases");
    ASSERT_TRUE (releases.resource.has_value());
    EXPECT_EQ (releases.resource->data, bytesOf (R"({"releases":[]})"));
    EXPECT_EQ (releases.resource->mimeType, "application/json");

    const auto preview = rig.serveAndWait ("orvaneapi/assets/77/preview-audio");
    ASSERT_TRUE (preview.resource.has_value());
    EXPECT_EQ (preview.resource->data, bytesOf (allByteValues()));
    EXPECT_EQ (preview.resource->mimeType, "audio/mpeg");

    const auto search = rig.serveAndWait ("orvaneapi/search", "tag=loop&limit=12");
    ASSERT_TRUE (search.resource.has_value());

    const auto versions = rig.serveAndWait ("orvanedl/versions.json", "ignored=1");
    ASSERT_TRUE (versions.resource.has_value());
    EXPECT_EQ (versions.resource->data, bytesOf (R"({"kolmrack":"1.0.1"})"));

    // The targets in the order of the reads: the first has gained the default limit, and the last
    // has lost its ignored=1.
    const std::vector<juce::String> expected { "/v1/releases?limit=200", "/v1/assets/77/preview-audio",
                                               "/v1/search?tag=loop&limit=12", "/download/versions.json" };
    EXPECT_EQ (rig.server.targets(), expected);
}

TEST (LibraryProxy, AnErrorPageIsPassedThroughForThePageToRead)
{
    ProxyRig rig ([] (const juce::String&)
    {
        Reply reply;
        reply.status = 404;
        reply.body = R"({"error":"no such release"})";
        return reply;
    });
    const auto read = rig.serveAndWait ("orvaneapi/releases/gone");
    // A 404 still counts as an answer with a resource, unlike a failed connection, because the
    // page reads the error from the body.
    ASSERT_TRUE (read.resource.has_value());
    EXPECT_EQ (read.resource->data, bytesOf (R"({"error":"no such release"})"));
}

TEST (LibraryProxy, ARefusedPathAnswersNothingAtOnceAndReachesNoServer)
{
    ProxyRig rig ([] (const juce::String&) { return Reply {}; });
    ProxyRead read;
    rig.proxy->serve ("orvaneapi/admin/users", {}, read.completion());
    // Nothing has pumped messages yet, so the completion must have run inside serve itself.
    EXPECT_TRUE (read.answered);
    EXPECT_FALSE (read.resource.has_value());
    // Gives a request sent by mistake the time to arrive before the targets are checked.
    pumpMessagesFor (50.0);
    EXPECT_TRUE (rig.server.targets().empty());
}

TEST (LibraryProxy, AnUnreachableServiceFailsQuickly)
{
    LibraryProxy proxy;
    const auto dead = "http://127.0.0.1:" + juce::String (LoopbackHttpServer::deadPort()) + "/";
    proxy.setEndpoints ({ dead, dead + "download/versions.json" });

    for (const char* path : { "orvaneapi/releases", "orvanedl/versions.json" })
    {
        ProxyRead read;
        const double start = juce::Time::getMillisecondCounterHiRes();
        proxy.serve (path, {}, read.completion());
        ASSERT_TRUE (pumpMessagesUntil ([&] { return read.answered; }, 5000.0)) << path;
        EXPECT_FALSE (read.resource.has_value()) << path;
        // 2000 ms is well below the default limits of 8000 for connecting and 15000 in total, so
        // it is the failure itself that ended the read.
        EXPECT_LT (read.answeredAtMs - start, 2000.0) << path;
    }
    // Failed reads must not stay behind in the count of running ones.
    EXPECT_EQ (proxy.getNumRunning(), 0);
}

TEST (LibraryProxy, TheMessageThreadRunsOnWhileAReadWaits)
{
    ProxyRig rig ([] (const juce::String&)
    {
        Reply reply;
        reply.delayMs = 300;
        reply.body = "{}";
        return reply;
    });

    ProxyRead read;
    const double start = juce::Time::getMillisecondCounterHiRes();
    rig.proxy->serve ("orvaneapi/search", "q=x", read.completion());
    // serve has to return long before the server's 300 ms delay is over, which shows that it does
    // not wait for the reply.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 100.0);
    EXPECT_FALSE (read.answered);

    double otherWorkAtMs = 0.0;
    // Posted while the read is still waiting. It has to run before the answer, which proves that
    // the message loop was not held up.
    juce::MessageManager::callAsync ([&] { otherWorkAtMs = juce::Time::getMillisecondCounterHiRes(); });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return read.answered; }));
    ASSERT_TRUE (read.resource.has_value());
    EXPECT_GT (otherWorkAtMs, 0.0);
    EXPECT_LT (otherWorkAtMs, read.answeredAtMs);
}

TEST (LibraryProxy, ABodyAboveTheCapAnswersNothing)
{
    ProxyRig rig ([] (const juce::String& target)
    {
        Reply reply;
        const bool over = target.contains ("over");
        // One byte apart on purpose: 1000 is exactly the cap and still passes, 1001 is refused.
        reply.body = std::string (over ? 1001 : 1000, 'x');
        // Without a declared length the proxy cannot refuse the body in advance and has to count
        // the bytes as they arrive.
        reply.sendLength = ! target.contains ("unsized");
        return reply;
    });
    LibraryProxy::Limits limits;
    limits.maxBodyBytes = 1000;
    rig.proxy->setLimits (limits);

    EXPECT_EQ (rig.serveAndWait ("orvaneapi/releases/at-cap").resource->data.size(), 1000u);
    EXPECT_EQ (rig.serveAndWait ("orvaneapi/releases/at-cap-unsized").resource->data.size(), 1000u);

    for (const char* path : { "orvaneapi/releases/over", "orvaneapi/releases/over-unsized" })
    {
        const auto read = rig.serveAndWait (path);
        EXPECT_TRUE (read.answered) << path;
        EXPECT_FALSE (read.resource.has_value()) << path;
    }
    // The limit set above belongs to that one proxy; the default stays at 32 MiB, which is
    // 33554432 bytes.
    EXPECT_EQ (LibraryProxy::maxBodyBytes, 32u * 1024u * 1024u);
}

TEST (LibraryProxy, AReadThatOutlastsTheTotalTimeAnswersNothing)
{
    ProxyRig rig ([] (const juce::String& target)
    {
        Reply reply;
        // The silent case never answers. The slow one keeps sending a little, so a time-out that
        // starts again with each byte would not stop it; only a limit on the whole read does.
        reply.hang = target.contains ("silent");
        reply.trickleMs = 20;
        reply.body = std::string (500, 'x'); // ten seconds at this pace
        return reply;
    });
    LibraryProxy::Limits limits;
    limits.totalTimeMs = 300;
    rig.proxy->setLimits (limits);

    for (const char* path : { "orvaneapi/releases/silent", "orvaneapi/releases/slow" })
    {
        const double start = juce::Time::getMillisecondCounterHiRes();
        const auto read = rig.serveAndWait (path);
        ASSERT_TRUE (read.answered) << path;
        EXPECT_FALSE (read.resource.has_value()) << path;
        EXPECT_GE (read.answeredAtMs - start, 290.0) << path; // the cap counts whole milliseconds
        EXPECT_LT (read.answeredAtMs - start, 2000.0) << path; // far before the body or the connection time-out
    }
    EXPECT_EQ (LibraryProxy::totalTimeMs, 15000);
    EXPECT_EQ (LibraryProxy::connectTimeoutMs, 8000);
}

TEST (LibraryProxy, AnAnswerAfterTheProxyIsGoneDoesNothing)
{
    ProxyRig rig ([] (const juce::String&)
    {
        Reply reply;
        reply.hang = true;
        return reply;
    });
    ProxyRead read;
    rig.proxy->serve ("orvaneapi/releases", {}, read.completion());
    // Waits until the request has reached the server, so that the proxy is destroyed in the middle
    // of a read and not before it began.
    pumpMessagesUntil ([&] { return ! rig.server.targets().empty(); }, 2000.0);

    const double start = juce::Time::getMillisecondCounterHiRes();
    rig.proxy.reset();
    // Destroying the proxy must cut the read short instead of waiting out its 15000 ms.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
    // A completion still queued at this point would run now and set answered.
    pumpMessagesFor (100.0);
    EXPECT_FALSE (read.answered);
}
} // namespace
