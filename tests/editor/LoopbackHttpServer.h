#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/socket.h>

// A tiny HTTP server on 127.0.0.1 for the library proxy's tests: answers each GET with
// what the test's handler says and records the request targets it saw. One connection
// at a time.
class LoopbackHttpServer : private juce::Thread
{
public:
    struct Reply
    {
        int status = 200;
        std::string body;
        bool sendLength = true;  // false: no Content-Length, the body ends when the connection closes
        int delayMs = 0;         // before anything is sent
        bool hang = false;       // read the request, then send nothing until the server stops
        int trickleMs = 0;       // > 0: headers, then one byte of the body every trickleMs
    };
    using Handler = std::function<Reply (const juce::String& target)>;

    explicit LoopbackHttpServer (Handler handlerToUse) : juce::Thread ("Loopback HTTP"), handler (std::move (handlerToUse))
    {
        if (listener.createListener (0, "127.0.0.1"))
            startThread();
    }

    ~LoopbackHttpServer() override
    {
        signalThreadShouldExit();
        listener.close();
        stopThread (5000);
    }

    juce::String address() const { return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/"; }

    std::vector<juce::String> targets() const
    {
        const std::lock_guard<std::mutex> lock (targetsLock);
        return seenTargets;
    }

    // A port on which nothing listens: bound for a moment, then closed again.
    static int deadPort()
    {
        juce::StreamingSocket probe;
        probe.createListener (0, "127.0.0.1");
        const int port = probe.getBoundPort();
        probe.close();
        return port;
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            if (client == nullptr || threadShouldExit())
                break;
            if (serve (*client))
                held.push_back (std::move (client));
        }
    }

    // true: the connection is to be held open, unanswered, until the server stops.
    bool serve (juce::StreamingSocket& client)
    {
        const auto request = readRequestHead (client);
        const auto target = request.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
        {
            const std::lock_guard<std::mutex> lock (targetsLock);
            seenTargets.push_back (target);
        }

        const auto reply = handler (target);
        if (reply.hang)
            return true;
        if (reply.delayMs > 0)
            wait (reply.delayMs);

        std::string head = "HTTP/1.1 " + std::to_string (reply.status) + " Fixture\r\nConnection: close\r\n";
        if (reply.sendLength)
            head += "Content-Length: " + std::to_string (reply.body.size()) + "\r\n";
        head += "\r\n";
        if (! send (client, head))
            return false;

        if (reply.trickleMs > 0)
        {
            for (size_t i = 0; i < reply.body.size() && ! threadShouldExit(); ++i)
            {
                if (! send (client, reply.body.substr (i, 1)))
                    return false;
                wait (reply.trickleMs);
            }
            return false;
        }
        send (client, reply.body);
        return false;
    }

    static juce::String readRequestHead (juce::StreamingSocket& client)
    {
        std::string head;
        char c = 0;
        while (head.find ("\r\n\r\n") == std::string::npos && head.size() < 16384)
        {
            if (client.waitUntilReady (true, 2000) != 1 || client.read (&c, 1, false) != 1)
                break;
            head.push_back (c);
        }
        return juce::String (head);
    }

    static bool send (juce::StreamingSocket& client, const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size())
        {
            // MSG_NOSIGNAL: a client that gave up must not end the test run with SIGPIPE.
            const auto n = ::send (client.getRawSocketHandle(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += (size_t) n;
        }
        return true;
    }

    Handler handler;
    juce::StreamingSocket listener;
    std::vector<std::unique_ptr<juce::StreamingSocket>> held;
    mutable std::mutex targetsLock;
    std::vector<juce::String> seenTargets;
};
