#include "UserDataFolder.h"

#include "ProductSettings.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kolm
{
namespace
{
constexpr mode_t ownerOnly = 0700;

juce::File homeFolder()
{
    if (const auto* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return juce::File (home);
    if (const auto* entry = getpwuid (getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return juce::File (entry->pw_dir);
    return {};
}

juce::File dataHome()
{
    if (const auto* xdg = std::getenv ("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        return juce::File (xdg);
    const auto home = homeFolder();
    return home == juce::File() ? juce::File() : home.getChildFile (".local/share");
}

// Makes the folder (its parents as the system's default) or takes an existing one, which
// must be a real folder owned by this user; leaves it readable by this user alone.
bool ensurePrivateFolder (const juce::File& folder, bool restrictExisting)
{
    const auto path = folder.getFullPathName().toStdString();
    if (mkdir (path.c_str(), ownerOnly) != 0 && errno != EEXIST)
        return false;

    struct stat info {};
    if (lstat (path.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != getuid())
        return false;
    if (restrictExisting && (info.st_mode & 0777) != ownerOnly)
        return chmod (path.c_str(), ownerOnly) == 0;
    return true;
}
} // namespace

juce::File perUserDataFolder (const juce::String& name)
{
    const auto base = dataHome();
    if (base == juce::File() || ! base.createDirectory())
        return {};

    const auto maker = base.getChildFile (ProductSettings::makerDataFolder);
    const auto folder = maker.getChildFile (name);
    if (! ensurePrivateFolder (maker, false) || ! ensurePrivateFolder (folder, true))
        return {};
    return folder;
}

} // namespace kolm
