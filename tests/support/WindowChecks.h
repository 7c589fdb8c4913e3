#pragma once

// What the window tests look at from outside the window: screenshots, a few pixels of
// them, the helper processes a test started and the test program's own threads. Header
// only: the window tests link different JUCE builds. Linux and X11 only.

#include <juce_graphics/juce_graphics.h>

#include <fcntl.h>
#include <iterator>
#include <set>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace kolm::testing
{

// Where the window tests leave their screenshots: build/test-artefacts.
inline juce::File testArtefactsFolder()
{
    const auto folder = juce::File (KOLM_TEST_ARTEFACTS);
    folder.createDirectory();
    return folder;
}

// The X window (with what is embedded in it) as a PNG file, through ImageMagick's import.
inline bool saveWindowShot (unsigned long windowId, const juce::File& png)
{
    png.deleteFile();
    juce::ChildProcess import;
    const juce::StringArray command { "import", "-window", "0x" + juce::String::toHexString ((juce::int64) windowId), png.getFullPathName() };
    if (! import.start (command, 0) || ! import.waitForProcessToFinish (20000))
        return false;
    return import.getExitCode() == 0 && png.existsAsFile();
}

inline juce::Image loadShot (const juce::File& png) { return juce::ImageFileFormat::loadFrom (png); }

// The fallback panel fills the window: its background along the left margin, its gold
// title near the top.
inline bool showsFallbackPanel (const juce::Image& shot)
{
    if (! shot.isValid() || shot.getWidth() < 200 || shot.getHeight() < 200)
        return false;
    const auto panel = juce::Colour (0xff0b0d12);
    int panelPixels = 0, samples = 0;
    for (int y = shot.getHeight() / 5; y < shot.getHeight() * 4 / 5; y += 16)
    {
        ++samples;
        if (shot.getPixelAt (8, y).getARGB() == panel.getARGB())
            ++panelPixels;
    }
    bool gold = false;
    for (int y = 0; y < shot.getHeight() / 2 && ! gold; y += 2)
        for (int x = 0; x < shot.getWidth() / 2 && ! gold; x += 2)
        {
            const auto c = shot.getPixelAt (x, y);
            gold = c.getRed() > 0xc0 && c.getGreen() > 0x80 && c.getGreen() < 0xc0 && c.getBlue() < 0x70;
        }
    return samples > 0 && panelPixels == samples && gold;
}

// Files under /proc report no size, so they are read to their end. A process can end
// while its files are read: what was read so far is returned (streams would throw).
inline juce::String readProcFile (const juce::String& path)
{
    std::string text;
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char chunk[4096];
    for (ssize_t n; (n = ::read (fd, chunk, sizeof (chunk))) > 0;)
        text.append (chunk, (size_t) n);
    ::close (fd);
    return juce::String (text);
}

struct ProcessInfo
{
    pid_t pid = 0, parent = 0;
    char state = '?';
    juce::String name;
};

inline std::vector<ProcessInfo> listProcesses()
{
    std::vector<ProcessInfo> result;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().getIntValue();
        if (pid <= 0)
            continue;
        // pid (name) state ppid ...; the name may hold blanks and parentheses.
        const auto stat = readProcFile (entry.getChildFile ("stat").getFullPathName());
        const auto open = stat.indexOfChar ('('), close = stat.lastIndexOfChar (')');
        if (open < 0 || close < open)
            continue;
        const auto fields = juce::StringArray::fromTokens (stat.substring (close + 1).trim(), " ", "");
        if (fields.size() < 2)
            continue;
        result.push_back ({ (pid_t) pid, (pid_t) fields[1].getIntValue(), (char) fields[0][0], stat.substring (open + 1, close) });
    }
    return result;
}

// Live (not yet reaped) children of this process running the web view helper.
inline std::vector<pid_t> helperChildren()
{
    std::vector<pid_t> pids;
    for (const auto& p : listProcesses())
        if (p.parent == getpid() && p.name.startsWith ("kolmrack-webvi") && p.state != 'Z')
            pids.push_back (p.pid);
    return pids;
}

// Live processes started by these helpers (WebKit's web and network processes).
inline std::vector<pid_t> childrenOf (const std::set<pid_t>& parents)
{
    std::vector<pid_t> pids;
    for (const auto& p : listProcesses())
        if (parents.count (p.parent) != 0 && p.state != 'Z')
            pids.push_back (p.pid);
    return pids;
}

inline bool isLiveProcess (pid_t pid)
{
    const auto stat = readProcFile ("/proc/" + juce::String (pid) + "/stat");
    const auto close = stat.lastIndexOfChar (')');
    return close > 0 && stat.length() > close + 2 && stat[close + 2] != 'Z';
}

inline int threadCount() { return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories); }

} // namespace kolm::testing
