// The standalone program with the helper beside it: the helper starts with its window and
// goes when the program is killed outright.

#include "WindowFixture.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. The child is given the same environment, DISPLAY
// included.
extern char** environ;

namespace
{
using namespace kolm::testing;

// The prefix fits within the 15 characters Linux keeps of a process name. Zombies are left out
// because they have already ended.
std::vector<pid_t> helpersOf (pid_t parent)
{
    std::vector<pid_t> pids;
    for (const auto& p : listProcesses())
        if (p.parent == parent && p.name.startsWith ("kolmrack-webvi") && p.state != 'Z')
            pids.push_back (p.pid);
    return pids;
}

TEST (Standalone, ItsHelperGoesWhenTheProgramIsKilled)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init (&quiet);
    posix_spawn_file_actions_addopen (&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&quiet, 2, "/dev/null", O_WRONLY, 0);
    char path[] = KOLM_STANDALONE;
    char* argv[] = { path, nullptr };
    pid_t pid = -1;
    const auto started = posix_spawn (&pid, path, &quiet, nullptr, argv, environ);
    posix_spawn_file_actions_destroy (&quiet);
    ASSERT_EQ (started, 0);

    std::vector<pid_t> helpers;
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while ((helpers = helpersOf (pid)).empty() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (20);
    // Two helpers fail the test as well as none. FAIL returns at once, so the program is killed
    // and reaped before it.
    if (helpers.size() != 1u)
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        FAIL() << "the standalone program started no helper beside it";
    }

    // SIGKILL cannot be caught, so the program has no chance to stop its helper. The orphan then
    // gets a new parent and helpersOf would miss it, so the pid found earlier is watched.
    kill (pid, SIGKILL);
    int status = 0;
    waitpid (pid, &status, 0);
    const auto gone = juce::Time::getMillisecondCounter() + 3000;
    while (isLiveProcess (helpers[0]) && juce::Time::getMillisecondCounter() < gone)
        juce::Thread::sleep (10);
    EXPECT_FALSE (isLiveProcess (helpers[0])) << "the helper outlived its program";
}
} // namespace
