#pragma once

// A page view for tests: records what the web view layer asks of the page (navigations,
// events, resource answers) and lets a test act as the page (ask for a resource, emit an
// event, navigate, fail to load, end). No process, no window.
//
//     FakeWebViews views;
//     KolmRackEditor editor (processor, views.factory());
//     auto& page = views.latest();
//     const auto id = page.requestPath ("plugin.html");
//     ASSERT_TRUE (page.waitForAnswer (id));
//     page.sendPageEvent ("gjToNative", message);

#include "editor/webview/WebBrowserComponent.h"

#include <juce_events/juce_events.h>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kolm::testing
{

// One view's record, shared by its backend and the test; it outlives the backend.
struct FakeWebView
{
    using Resource = kolm::WebBrowserComponent::Resource;

    struct Event
    {
        juce::String eventId;
        juce::var value;
        juce::String json() const { return juce::JSON::toString (value, true); }
    };

    // What the layer did.
    bool started = false;
    bool destroyed = false;
    juce::File userDataFolder;
    std::vector<juce::String> navigations;
    std::vector<Event> events;
    std::map<int64_t, std::optional<Resource>> answers;
    std::vector<bool> visibilityChanges;

    // What the test says about the page.
    bool pageVisible = true;
    kolm::WebBrowserComponent::Backend::Status status { "2.50.6", "started" };

    // Acting as the page. Each needs a started, live backend.
    int64_t requestResource (const juce::String& url)
    {
        const auto id = nextRequestId++;
        if (isLive())
            client->backendRequestedResource (id, url);
        return id;
    }

    // A path below the resource-provider root, e.g. "plugin.html" or "assets/x.js?v=1".
    int64_t requestPath (const juce::String& path)
    {
        return requestResource (kolm::WebBrowserComponent::getResourceProviderRoot() + path);
    }

    void sendPageEvent (const juce::String& eventId, const juce::var& value)
    {
        if (isLive())
            client->backendEmittedEvent (eventId, value);
    }

    bool tryNavigate (const juce::String& url) { return isLive() && client->backendWantsToNavigate (url); }
    void finishLoading (const juce::String& url) { if (isLive()) client->backendFinishedLoading (url); }
    void failLoad (const juce::String& errorText) { if (isLive()) client->backendLoadFailed (errorText); }
    void end (const juce::String& reason) { if (isLive()) client->backendEnded (reason); }

    bool hasAnswer (int64_t requestId) const { return answers.count (requestId) != 0; }

    // Runs the message loop until the layer has answered (answers may come later).
    bool waitForAnswer (int64_t requestId, int timeoutMs = 2000) const
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! hasAnswer (requestId))
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        return true;
    }

    // Events with this id, in the order they were emitted.
    std::vector<Event> eventsNamed (const juce::String& eventId) const
    {
        std::vector<Event> result;
        for (const auto& e : events)
            if (e.eventId == eventId)
                result.push_back (e);
        return result;
    }

    bool isLive() const { return started && ! destroyed && client != nullptr; }

    kolm::WebBrowserComponent::Backend::Client* client = nullptr;
    int64_t nextRequestId = 1;
};

class FakeWebViewBackend : public kolm::WebBrowserComponent::Backend
{
public:
    using Resource = kolm::WebBrowserComponent::Resource;

    explicit FakeWebViewBackend (std::shared_ptr<FakeWebView> viewToUse) : view (std::move (viewToUse)) {}

    ~FakeWebViewBackend() override
    {
        view->destroyed = true;
        view->client = nullptr;
    }

    void start (Client& client, const juce::File& userDataFolder) override
    {
        view->client = &client;
        view->userDataFolder = userDataFolder;
        view->started = true;
    }

    void navigate (const juce::String& url) override { view->navigations.push_back (url); }

    void answerResource (int64_t requestId, const std::optional<Resource>& resource) override
    {
        view->answers[requestId] = resource;
    }

    void emitEvent (const juce::String& eventId, const juce::var& value) override
    {
        view->events.push_back ({ eventId, value });
    }

    juce::Component* getViewComponent() override { return nullptr; }
    void setPageVisible (bool visible) override { view->visibilityChanges.push_back (visible); }
    bool isPageVisible (bool) const override { return view->pageVisible; }
    Status getStatus() const override { return view->status; }

private:
    std::shared_ptr<FakeWebView> view;
};

// Makes one fake view per backend the layer asks for (the editor builds a new view on
// every rebuild) and keeps every record.
class FakeWebViews
{
public:
    kolm::WebBrowserComponent::BackendFactory factory()
    {
        return [this]
        {
            views.push_back (std::make_shared<FakeWebView>());
            views.back()->pageVisible = pageVisibleByDefault;
            return std::make_unique<FakeWebViewBackend> (views.back());
        };
    }

    int count() const { return (int) views.size(); }
    FakeWebView& latest() { return *views.back(); }
    FakeWebView& at (int index) { return *views[(size_t) index]; }

    bool pageVisibleByDefault = true;

private:
    std::vector<std::shared_ptr<FakeWebView>> views;
};

} // namespace kolm::testing
