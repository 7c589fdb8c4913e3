/*
 * Starts the web view helper with one end of a socket pair and collects the process when it ends.
 * start returns the pid and the other end, and the caller then owns both. pollExit asks, without
 * waiting, how the helper ended; release gives up the pid and leaves a helper that is still
 * running to Reaper's timer. An exit status can be collected once, so a caller that got an ending
 * from pollExit should not release that pid too.
 */
#include "HelperProcess.h"

#include "helper/WebViewProtocol.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kolm::HelperProcess
{
namespace
{
constexpr int reapPollMs = 20;
constexpr juce::uint32 graceMs = 2000; // a helper that has not quit by then is killed

std::optional<juce::File>& locationOverride()
{
    static std::optional<juce::File> file;
    return file;
}

juce::String describeStatus (int status)
{
    if (WIFEXITED (status))
        return "exit " + juce::String (WEXITSTATUS (status));
    if (WIFSIGNALED (status))
        return "signal " + juce::String (WTERMSIG (status));
    return "ended";
}

// Released helpers until they are reaped: polled from the message loop, so nothing waits.
class Reaper : private juce::Timer, private juce::DeletedAtShutdown
{
public:
    ~Reaper() override
    {
        stopTimer();
        // There is no later poll to rely on at shutdown, so this waits in place. SIGKILL cannot be
        // caught, and an interrupted waitpid is repeated.
        for (auto& h : helpers)
        {
            kill (h.pid, SIGKILL);
            int status = 0;
            while (waitpid (h.pid, &status, 0) < 0 && errno == EINTR) {}
        }
        clearSingletonInstance();
    }

    void add (pid_t pid)
    {
        helpers.push_back ({ pid, juce::Time::getMillisecondCounter() + graceMs, false });
        if (! isTimerRunning())
            startTimer (reapPollMs);
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (Reaper)

private:
    struct Released
    {
        pid_t pid;
        juce::uint32 deadline;
        bool killed;
    };

    // A helper released at 10000 has until 12000, and the first poll after that kills it. Its
    // entry stays until waitpid collects it: an unreaped child keeps its pid, so the number is not
    // reused meanwhile.
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounter();
        for (auto it = helpers.begin(); it != helpers.end();)
        {
            int status = 0;
            const auto result = waitpid (it->pid, &status, WNOHANG);
            if (result == it->pid || (result < 0 && errno == ECHILD)) // reaped (or by the host itself)
            {
                it = helpers.erase (it);
                continue;
            }
            if (! it->killed && now > it->deadline)
            {
                kill (it->pid, SIGKILL);
                it->killed = true;
            }
            ++it;
        }
        if (helpers.empty())
            stopTimer();
    }

    std::vector<Released> helpers;
};

JUCE_IMPLEMENT_SINGLETON (Reaper)

// The host's environment, with what the helper's toolkit must see set our way.
std::vector<std::string> helperEnvironment (int integerScale)
{
    // Builds a copy, so the host's own environment stays unchanged. Existing entries for the two
    // variables are left out, as duplicates would make it unclear which one counts.
    std::vector<std::string> env;
    for (auto** e = environ; e != nullptr && *e != nullptr; ++e)
    {
        const std::string entry (*e);
        if (entry.rfind ("GDK_SCALE=", 0) == 0 || entry.rfind ("GDK_BACKEND=", 0) == 0)
            continue;
        env.push_back (entry);
    }
    env.push_back ("GDK_BACKEND=x11"); // XEmbed is X11 only, also under XWayland
    env.push_back ("GDK_SCALE=" + std::to_string (juce::jlimit (1, 4, integerScale)));
    return env;
}
} // namespace

juce::File location()
{
    if (locationOverride().has_value())
        return *locationOverride();
    // In a plug-in this is the plug-in's own binary where the system can tell, not the host's, so
    // the helper is expected beside the plug-in.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (fileName);
}

void setLocationOverrideForTesting (std::optional<juce::File> file) { locationOverride() = std::move (file); }

Started start (const juce::File& executable, const juce::File& dataFolder, int integerScale, bool probe)
{
    Started started;
    if (! executable.existsAsFile())
    {
        started.error = "not found";
        return started;
    }

    int pair[2];
    // Close-on-exec keeps both ends out of other programs the host starts; the copy made by
    // adddup2 below does not inherit it.
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    {
        started.error = "no socket pair (" + juce::String (std::strerror (errno)) + ")";
        return started;
    }

    const auto path = executable.getFullPathName().toStdString();
    const auto parent = std::to_string (getpid());
    const auto data = dataFolder.getFullPathName().toStdString();
    std::vector<std::string> args { path, "--parent-pid", parent, "--data-dir", data };
    if (probe)
        args.push_back ("--probe");
    // These pointers lead into args, so args must be complete before they are taken and must
    // outlive posix_spawn. The same holds for env and envp.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    auto env = helperEnvironment (integerScale);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    // Order matters: the socket is put at the agreed number first, then everything above that is
    // closed, so the host's other descriptors there do not reach the helper.
    posix_spawn_file_actions_adddup2 (&actions, pair[1], KOLM_WEBVIEW_SOCKET_FD);
    posix_spawn_file_actions_addclosefrom_np (&actions, KOLM_WEBVIEW_SOCKET_FD + 1);

    // Hosts block and ignore signals of their own; the helper starts with the defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    // exec resets signal handlers, but an ignored signal stays ignored and the mask is inherited,
    // so both need setting here.
    for (const int s : { SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2 })
        sigaddset (&defaults, s);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const auto result = posix_spawn (&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    // The parent's copy of the helper's end is closed next, on success and failure alike. Left
    // open, it would keep the channel from seeing end of file when the helper goes.
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    ::close (pair[1]);

    if (result != 0)
    {
        ::close (pair[0]);
        started.error = "could not be started (" + juce::String (std::strerror (result)) + ")";
        return started;
    }

    started.pid = pid;
    started.socketFd = pair[0];
    return started;
}

void release (pid_t pid)
{
    if (pid <= 0)
        return;
    int status = 0;
    // A helper that has already ended is collected here. No signal is sent to a running one; it
    // gets its grace time from Reaper.
    if (waitpid (pid, &status, WNOHANG) == pid)
        return;
    Reaper::getInstance()->add (pid);
}

// Collecting the status uses it up: a later call gets ECHILD and can say no more than "ended". An
// empty result means the helper is still running. pid must be that of a started helper, since
// waitpid takes 0 and negative values to mean groups of children.
std::optional<juce::String> pollExit (pid_t pid)
{
    int status = 0;
    const auto result = waitpid (pid, &status, WNOHANG);
    if (result == pid)
        return describeStatus (status);
    if (result < 0 && errno == ECHILD)
        return juce::String ("ended");
    return std::nullopt;
}

} // namespace kolm::HelperProcess
