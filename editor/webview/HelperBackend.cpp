/*
 * Runs the web page in a separate process and shows that process's window inside a component.
 * start launches the helper and opens a channel; client requests go out as frames, and
 * frameReceived turns the helper's frames into client calls or new state. The window frame gives
 * the holder a window id to embed. Frames sent before start or after the channel has closed are
 * dropped. The ways to fail meet in end, which tells the client once, while helperState holds the
 * wording for getStatus.
 */
#include "HelperBackend.h"

#include "HelperProcess.h"
#include "XErrorTrap.h"
#include "helper/WebViewProtocol.h"

#include <cmath>

namespace kolm
{
namespace
{
constexpr const char* engineLibrary = "libwebkit2gtk-4.1.so.0";
constexpr double zoomStep = 0.01; // smaller changes of the display scale are not sent

// Shared by the backends of this process, so a version reported by one helper also serves a
// backend whose own helper has not reported yet.
juce::String& lastReportedEngineVersion()
{
    static juce::String version; // message thread only
    return version;
}

// Embedded windows let go of, deleted on the next message: the framework may already have
// queued a call to one. Deleted at shutdown too, before the windowing system goes.
class RetiredEmbeds : private juce::DeletedAtShutdown
{
public:
    ~RetiredEmbeds() override
    {
        clear();
        clearSingletonInstance();
    }

    void retire (std::unique_ptr<juce::XEmbedComponent> embed)
    {
        retired.push_back (std::move (embed));
        // The message captures nothing and looks the instance up without creating it, so one that
        // arrives after shutdown does nothing.
        juce::MessageManager::callAsync ([]
        {
            if (auto* self = getInstanceWithoutCreating())
                self->clear();
        });
    }

    void clear()
    {
        const ScopedXErrorTrap trap;
        retired.clear();
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (RetiredEmbeds)

private:
    std::vector<std::unique_ptr<juce::XEmbedComponent>> retired;
};

JUCE_IMPLEMENT_SINGLETON (RetiredEmbeds)

double currentScale (juce::Component& c)
{
    // A component that is not in a window yet has no peer; the primary display's scale is used
    // then, and 1.0 where there is no display.
    if (auto* peer = c.getPeer())
        return peer->getPlatformScaleFactor();
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->scale;
    return 1.0;
}
} // namespace

// Holds the embedded window once the helper has shown it, in the page's own colour until
// then, and follows the display's scale.
class HelperBackend::Holder : public juce::Component
{
public:
    // Being opaque is a promise to cover the whole area, which paint keeps by filling it with a
    // solid colour.
    explicit Holder (HelperBackend& owner) : backend (owner) { setOpaque (true); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff1e2125)); }

    void resized() override
    {
        if (embedded != nullptr)
        {
            const ScopedXErrorTrap trap; // the window may have gone with a crashed helper
            embedded->setBounds (getLocalBounds());
            embedded->updateEmbeddedBounds();
        }
        backend.followScale();
    }

    void parentHierarchyChanged() override { backend.followScale(); }

    // The embedded window is native: hiding means taking it out, which unmaps it.
    void visibilityChanged() override
    {
        if (embedded == nullptr)
            return;
        // embedded survives the hiding, so showing the holder again puts the same window back
        // without asking the helper for a new one.
        if (isVisible() && embedded->getParentComponent() == nullptr)
        {
            const ScopedXErrorTrap trap;
            addAndMakeVisible (*embedded);
            embedded->setBounds (getLocalBounds());
        }
        else if (! isVisible())
        {
            const ScopedXErrorTrap trap;
            removeChildComponent (embedded.get());
        }
    }

    void embed (unsigned long windowId)
    {
        const ScopedXErrorTrap trap; // the helper may be gone again already
        // The page's window may take the keyboard focus (true) but may not resize the component
        // (false): the holder sets the size.
        embedded = std::make_unique<juce::XEmbedComponent> (windowId, true, false);
        if (! isVisible())
            return; // shown when the holder is
        addAndMakeVisible (*embedded);
        embedded->setBounds (getLocalBounds()); // the plug arrives with a size of its own
        embedded->updateEmbeddedBounds();
    }

    // The window goes first; the component a moment later, after any call the framework
    // has already queued for it.
    void release()
    {
        if (embedded == nullptr)
            return;
        const ScopedXErrorTrap trap; // after a crash the window is gone already
        embedded->removeClient();
        removeChildComponent (embedded.get());
        // The move leaves embedded null, so a second release, as in the destructor after
        // channelClosed, does nothing.
        RetiredEmbeds::getInstance()->retire (std::move (embedded));
    }

private:
    HelperBackend& backend;
    std::unique_ptr<juce::XEmbedComponent> embedded;
};

HelperBackend::HelperBackend (juce::File executableToUse) : executable (std::move (executableToUse))
{
    holder = std::make_unique<Holder> (*this);
}

HelperBackend::~HelperBackend()
{
    if (channel != nullptr && channel->isOpen())
        send (FrameWriter (kolmToHelperQuit).finish());
    holder->release(); // before the helper goes: its plug is let go, not torn away
    channel.reset();   // closing the socket ends a helper that missed the quit
    // A helper that pollExit has already reaped must not be released as well: its pid may belong
    // to another process by now.
    if (pid > 0 && ! reaped)
        HelperProcess::release (pid);
}

void HelperBackend::start (Client& clientToUse, const juce::File& userDataFolder)
{
    client = &clientToUse;
    // The helper is started with a whole-number scale, and followScale sends the rest as zoom. A
    // scale of 1.5 starts at 1 with zoom 1.5; 2.5 starts at 2 with zoom 1.25. The small addition
    // keeps a rounding result like 1.9999999 from becoming 1.
    startScale = juce::jmax (1, (int) std::floor (currentScale (*holder) + 1.0e-6));
    const auto started = HelperProcess::start (executable, userDataFolder, startScale, false);
    if (started.pid < 0)
    {
        helperState = started.error;
        endLater (started.error == "not found"
                      ? "the web view helper was not found (" + executable.getFullPathName() + ")"
                      : "the web view helper " + started.error);
        return;
    }
    pid = started.pid;
    helperState = "starting";
    channel = std::make_unique<FrameChannel> (started.socketFd, static_cast<FrameChannel::Listener&> (*this));
    // Needs the channel. At a scale of 2.0 the zoom is 1, the same as zoomSent's first value, so
    // nothing is sent.
    followScale();
}

void HelperBackend::navigate (const juce::String& url) { send (FrameWriter (kolmToHelperNavigate).text (url).finish()); }

// Beside the MIME type and the data the frame carries 18 bytes (type 1, id 8, flag 1, two lengths
// of 4), which the 64 in the size check covers. A missing or oversized resource still sends both
// fields, empty, so the frame keeps its shape.
void HelperBackend::answerResource (int64_t requestId, const std::optional<WebBrowserComponent::Resource>& resource)
{
    // What the protocol cannot carry is no resource: the request is never left open.
    const bool found = resource.has_value() && resource->data.size() + resource->mimeType.getNumBytesAsUTF8() + 64 <= KOLM_WEBVIEW_MAX_FRAME;
    FrameWriter frame (kolmToHelperResourceReply);
    frame.u64 ((uint64_t) requestId).u8 (found ? 1 : 0);
    if (found)
        frame.text (resource->mimeType).bytes (resource->data.data(), resource->data.size());
    else
        frame.text ({}).bytes (nullptr, 0);
    send (frame.finish());
}

void HelperBackend::emitEvent (const juce::String& eventId, const juce::var& value)
{
    send (FrameWriter (kolmToHelperEmitEvent).text (eventId).text (juce::JSON::toString (value, true)).finish());
}

juce::Component* HelperBackend::getViewComponent() { return holder.get(); }

WebBrowserComponent::Backend::Status HelperBackend::getStatus() const
{
    return { reportedVersion.isNotEmpty() ? reportedVersion : installedEngineVersion(), helperState };
}

juce::String HelperBackend::installedEngineVersion()
{
    if (lastReportedEngineVersion().isNotEmpty())
        return lastReportedEngineVersion();
    // Looks for the file without loading it. Where the library's name is a link, the target's file
    // name usually carries the fuller version; a plain file gives its own name.
    for (const auto* folder : { "/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib", "/usr/local/lib" })
    {
        const auto library = juce::File (folder).getChildFile (engineLibrary);
        if (library.exists())
            return library.getLinkedTarget().getFileName();
    }
    return "not found";
}

void HelperBackend::send (const juce::MemoryBlock& frame)
{
    if (channel != nullptr)
        channel->send (frame);
}

void HelperBackend::followScale()
{
    if (channel == nullptr || ! channel->isOpen())
        return;
    // Compared with the last zoom sent, not the last one seen, so small changes add up until they
    // reach the step. A zoom of 1.25 travels as 1250.
    const auto zoom = currentScale (*holder) / startScale;
    if (std::abs (zoom - zoomSent) < zoomStep)
        return;
    zoomSent = zoom;
    send (FrameWriter (kolmToHelperZoom).u64 ((uint64_t) std::llround (zoom * 1000.0)).finish());
}

void HelperBackend::frameReceived (uint8_t type, FrameReader& fields)
{
    if (client == nullptr)
        return;
    // backendWantsToNavigate runs client code that may destroy this backend, and the weak
    // reference shows whether it is still there to answer. The other cases touch nothing of the
    // backend after calling the client.
    const juce::WeakReference<HelperBackend> self (this);

    switch (type)
    {
        case kolmFromHelperHello:
            reportedVersion = fields.text();
            lastReportedEngineVersion() = reportedVersion;
            break;
        case kolmFromHelperDisplay:
        {
            const bool reachable = fields.u8() != 0;
            const auto detail = fields.text();
            // Kept for channelClosed, which prefers it to the general messages once the helper
            // goes.
            if (! reachable)
                displayProblem = detail;
            break;
        }
        case kolmFromHelperWindow:
            helperState = "started";
            holder->embed ((unsigned long) fields.u64());
            break;
        case kolmFromHelperResourceRequest:
        {
            // Read into locals first: as arguments of a single call the two fields could be read
            // in either order.
            const auto id = (int64_t) fields.u64();
            const auto url = fields.text();
            if (fields.ok())
                client->backendRequestedResource (id, url);
            break;
        }
        case kolmFromHelperPageEvent:
        {
            const auto message = juce::JSON::parse (fields.text());
            if (auto* object = message.getDynamicObject())
                client->backendEmittedEvent (object->getProperty ("eventId").toString(), object->getProperty ("payload"));
            break;
        }
        case kolmFromHelperNavigationRequest:
        {
            const auto id = fields.u64();
            const auto url = fields.text();
            // A frame that reads short is refused without asking the client.
            const bool allowed = fields.ok() && client->backendWantsToNavigate (url);
            if (self != nullptr)
                send (FrameWriter (kolmToHelperNavigationDecision).u64 (id).u8 (allowed ? 1 : 0).finish());
            break;
        }
        case kolmFromHelperLoadFinished:
            client->backendFinishedLoading (fields.text());
            break;
        case kolmFromHelperLoadFailed:
        {
            const auto url = fields.text();
            const auto error = fields.text();
            client->backendLoadFailed (error + " (" + url + ")");
            break;
        }
        case kolmFromHelperWebProcessEnded:
            // This does not close the channel. If it closes later, end has already reported and
            // stays silent.
            end (fields.text());
            break;
        default:
            break; // a newer helper: ignore what we do not know
    }
}

void HelperBackend::channelClosed (const juce::String& why)
{
    juce::String how;
    // The socket can close before the process has exited. No exit is found then, how stays empty,
    // and the destructor still passes the pid to release. For a helper ended by signal 11, how is
    // " (signal 11)".
    if (auto exit = HelperProcess::pollExit (pid))
    {
        reaped = true;
        how = " (" + *exit + ")";
    }
    holder->release();

    // helperState doubles as state: start sets "starting" and the window frame sets "started", so
    // rewording either one there can change the branch taken here.
    if (displayProblem.isNotEmpty())
    {
        helperState = "could not open the display";
        end ("the web view helper could not open the display (" + displayProblem + ")");
    }
    else if (helperState == "starting")
    {
        helperState = "ended before it showed the page" + how;
        end ("the web view helper ended before it showed the page" + how);
    }
    else
    {
        helperState = "ended" + how;
        end (why + how);
    }
}

void HelperBackend::end (const juce::String& reason)
{
    if (ended || client == nullptr)
        return;
    // Set before the call, since the client may destroy this backend in it or bring about another
    // end.
    ended = true;
    client->backendEnded (reason);
}

void HelperBackend::endLater (const juce::String& reason)
{
    juce::MessageManager::callAsync ([self = juce::WeakReference<HelperBackend> (this), reason]
    {
        if (self != nullptr)
            self->end (reason);
    });
}

} // namespace kolm
