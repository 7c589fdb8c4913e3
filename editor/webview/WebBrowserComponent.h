#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kolm
{

// The plug-in window's web page view: the page runs in a helper process of our own
// (GTK and WebKitGTK, never loaded into the host), embedded in this component. Its
// shape follows the web browser component of newer JUCE releases, so that the editor
// reads the same on every platform: options, a resource provider that answers every
// request under the provider's root, events in both directions.
class WebBrowserComponent : public juce::Component
{
public:
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    // Answers one request under the resource-provider root, now or later: call `reply`
    // once (an empty optional: no such resource). A reply from another thread is passed
    // to the message thread; a reply after the view is gone, or a second one, is dropped.
    using ResourceReply = std::function<void (std::optional<Resource>)>;
    using AsyncResourceProvider = std::function<void (const juce::String& path, ResourceReply reply)>;
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
    using EventListener = std::function<void (const juce::var& value)>;

    // What shows the page: the helper process in the product, a fake in tests.
    class Backend
    {
    public:
        // Callbacks from the backend, always on the message thread.
        struct Client
        {
            virtual ~Client() = default;
            // url: the full address the page asked for, query included.
            virtual void backendRequestedResource (int64_t requestId, const juce::String& url) = 0;
            virtual void backendEmittedEvent (const juce::String& eventId, const juce::var& value) = 0;
            virtual bool backendWantsToNavigate (const juce::String& url) = 0; // false: refused
            virtual void backendFinishedLoading (const juce::String& /*url*/) {}
            virtual void backendLoadFailed (const juce::String& errorText) = 0;
            virtual void backendEnded (const juce::String& reason) = 0;        // helper or web process gone
        };

        // What the diagnostic report says about the page's engine.
        struct Status
        {
            juce::String engineVersion; // e.g. "2.50.6", or what was found of it, or "not found"
            juce::String helperState;   // e.g. "started", "not found", "ended (exit 1)"
        };

        virtual ~Backend() = default;
        virtual void start (Client& client, const juce::File& userDataFolder) = 0;
        virtual void navigate (const juce::String& url) = 0;
        virtual void answerResource (int64_t requestId, const std::optional<Resource>& resource) = 0;
        virtual void emitEvent (const juce::String& eventId, const juce::var& value) = 0;
        virtual juce::Component* getViewComponent() = 0; // the embedded window; may be null
        virtual void setPageVisible (bool) {}
        // Whether events reach the page; the view component's own showing state by default.
        virtual bool isPageVisible (bool viewIsShowing) const { return viewIsShowing; }
        virtual Status getStatus() const { return {}; }
    };

    using BackendFactory = std::function<std::unique_ptr<Backend>()>;

    struct Options
    {
        Options withNativeIntegrationEnabled (bool enabled = true) const;
        Options withKeepPageLoadedWhenBrowserIsHidden() const;
        // allowedOrigin is accepted for the shape's sake: only the view's own pages, which
        // share the root's origin, read the resources here.
        Options withResourceProvider (ResourceProvider provider,
                                      std::optional<juce::String> allowedOrigin = std::nullopt) const;
        Options withAsyncResourceProvider (AsyncResourceProvider provider) const;
        Options withEventListener (const juce::Identifier& eventId, EventListener listener) const;
        Options withUserDataFolder (const juce::File& folder) const;
        Options withBackendFactory (BackendFactory factory) const;

        // Accepted so that shared code reads the same everywhere; they mean nothing here.
        enum class Backend { defaultBackend, webview2 };
        Options withBackend (Backend) const { return *this; }

        bool nativeIntegration = false;
        bool keepPageLoadedWhenHidden = false;
        AsyncResourceProvider resourceProvider;
        std::vector<std::pair<juce::Identifier, EventListener>> eventListeners;
        juce::File userDataFolder;
        BackendFactory backendFactory; // empty: the helper process
    };

    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    // The address whose requests go to the resource provider ("kolmrack://app/").
    static juce::String getResourceProviderRoot();

    void goToURL (const juce::String& url);

    // Sends an event to the page's listeners while the view is showing; dropped otherwise.
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    // Main-frame navigation; false refuses it.
    virtual bool pageAboutToLoad (const juce::String& newURL);
    virtual void pageFinishedLoading (const juce::String& url);
    // A load error of the page, or the end of the helper or its web process; the return
    // value is kept for the shape's sake.
    virtual bool pageLoadHadNetworkError (const juce::String& errorInfo);

    Backend::Status getBackendStatus() const;

    // Hides the page's native window (nothing drawn by the plug-in can cover it) while the
    // page stays loaded and keeps receiving events.
    void setPageHidden (bool hidden);
    bool isPageHidden() const noexcept { return pageHidden; }

    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    bool pageHidden = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};

// The origin (lower-case scheme "://" host, port kept) of an absolute address; empty when
// the text has no scheme or no host.
juce::String originOf (const juce::String& url);

} // namespace kolm
