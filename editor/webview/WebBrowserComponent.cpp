/*
 * Shows a web page inside a JUCE component by steering a backend, by default one that runs the
 * helper program. Options are built by chained copies and handed to the constructor, which makes
 * the backend, adds its view as a child and only then starts it. From there control runs both
 * ways: the component sends navigation, visibility and events down, while the backend calls Impl
 * back for resources, page events and load results. Impl keeps the address to reload and whether a
 * hidden page was unloaded. Resource replies may arrive late or from another thread, so they reach
 * Impl through a shared Link that is cleared on destruction.
 */
#include "WebBrowserComponent.h"

#include "HelperBackend.h"
#include "HelperProcess.h"
#include "helper/WebViewProtocol.h"

namespace kolm
{
namespace
{
constexpr const char* blankPage = "about:blank";

// ASCII only on purpose: a letter must come first, then letters, digits, plus, minus and dot may
// follow.
bool isSchemeCharacter (juce::juce_wchar c, bool first)
{
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return first ? letter : (letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}
} // namespace

juce::String originOf (const juce::String& url)
{
    const auto separator = url.indexOf ("://");
    if (separator <= 0)
        return {};
    const auto scheme = url.substring (0, separator);
    for (int i = 0; i < scheme.length(); ++i)
        if (! isSchemeCharacter (scheme[i], i == 0))
            return {};

    const auto rest = url.substring (separator + 3);
    const auto end = rest.indexOfAnyOf ("/?#");
    const auto authority = end < 0 ? rest : rest.substring (0, end);
    if (authority.isEmpty())
        return {};
    // Compared whole: user names, ports and odd characters make a different origin.
    return scheme.toLowerCase() + "://" + authority.toLowerCase();
}

//==============================================================================
using Options = WebBrowserComponent::Options;

Options Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto o = *this;
    o.nativeIntegration = enabled;
    return o;
}

Options Options::withKeepPageLoadedWhenBrowserIsHidden() const
{
    auto o = *this;
    o.keepPageLoadedWhenHidden = true;
    return o;
}

// Wraps the synchronous provider in the asynchronous form, so that Impl has one kind to call. An
// empty provider still yields a callable one, which answers that there is no such resource.
Options Options::withResourceProvider (ResourceProvider provider, std::optional<juce::String>) const
{
    auto o = *this;
    o.resourceProvider = [provider = std::move (provider)] (const juce::String& path, ResourceReply reply)
    { reply (provider != nullptr ? provider (path) : std::nullopt); };
    return o;
}

Options Options::withAsyncResourceProvider (AsyncResourceProvider provider) const
{
    auto o = *this;
    o.resourceProvider = std::move (provider);
    return o;
}

// Listeners add up, unlike the other options, where the last call wins. Several may share one id
// and run in the order they were added.
Options Options::withEventListener (const juce::Identifier& eventId, EventListener listener) const
{
    auto o = *this;
    o.eventListeners.emplace_back (eventId, std::move (listener));
    return o;
}

Options Options::withUserDataFolder (const juce::File& folder) const
{
    auto o = *this;
    o.userDataFolder = folder;
    return o;
}

Options Options::withBackendFactory (BackendFactory factory) const
{
    auto o = *this;
    o.backendFactory = std::move (factory);
    return o;
}

//==============================================================================
struct WebBrowserComponent::Impl : Backend::Client
{
    // Replies and listeners can outlive the view: they reach it through this, cleared
    // when the view goes (message thread only).
    struct Link
    {
        Impl* impl;
    };

    Impl (WebBrowserComponent& o, const Options& opts) : owner (o), options (opts) {}
    ~Impl() override { link->impl = nullptr; }

    void backendRequestedResource (int64_t requestId, const juce::String& url) override
    {
        const auto root = originOf (getResourceProviderRoot());
        if (options.resourceProvider == nullptr || originOf (url) != root)
        {
            backend->answerResource (requestId, std::nullopt);
            return;
        }

        auto path = url.substring (root.length());
        if (! path.startsWithChar ('/'))
            path = "/" + path;
        options.resourceProvider (path, makeReply (requestId));
    }

    ResourceReply makeReply (int64_t requestId)
    {
        // Shared by all copies of the reply, since std::function can be copied: whichever copy
        // delivers first wins and later ones do nothing.
        auto answered = std::make_shared<std::atomic<bool>> (false);
        return [target = link, answered, requestId] (std::optional<Resource> resource)
        {
            // Runs on the message thread in both cases below. That is what makes reading
            // target->impl sound, as the view clears it on that thread too.
            auto deliver = [target, answered, requestId] (const std::optional<Resource>& r)
            {
                if (target->impl != nullptr && ! answered->exchange (true))
                    target->impl->backend->answerResource (requestId, r);
            };
            if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
                && juce::MessageManager::getInstance()->isThisTheMessageThread())
                deliver (resource);
            else
                juce::MessageManager::callAsync ([deliver, r = std::move (resource)] { deliver (r); });
        };
    }

    void backendEmittedEvent (const juce::String& eventId, const juce::var& value) override
    {
        if (! options.nativeIntegration)
            return;
        // A local copy keeps the Link alive: a listener may destroy the view and this Impl with
        // it, and the loop must then check without touching any member.
        const auto target = link;
        for (auto& [id, listener] : options.eventListeners)
        {
            if (target->impl == nullptr)
                return; // a listener let the view go
            if (id.toString() == eventId && listener != nullptr)
                listener (value);
        }
    }

    bool backendWantsToNavigate (const juce::String& url) override
    {
        // Unloading is not shown to the owner, whose pageAboutToLoad might refuse it. The flag
        // limits this to blank pages asked for while unloaded.
        if (unloaded && url == blankPage)
            return true; // our own unloading of a hidden page
        return owner.pageAboutToLoad (url);
    }

    void backendFinishedLoading (const juce::String& url) override { owner.pageFinishedLoading (url); }
    void backendLoadFailed (const juce::String& errorText) override { owner.pageLoadHadNetworkError (errorText); }
    void backendEnded (const juce::String& reason) override { owner.pageLoadHadNetworkError (reason); }

    void updateVisibility()
    {
        // Reached from both visibility and hierarchy changes, so an unchanged state must return
        // early or the page would be reloaded for nothing.
        const bool showing = owner.isShowing();
        if (showing == shown)
            return;
        shown = showing;
        backend->setPageVisible (showing);

        if (options.keepPageLoadedWhenHidden || lastURL.isEmpty())
            return;
        if (! showing && ! unloaded)
        {
            // Set before navigating, because backendWantsToNavigate reads it to recognise this
            // load.
            unloaded = true;
            backend->navigate (blankPage);
        }
        else if (showing && unloaded)
        {
            // Cleared first, so the reload goes through pageAboutToLoad like any other. It returns
            // to the last address given to goToURL, not to where the page went by itself.
            unloaded = false;
            backend->navigate (lastURL);
        }
    }

    WebBrowserComponent& owner;
    Options options;
    std::unique_ptr<Backend> backend;
    std::shared_ptr<Link> link = std::make_shared<Link> (Link { this });
    // Empty until the first goToURL; until then hiding and showing load nothing.
    juce::String lastURL;
    bool shown = false;
    bool unloaded = false;
};

//==============================================================================
WebBrowserComponent::WebBrowserComponent (const Options& options) : impl (std::make_unique<Impl> (*this, options))
{
    // The backend must be stored before start, since Impl's callbacks use it.
    impl->backend = options.backendFactory != nullptr ? options.backendFactory()
                                                      : std::make_unique<HelperBackend> (HelperProcess::location());
    if (auto* view = impl->backend->getViewComponent())
        addAndMakeVisible (*view);
    impl->backend->start (*impl, options.userDataFolder);
}

WebBrowserComponent::~WebBrowserComponent()
{
    // Cuts off pending replies before the backend goes, so that none can reach a backend that is
    // being destroyed.
    impl->link->impl = nullptr;
    impl->backend.reset();
}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
    return juce::String (KOLM_WEBVIEW_SCHEME) + "://" + KOLM_WEBVIEW_HOST + "/";
}

void WebBrowserComponent::goToURL (const juce::String& url)
{
    impl->lastURL = url;
    // An address given while hidden loads at once. With the flag cleared, the next showing does
    // not load it a second time.
    impl->unloaded = false;
    impl->backend->navigate (url);
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    if (impl->options.nativeIntegration && impl->backend->isPageVisible (isShowing()))
        impl->backend->emitEvent (eventId.toString(), object);
}

bool WebBrowserComponent::pageAboutToLoad (const juce::String&) { return true; }
void WebBrowserComponent::pageFinishedLoading (const juce::String&) {}
bool WebBrowserComponent::pageLoadHadNetworkError (const juce::String&) { return true; }

WebBrowserComponent::Backend::Status WebBrowserComponent::getBackendStatus() const { return impl->backend->getStatus(); }

void WebBrowserComponent::setPageHidden (bool hidden)
{
    // Hides the child view only. This component still counts as showing, so updateVisibility does
    // not unload the page and events go on being sent.
    pageHidden = hidden;
    if (auto* view = impl->backend->getViewComponent())
        view->setVisible (! hidden);
}

void WebBrowserComponent::resized()
{
    if (auto* view = impl->backend->getViewComponent())
        view->setBounds (getLocalBounds());
}

void WebBrowserComponent::visibilityChanged() { impl->updateVisibility(); }
void WebBrowserComponent::parentHierarchyChanged() { impl->updateVisibility(); }

} // namespace kolm
