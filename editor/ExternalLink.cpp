/*
 * Tests an address against a narrow https form and, when it passes, starts xdg-open on it.
 * openExternalLink runs the test itself, so callers need no check beforehand. A true result says
 * that the opener started, not that a browser showed the page.
 */
#include "ExternalLink.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace kolm
{
namespace
{
constexpr const char* securePrefix = "https://";

bool isForbiddenCharacter (juce::juce_wchar c)
{
    return c < 0x21 || c == 0x7f || c == '"' || c == '\'' || c == '`' || c == '$' || c == '\\'
        || juce::CharacterFunctions::isWhitespace (c);
}

bool isHostCharacter (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}
} // namespace

bool isOpenableExternalLink (const juce::String& url)
{
    if (! url.startsWith (securePrefix))
        return false;

    for (auto c : url)
        if (isForbiddenCharacter (c) || c > 0x7e)
            return false;

    // The host runs up to the first "/", "?" or "#". For "a.b:80/x" it is "a.b:80", so a port
    // fails the character test below at ":", and a user name fails at "@".
    const auto rest = url.substring ((int) std::strlen (securePrefix));
    const auto hostEnd = rest.indexOfAnyOf ("/?#");
    const auto host = hostEnd < 0 ? rest : rest.substring (0, hostEnd);
    if (host.isEmpty() || host.startsWithChar ('.') || host.startsWithChar ('-'))
        return false;

    for (auto c : host)
        if (! isHostCharacter (c))
            return false;

    return true;
}

bool openExternalLink (const juce::String& url)
{
    if (! isOpenableExternalLink (url))
        return false;

    const auto address = url.toStdString();
    char program[] = "xdg-open";
    char* const argv[] = { program, const_cast<char*> (address.c_str()), nullptr };

    pid_t child = 0;
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    const int result = posix_spawnp (&child, program, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy (&attributes);
    // posix_spawnp returns the error number itself; after a failure there is no child to reap.
    if (result != 0)
        return false;

    // Not waited for here: a short thread reaps it, so no zombie is left behind.
    juce::Thread::launch ([child] { int status = 0; while (waitpid (child, &status, 0) < 0 && errno == EINTR) {} });
    return true;
}

} // namespace kolm
