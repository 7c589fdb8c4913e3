// The embedded table the plug-in serves the page from: the files of the current web
// build, byte for byte, under the names and in the order the resource provider walks.
#include "ExpectedPageFiles.h"
#include "WebFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
// Reads a whole file into a string. A file that cannot be opened gives an empty string, which then
// fails the comparison with a non-empty table entry.
std::string readFile (const char* path)
{
    // Binary mode keeps line endings untranslated, so sizes and bytes can match exactly.
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

constexpr int expectedCount = (int) std::size (expectedPageFiles);
} // namespace

TEST (PageFiles, TheTableListsEveryBuiltFileInOrder)
{
    // Stops the test on a mismatch, so the loop never indexes either list past its end.
    ASSERT_EQ (WebFiles::namedResourceListSize, expectedCount);
    ASSERT_EQ (expectedCount, 26);
    for (int i = 0; i < expectedCount; ++i)
        EXPECT_STREQ (WebFiles::getNamedResourceOriginalFilename (WebFiles::namedResourceList[i]),
                      expectedPageFiles[i].name) << "entry " << i;
}

TEST (PageFiles, EveryEntryHoldsTheCurrentBuildsBytes)
{
    for (int i = 0; i < expectedCount; ++i)
    {
        const std::string built = readFile (expectedPageFiles[i].builtPath);
        int size = -1;
        const char* data = WebFiles::getNamedResource (WebFiles::namedResourceList[i], size);
        // Building a string from a null pointer is undefined, so a failed lookup has to end the
        // test here.
        ASSERT_NE (data, nullptr) << expectedPageFiles[i].name;
        EXPECT_GT (size, 0) << expectedPageFiles[i].name << " is empty";
        // The explicit size lets the comparison run past zero bytes inside a file.
        EXPECT_EQ (std::string (data, (size_t) size), built) << expectedPageFiles[i].name;
    }
}

TEST (PageFiles, LookupsByResourceName)
{
    int size = -1;
    EXPECT_NE (WebFiles::getNamedResource ("plugin_html", size), nullptr);
    // Relies on plugin_html being the last entry of the list.
    EXPECT_EQ (size, (int) readFile (expectedPageFiles[expectedCount - 1].builtPath).size());

    // Resource names drop the dashes, turn the dot into an underscore and keep underscores already
    // there.
    EXPECT_STREQ (WebFiles::getNamedResourceOriginalFilename ("pluginkolmrackDmspm2gE_css"), "plugin-kolmrack-Dmspm2gE.css");
    EXPECT_STREQ (WebFiles::getNamedResourceOriginalFilename ("pluginkolmrackD_22FlRX_js"), "plugin-kolmrack-D_22FlRX.js");
    EXPECT_EQ (WebFiles::getNamedResourceOriginalFilename ("pluginkolmrack_css"), nullptr);

    // Names match exactly, case included. A miss overwrites size with 0.
    for (const char* unknown : { "plugin.html", "", "PLUGIN_HTML", static_cast<const char*> (nullptr) })
    {
        size = -1;
        EXPECT_EQ (WebFiles::getNamedResource (unknown, size), nullptr) << (unknown ? unknown : "(null)");
        EXPECT_EQ (size, 0);
    }
}
