// The web view layer over a fake page: requests reach the provider as paths below the
// root, answers (now, later, from another thread, never twice) reach the page, events
// reach their own listeners.

#include "FakeWebViewBackend.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using kolm::WebBrowserComponent;
using kolm::testing::FakeWebViews;

// Drives WebBrowserComponent through a fake backend, playing the page's side by hand. A test
// builds a view with its options, takes the matching page from views.latest(), sends requests,
// events or failures through it, and then looks at what the native callbacks collected and what
// the page was answered. Resource answers are kept by request id, and an answer may be present yet
// hold no resource, so the tests check these two things separately. This helper turns text into a
// resource with one byte for each char.
WebBrowserComponent::Resource textResource (const juce::String& text)
{
    WebBrowserComponent::Resource r;
    for (auto c : text.toStdString())
        r.data.push_back ((std::byte) c);
    r.mimeType = "text/plain";
    return r;
}

class WebViewLayer : public ::testing::Test
{
protected:
    std::unique_ptr<WebBrowserComponent> makeView (WebBrowserComponent::Options options)
    {
        return std::make_unique<WebBrowserComponent> (options.withBackendFactory (views.factory()));
    }

    // Lives in the fixture, so it outlasts the views that the test bodies hold as locals.
    FakeWebViews views;
};

TEST_F (WebViewLayer, RequestsReachTheProviderAsPathsBelowTheRoot)
{
    juce::StringArray paths;
    auto view = makeView (WebBrowserComponent::Options {}.withResourceProvider ([&paths] (const juce::String& path)
    {
        paths.add (path);
        return std::optional<WebBrowserComponent::Resource> (textResource (path));
    }));
    auto& page = views.latest();

    struct Case
    {
        const char* url;
        const char* path; // nullptr: not for the provider
    };
    const Case cases[] = {
        { "kolmrack://app/", "/" },
        { "kolmrack://app", "/" },
        { "kolmrack://app/assets/plugin-kolmrack-D_22FlRX.js?v=2", "/assets/plugin-kolmrack-D_22FlRX.js?v=2" },
        { "kolmrack://app?x=1", "/?x=1" },
        { "kolmrack://other/plugin.html", nullptr },
        { "kolmrack://app.example.com/plugin.html", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        paths.clear();
        const auto id = page.requestResource (c.url);
        // A refused address must be answered too, with no resource, so that the page is not left
        // waiting.
        ASSERT_TRUE (page.hasAnswer (id));
        if (c.path == nullptr)
        {
            EXPECT_TRUE (paths.isEmpty());
            EXPECT_FALSE (page.answers[id].has_value());
        }
        else
        {
            EXPECT_EQ (paths, juce::StringArray (c.path));
            ASSERT_TRUE (page.answers[id].has_value());
            EXPECT_EQ (page.answers[id]->mimeType, "text/plain");
        }
    }
}

TEST_F (WebViewLayer, AnswersMayComeLaterFromAnyThreadAndOnlyOnce)
{
    // Replies are kept here unanswered, in request order, so the test decides when and on which
    // thread each is called.
    std::vector<WebBrowserComponent::ResourceReply> pending;
    auto view = makeView (WebBrowserComponent::Options {}.withAsyncResourceProvider (
        [&pending] (const juce::String&, WebBrowserComponent::ResourceReply reply) { pending.push_back (std::move (reply)); }));
    auto& page = views.latest();

    const auto later = page.requestPath ("a");
    const auto fromThread = page.requestPath ("b");
    ASSERT_EQ (pending.size(), 2u);
    EXPECT_FALSE (page.hasAnswer (later));

    pending[0] (textResource ("first"));
    pending[0] (textResource ("second")); // a second answer is dropped
    ASSERT_TRUE (page.hasAnswer (later));
    // Five bytes is "first"; "second" would have left six.
    EXPECT_EQ (page.answers[later]->data.size(), 5u);

    // The join means the reply has already been called by the next line, yet the page must not
    // have its answer until waitForAnswer lets the message thread deliver it.
    std::thread ([reply = pending[1]] { reply (std::nullopt); }).join();
    EXPECT_FALSE (page.hasAnswer (fromThread)) << "answered off the message thread";
    ASSERT_TRUE (page.waitForAnswer (fromThread));
    EXPECT_FALSE (page.answers[fromThread].has_value());

    // An answer after the view is gone goes nowhere.
    const auto orphan = page.requestPath ("c");
    // The view goes while its third reply is still held, so calling that reply must not depend on
    // the view being alive.
    view.reset();
    pending[2] (textResource ("late"));
    EXPECT_FALSE (page.hasAnswer (orphan));
}

TEST_F (WebViewLayer, PageEventsReachTheirOwnListenersOnly)
{
    juce::Array<juce::var> toNative, other;
    auto view = makeView (WebBrowserComponent::Options {}
                              .withNativeIntegrationEnabled()
                              .withEventListener ("gjToNative", [&] (const juce::var& v) { toNative.add (v); })
                              .withEventListener ("other", [&] (const juce::var& v) { other.add (v); }));
    auto& page = views.latest();
    page.sendPageEvent ("gjToNative", 1);
    page.sendPageEvent ("gjToNative", 2);
    page.sendPageEvent ("unknown", 3);
    EXPECT_EQ (toNative, juce::Array<juce::var> ({ 1, 2 }));
    EXPECT_TRUE (other.isEmpty());

    // Without native integration the page has no bridge.
    juce::Array<juce::var> none;
    auto plain = makeView (WebBrowserComponent::Options {}.withEventListener ("gjToNative", [&] (const juce::var& v) { none.add (v); }));
    views.latest().sendPageEvent ("gjToNative", 1);
    // Without the bridge, both directions are silent: the listener hears nothing and the page
    // receives no event.
    plain->emitEventIfBrowserIsVisible ("rackFrame", 1);
    EXPECT_TRUE (none.isEmpty());
    EXPECT_TRUE (views.latest().events.empty());
}

TEST_F (WebViewLayer, ALoadingErrorAndAnEndedHelperReachTheView)
{
    struct Watching : WebBrowserComponent
    {
        using WebBrowserComponent::WebBrowserComponent;
        bool pageLoadHadNetworkError (const juce::String& e) override
        {
            errors.add (e);
            return true;
        }
        juce::StringArray errors;
    };
    // Built directly, since makeView returns a plain WebBrowserComponent and the override is
    // needed to see the errors.
    Watching view (WebBrowserComponent::Options {}.withBackendFactory (views.factory()));
    views.latest().failLoad ("no such resource");
    views.latest().end ("the page's web process crashed");
    // A failed load and an ended helper process arrive through the same virtual method, in the
    // order they happened.
    EXPECT_EQ (view.errors, juce::StringArray ({ "no such resource", "the page's web process crashed" }));
}
} // namespace
