#pragma once

#include "webview/WebBrowserComponent.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kolm
{
// The sample-library service's two addresses (defaults: the product's settings).
struct LibraryEndpoints
{
    juce::String apiBase;            // ends in "/"
    juce::String versionListAddress; // the version list on the download host
};

LibraryEndpoints defaultLibraryEndpoints();

// One read from the service: where, and the content type the page receives it as.
struct LibraryRequest
{
    juce::String address;
    juce::String mimeType;
};

inline constexpr const char* libraryApiPrefix = "orvaneapi/";
inline constexpr const char* libraryVersionListPath = "orvanedl/versions.json";

// Whether a request path belongs to the library (answered by the proxy, never by the
// embedded files): anything under "orvaneapi/", and the version list.
bool isLibraryPath (const juce::String& path);

// The service address for a page path and its query, or nothing when the page may not
// ask for that path. Allowed: "orvaneapi/releases", "orvaneapi/releases/{id}",
// "orvaneapi/search", "orvaneapi/assets/{id}/preview-audio" (each segment of letters,
// digits, "_" and "-"; the query passed on) and "orvanedl/versions.json" (no query).
std::optional<LibraryRequest> libraryRequestFor (const juce::String& path, const juce::String& query,
                                                 const LibraryEndpoints& endpoints);

// Forwards the page's library reads. Each read runs on a thread of its own and answers
// on the message thread, so the editor never waits for the network. A read that cannot
// connect, outlasts the total time or brings a body above the cap answers nothing.
class LibraryProxy : private juce::Timer
{
public:
    static constexpr int connectTimeoutMs = 8000;
    static constexpr int totalTimeMs = 15000;
    static constexpr size_t maxBodyBytes = 32u * 1024u * 1024u;

    struct Limits
    {
        int connectTimeoutMs = LibraryProxy::connectTimeoutMs;
        int totalTimeMs = LibraryProxy::totalTimeMs;
        size_t maxBodyBytes = LibraryProxy::maxBodyBytes;
    };

    using Resource = WebBrowserComponent::Resource;
    using Completion = std::function<void (std::optional<Resource>)>;

    LibraryProxy();
    // Cancels every read and waits for its thread; no completion runs afterwards.
    ~LibraryProxy() override;

    // Message thread. done is called once on the message thread: at once with nothing for
    // a path that is not allowed, else when the read ends (with nothing when it failed),
    // unless the proxy is gone by then.
    void serve (const juce::String& path, const juce::String& query, Completion done);
    void fetch (const LibraryRequest& request, Completion done);

    void setEndpoints (const LibraryEndpoints& newEndpoints) { endpoints = newEndpoints; }
    const LibraryEndpoints& getEndpoints() const noexcept { return endpoints; }
    void setLimits (const Limits& newLimits) { limits = newLimits; }

    // Reads whose threads have not ended yet (an overdue read is answered at once, and
    // its thread ends soon after).
    int getNumRunning() const noexcept { return (int) running.size(); }

private:
    class Read;

    // A running read and the completion it still owes, if any; kept on the message thread.
    struct Pending
    {
        std::unique_ptr<Read> read;
        Completion done;
    };

    void timerCallback() override;
    void finish (Read* read, std::optional<Resource> result);

    LibraryEndpoints endpoints = defaultLibraryEndpoints();
    Limits limits;
    std::vector<Pending> running;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LibraryProxy)
    JUCE_DECLARE_NON_COPYABLE (LibraryProxy)
};
} // namespace kolm
