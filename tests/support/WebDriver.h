#pragma once

// Drives the plug-in's page view with Debian's WebKitWebDriver, attached to a test build of
// the web view helper (its inspector server on a loopback port). Header only: the window
// tests link different JUCE builds.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace kolm::testing
{

// A free loopback TCP port, as the system hands one out.
inline int freeLoopbackPort()
{
    juce::StreamingSocket socket;
    if (! socket.createListener (0, "127.0.0.1"))
        return 0;
    return socket.getBoundPort();
}

// Sets WEBKIT_INSPECTOR_SERVER for helpers started after it: only the test build of the
// helper honours it.
inline int openInspectorPortForHelpers()
{
    const int port = freeLoopbackPort();
    setenv ("WEBKIT_INSPECTOR_SERVER", ("127.0.0.1:" + juce::String (port)).toRawUTF8(), 1);
    return port;
}

class WebDriverSession
{
public:
    static constexpr const char* driverProgram = "/usr/bin/WebKitWebDriver";

    // Runs the caller's message loop for about that many milliseconds: the page view needs
    // it served (resources, navigation answers) while the driver waits on the page.
    using Pump = std::function<void (int ms)>;

    // Starts the driver against the inspector port and opens a session on the view that
    // is showing there. Check isOpen() and error().
    WebDriverSession (int inspectorPort, Pump pumpToUse, int timeoutMs = 15000) : pump (std::move (pumpToUse))
    {
        driverPort = freeLoopbackPort();
        juce::StringArray command { driverProgram, "--port=" + juce::String (driverPort),
                                    "--target=127.0.0.1:" + juce::String (inspectorPort) };
        if (! driver.start (command, 0))
        {
            failure = "WebKitWebDriver did not start";
            return;
        }

        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        const auto body = R"({"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{}}}})";
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            if (const auto reply = request ("POST", "/session", body))
            {
                sessionId = reply->getProperty ("value", {}).getProperty ("sessionId", {}).toString();
                if (sessionId.isNotEmpty())
                    return;
                failure = juce::JSON::toString (*reply, true);
            }
            pump (100);
        }
        if (failure.isEmpty())
            failure = "no WebDriver session within " + juce::String (timeoutMs) + " ms";
    }

    ~WebDriverSession()
    {
        if (sessionId.isNotEmpty())
            request ("DELETE", "/session/" + sessionId, {});
        driver.kill();
    }

    bool isOpen() const { return sessionId.isNotEmpty(); }
    const juce::String& error() const { return failure; }

    // Runs a script body in the page (use `return`) and gives its JSON value, or nothing
    // when the call failed (error() says why).
    std::optional<juce::var> execute (const juce::String& script)
    {
        auto* body = new juce::DynamicObject();
        body->setProperty ("script", script);
        body->setProperty ("args", juce::Array<juce::var>());
        const auto reply = request ("POST", "/session/" + sessionId + "/execute/sync",
                                    juce::JSON::toString (juce::var (body), true));
        if (! reply.has_value())
            return std::nullopt;
        const auto value = reply->getProperty ("value", {});
        if (value.isObject() && value.hasProperty ("error"))
        {
            failure = juce::JSON::toString (value, true);
            return std::nullopt;
        }
        return value;
    }

    // Runs the script until it returns true, or the time is up.
    bool waitForScript (const juce::String& script, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            if (auto v = execute (script); v.has_value() && (bool) *v)
                return true;
            pump (20);
        }
        return false;
    }

    std::optional<juce::String> currentUrl()
    {
        const auto reply = request ("GET", "/session/" + sessionId + "/url", {});
        if (! reply.has_value())
            return std::nullopt;
        return reply->getProperty ("value", {}).toString();
    }

private:
    // The driver's answer, read on a thread of its own while the message loop keeps running.
    std::optional<juce::var> request (const juce::String& method, const juce::String& path, const juce::String& body)
    {
        auto reply = std::async (std::launch::async, [this, method, path, body] { return blockingRequest (method, path, body); });
        while (reply.wait_for (std::chrono::milliseconds (0)) != std::future_status::ready)
            pump (5);
        auto result = reply.get();
        if (! result.has_value())
            failure = method + " " + path + ": no connection to WebKitWebDriver";
        return result;
    }

    // A plain HTTP/1.1 exchange over a loopback socket (the framework's own client adds a
    // stray line break between the headers and a POST body).
    std::optional<juce::var> blockingRequest (const juce::String& method, const juce::String& path, const juce::String& body) const
    {
        juce::StreamingSocket socket;
        if (! socket.connect ("127.0.0.1", driverPort, 5000))
            return std::nullopt;

        juce::MemoryOutputStream out;
        const auto utf8 = body.toStdString();
        out << method << " " << path << " HTTP/1.1\r\nHost: 127.0.0.1:" << driverPort << "\r\nConnection: close\r\n";
        if (! utf8.empty())
            out << "Content-Type: application/json\r\nContent-Length: " << (int) utf8.size() << "\r\n";
        out << "\r\n";
        out.write (utf8.data(), utf8.size());
        if (socket.write (out.getData(), (int) out.getDataSize()) != (int) out.getDataSize())
            return std::nullopt;

        juce::MemoryBlock reply;
        char chunk[4096];
        for (;;)
        {
            if (socket.waitUntilReady (true, 30000) != 1)
                break;
            const auto got = socket.read (chunk, sizeof chunk, false);
            if (got <= 0)
                break;
            reply.append (chunk, (size_t) got);
        }
        const std::string text (static_cast<const char*> (reply.getData()), reply.getSize());
        const auto headerEnd = text.find ("\r\n\r\n");
        if (headerEnd == std::string::npos)
            return std::nullopt;
        auto content = text.substr (headerEnd + 4);
        if (juce::String (text.substr (0, headerEnd)).containsIgnoreCase ("Transfer-Encoding: chunked"))
            content = unchunk (content);
        return juce::JSON::parse (juce::String::fromUTF8 (content.data(), (int) content.size()));
    }

    // Byte counts, so the body is handled as bytes.
    static std::string unchunk (const std::string& chunked)
    {
        std::string result;
        size_t pos = 0;
        for (;;)
        {
            const auto lineEnd = chunked.find ("\r\n", pos);
            if (lineEnd == std::string::npos)
                break;
            const auto size = (size_t) std::strtoul (chunked.substr (pos, lineEnd - pos).c_str(), nullptr, 16);
            if (size == 0 || lineEnd + 2 + size > chunked.size())
                break;
            result += chunked.substr (lineEnd + 2, size);
            pos = lineEnd + 4 + size;
        }
        return result;
    }

    Pump pump;
    juce::ChildProcess driver;
    int driverPort = 0;
    juce::String sessionId;
    juce::String failure;
};

} // namespace kolm::testing
