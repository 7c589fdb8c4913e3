// The web view's saved data lives in a folder of this user's own.

#include "editor/UserDataFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Checks that perUserDataFolder makes its folder under XDG_DATA_HOME or, failing that, under HOME,
// keeps it closed to other users and refuses a link in its place. The tests steer it through those
// two environment variables, which belong to the whole process, so the fixture saves them before
// each test and puts them back after. Everything happens below a temporary root that is deleted at
// the end. The mode bits are read with lstat, which describes a link itself and not its target.
mode_t permissions (const juce::File& f)
{
    struct stat info {};
    lstat (f.getFullPathName().toRawUTF8(), &info);
    return info.st_mode & 0777;
}

class UserDataFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto* name : { "XDG_DATA_HOME", "HOME" })
            saved.set (name, std::getenv (name) != nullptr ? juce::String (std::getenv (name)) : juce::String());
        root = juce::File::createTempFile ("userdata");
        root.createDirectory();
    }

    void TearDown() override
    {
        for (const auto* name : { "XDG_DATA_HOME", "HOME" })
        {
            const auto value = saved[name];
            // An unset variable was saved as an empty string, so empty means unset here.
            if (value.isEmpty())
                unsetenv (name);
            else
                setenv (name, value.toRawUTF8(), 1);
        }
        root.deleteRecursively();
    }

    juce::File root;
    juce::StringPairArray saved;
};

TEST_F (UserDataFolder, IsMadeUnderTheDataHomeForThisUserAlone)
{
    setenv ("XDG_DATA_HOME", root.getFullPathName().toRawUTF8(), 1);
    const auto folder = kolm::perUserDataFolder ("KolmRack");
    EXPECT_EQ (folder, root.getChildFile ("KolmRock/KolmRack"));
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (permissions (folder), 0700u);
    EXPECT_EQ (permissions (folder.getParentDirectory()), 0700u);
}

TEST_F (UserDataFolder, WithoutAnAbsoluteDataHomeItIsUnderHome)
{
    setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
    // An empty and a relative value must both fall back to .local/share below HOME.
    for (const auto* xdg : { "", "relative/share" })
    {
        setenv ("XDG_DATA_HOME", xdg, 1);
        EXPECT_EQ (kolm::perUserDataFolder ("KolmRackProbe"), root.getChildFile (".local/share/KolmRock/KolmRackProbe")) << xdg;
    }
}

TEST_F (UserDataFolder, AnOpenFolderIsClosedAndALinkIsRefused)
{
    setenv ("XDG_DATA_HOME", root.getFullPathName().toRawUTF8(), 1);
    const auto open = root.getChildFile ("KolmRock/KolmRack");
    open.createDirectory();
    // Set by chmod because the umask could narrow the mode at creation.
    chmod (open.getFullPathName().toRawUTF8(), 0777);
    EXPECT_EQ (kolm::perUserDataFolder ("KolmRack"), open);
    EXPECT_EQ (permissions (open), 0700u);

    const auto elsewhere = root.getChildFile ("elsewhere");
    elsewhere.createDirectory();
    // The target is a real directory, so following the link would seem to work.
    ASSERT_EQ (symlink (elsewhere.getFullPathName().toRawUTF8(), root.getChildFile ("KolmRock/KolmRackProbe").getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (kolm::perUserDataFolder ("KolmRackProbe"), juce::File());
}
} // namespace
