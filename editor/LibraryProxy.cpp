/*
 * Turns the page's library paths into service addresses and reads them without blocking the
 * message thread. serve filters the path through an allow list, and fetch gives each read its own
 * thread and an entry in running. The thread posts its result back to finish, which joins it,
 * removes the entry and calls the completion; a timer answers reads that take too long. The
 * running list belongs to the message thread, while a lock guards what a read shares with
 * cancel().
 */
#include "LibraryProxy.h"
#include "ProductSettings.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace kolm
{
namespace
{
constexpr const char* releasesWithoutQuery = "orvaneapi/releases";
constexpr const char* releasesDefaultQuery = "limit=200";
constexpr const char* previewMarker = "preview-audio";
constexpr const char* audioMimeType = "audio/mpeg";
constexpr const char* jsonMimeType = "application/json";
constexpr const char* identifierCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
// What a query may hold as it is (RFC 3986 query characters, "%" of escapes included);
// anything else is escaped so that the page's text can only ever be the query.
constexpr const char* plainQueryCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/?%";
constexpr int readTimerMs = 50;
constexpr int chunkBytes = 64 * 1024;

// The shapes of the API paths the page uses; "{id}" stands for any one identifier.
const char* const allowedApiPaths[][3] = {
    { "releases", nullptr, nullptr },
    { "releases", "{id}", nullptr },
    { "search", nullptr, nullptr },
    { "assets", "{id}", "preview-audio" },
};

bool isIdentifier (const juce::String& segment)
{
    return segment.isNotEmpty() && segment.containsOnly (identifierCharacters);
}

bool matchesShape (const juce::StringArray& segments, const char* const (&shape)[3])
{
    // Counts the entries before the first null, so "releases/{id}" has length 2 and a path must
    // have just as many segments.
    int length = 0;
    while (length < 3 && shape[length] != nullptr)
        ++length;
    if (segments.size() != length)
        return false;
    // The identifier test covers literal segments too. It refuses "..", since dots are not in the
    // set, and the empty segment that a trailing "/" leaves, as in "releases/".
    for (int i = 0; i < length; ++i)
        if (! isIdentifier (segments[i]) || (juce::String (shape[i]) != "{id}" && segments[i] != shape[i]))
            return false;
    return true;
}

bool isAllowedApiPath (const juce::String& rest)
{
    const auto segments = juce::StringArray::fromTokens (rest, "/", "");
    for (const auto& shape : allowedApiPaths)
        if (matchesShape (segments, shape))
            return true;
    return false;
}

juce::String escapedQuery (const juce::String& query)
{
    juce::String escaped;
    const char* const plain = plainQueryCharacters;
    for (const char* p = query.toRawUTF8(); *p != 0; ++p)
    {
        // Unsigned, so bytes above 0x7f do not turn negative. A space becomes "%20", "#" becomes
        // "%23" and a two-byte "é" becomes "%C3%A9"; the padding keeps a line feed at two digits,
        // "%0A".
        const auto byte = (unsigned char) *p;
        if (byte < 0x80 && std::strchr (plain, (char) byte) != nullptr)
            escaped << (char) byte;
        else
            escaped << "%" << juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();
    }
    return escaped;
}
} // namespace

LibraryEndpoints defaultLibraryEndpoints()
{
    return { ::ProductSettings::libraryApiBase, ::ProductSettings::libraryVersionListAddress };
}

bool isLibraryPath (const juce::String& path)
{
    return path.startsWith (libraryApiPrefix) || path == libraryVersionListPath;
}

std::optional<LibraryRequest> libraryRequestFor (const juce::String& path, const juce::String& query,
                                                 const LibraryEndpoints& endpoints)
{
    // The version list takes no query; one that is passed in is ignored.
    if (path == libraryVersionListPath)
        return LibraryRequest { endpoints.versionListAddress, jsonMimeType };

    if (! path.startsWith (libraryApiPrefix))
        return std::nullopt;

    const auto rest = path.fromFirstOccurrenceOf (libraryApiPrefix, false, false);
    if (! isAllowedApiPath (rest))
        return std::nullopt;

    auto address = endpoints.apiBase + rest;
    // The default limit applies to the plain release list alone: "orvaneapi/releases" asks for
    // "releases?limit=200", but with the query "page=2" it asks for "releases?page=2".
    if (query.isNotEmpty())
        address << "?" << escapedQuery (query);
    else if (path == releasesWithoutQuery)
        address << "?" << releasesDefaultQuery;

    return LibraryRequest { address, path.contains (previewMarker) ? audioMimeType : jsonMimeType };
}

//==============================================================================
// One read on its own thread. cancel() may come from the message thread at any time:
// it stops a connection attempt or a blocking read.
class LibraryProxy::Read : public juce::Thread
{
public:
    Read (LibraryRequest requestToRead, Limits readLimits, juce::WeakReference<LibraryProxy> proxy)
        : juce::Thread ("Library read"),
          request (std::move (requestToRead)),
          limits (readLimits),
          owner (std::move (proxy)),
          startMs (juce::Time::getMillisecondCounter())
    {
    }

    void run() override
    {
        std::optional<Resource> answer;
        try
        {
            answer = read();
        }
        catch (const std::bad_alloc&)
        {
            answer.reset(); // a body this machine cannot hold right now: no resource
        }
        // The weak reference is tested on the message thread, where the proxy lives, so an answer
        // posted before the proxy's end is dropped. The raw pointer stays valid because finish
        // alone removes entries, and it does so on this message.
        juce::MessageManager::callAsync ([proxy = owner, self = this, result = std::move (answer)]() mutable
        {
            if (auto* live = proxy.get())
                live->finish (self, std::move (result));
        });
    }

    void cancel()
    {
        // The flag and the stream change under one lock. A cancel before the stream is registered
        // is seen by the wasCancelled test in read(); a later one reaches the stream itself. No
        // gap lies between the two.
        const std::lock_guard<std::mutex> lock (streamLock);
        cancelled = true;
        if (stream != nullptr)
            stream->cancel();
    }

    bool isOverdue (juce::uint32 nowMs) const noexcept
    {
        // Unsigned subtraction survives the counter's wrap: from 0xFFFFFF00 to 0x00000100 gives
        // 512 ms. A negative limit counts as 0, which makes a read overdue at once.
        return nowMs - startMs >= (juce::uint32) juce::jmax (0, limits.totalTimeMs);
    }

private:
    // While a read runs, cancel() can reach its stream; never once the stream is gone.
    struct CancellableWhileReading
    {
        CancellableWhileReading (Read& r, juce::WebInputStream& input) : read (r)
        {
            const std::lock_guard<std::mutex> lock (read.streamLock);
            read.stream = &input;
        }

        ~CancellableWhileReading()
        {
            const std::lock_guard<std::mutex> lock (read.streamLock);
            read.stream = nullptr;
        }

        Read& read;
    };

    bool wasCancelled()
    {
        const std::lock_guard<std::mutex> lock (streamLock);
        return cancelled;
    }

    std::optional<Resource> read()
    {
        // Taken without parsing, so the query escaped earlier goes out as it was built; false
        // keeps parameters out of the request body.
        juce::WebInputStream input (juce::URL::createWithoutParsing (request.address), false);
        input.withConnectionTimeout (limits.connectTimeoutMs);
        std::optional<Resource> body;
        {
            // Declared after the stream and in an inner scope, so the stream is unregistered
            // before it is destroyed.
            const CancellableWhileReading cancellable (*this, input);
            if (! wasCancelled())
                body = readBody (input);
        }
        // Asked again, since a cancel may arrive after the last byte; a complete body is then
        // given up as well.
        return wasCancelled() ? std::nullopt : body;
    }

    std::optional<Resource> readBody (juce::WebInputStream& input)
    {
        if (! input.connect (nullptr) || input.isError())
            return std::nullopt;
        // An unknown length is negative and passes here, which is why the loop checks the cap
        // again.
        if (input.getTotalLength() > (juce::int64) limits.maxBodyBytes)
            return std::nullopt;

        Resource resource;
        resource.mimeType = request.mimeType;
        std::vector<std::byte> chunk ((size_t) chunkBytes);
        for (;;)
        {
            const int got = input.read (chunk.data(), chunkBytes);
            if (got <= 0)
                break;
            // Tested before the insert, so the stored body never exceeds the cap; a body of
            // exactly maxBodyBytes is accepted.
            if (resource.data.size() + (size_t) got > limits.maxBodyBytes)
                return std::nullopt;
            resource.data.insert (resource.data.end(), chunk.begin(), chunk.begin() + got);
        }
        // A transfer that broke off, or was cancelled, brought no whole body.
        if (input.isError())
            return std::nullopt;
        return resource;
    }

    const LibraryRequest request;
    const Limits limits;
    const juce::WeakReference<LibraryProxy> owner;
    const juce::uint32 startMs;

    std::mutex streamLock;
    juce::WebInputStream* stream = nullptr;
    bool cancelled = false;
};

//==============================================================================
LibraryProxy::LibraryProxy() = default;

LibraryProxy::~LibraryProxy()
{
    stopTimer();
    // All reads are cancelled before the first wait, so they wind down side by side and the wait
    // is about as long as the slowest one. Each thread must have ended before running destroys its
    // Read.
    for (auto& pending : running)
        pending.read->cancel();
    for (auto& pending : running)
        pending.read->waitForThreadToExit (-1);
}

void LibraryProxy::serve (const juce::String& path, const juce::String& query, Completion done)
{
    if (auto request = libraryRequestFor (path, query, endpoints))
        fetch (*request, std::move (done));
    else
        done (std::nullopt);
}

// Does not check the address; the allow list applies to requests that come through serve.
void LibraryProxy::fetch (const LibraryRequest& request, Completion done)
{
    auto read = std::make_unique<Read> (request, limits, juce::WeakReference<LibraryProxy> (this));
    auto* started = read.get();
    // Listed before the thread starts, so finish can find the entry on both paths, including the
    // one where no thread starts.
    running.push_back ({ std::move (read), std::move (done) });
    if (! started->startThread())
    {
        // No thread: answer the way a read that cannot connect does, a moment later.
        juce::MessageManager::callAsync ([proxy = juce::WeakReference<LibraryProxy> (this), started]
        {
            if (proxy != nullptr)
                proxy->finish (started, std::nullopt);
        });
        return;
    }
    // A running timer is left alone, since starting it again would push back the tick that older
    // reads wait for.
    if (! isTimerRunning())
        startTimer (readTimerMs);
}

// An overdue read is cancelled and answered now; its thread's late answer is dropped.
void LibraryProxy::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    std::vector<Completion> overdue;
    for (auto& pending : running)
    {
        // An entry with an empty completion was answered on an earlier tick. It stays listed until
        // its thread's message reaches finish, because the thread still uses the Read.
        if (pending.done != nullptr && pending.read->isOverdue (now))
        {
            pending.read->cancel();
            overdue.push_back (std::move (pending.done));
            // A moved-from std::function has no guaranteed state, so it is emptied explicitly; the
            // tests for null rely on that.
            pending.done = nullptr;
        }
    }
    for (auto& done : overdue) // after the scan: an answer may start a new read
        done (std::nullopt);
}

void LibraryProxy::finish (Read* read, std::optional<Resource> result)
{
    const auto found = std::find_if (running.begin(), running.end(), [read] (const Pending& p) { return p.read.get() == read; });
    if (found == running.end())
        return;

    found->read->waitForThreadToExit (-1); // it posted this answer as its last act
    // Taken out and the entry erased before the call: the completion may start another read, which
    // can reallocate running and leave found dangling.
    auto done = std::move (found->done);
    running.erase (found);
    if (running.empty())
        stopTimer();
    if (done != nullptr)
        done (std::move (result));
}
} // namespace kolm
