/*
 * Runs addresses through the two external-link functions. The table goes through
 * isOpenableExternalLink alone, and just two refused addresses reach openExternalLink, so no test
 * asks for a link to be opened for real.
 */
#include "editor/ExternalLink.h"

#include <gtest/gtest.h>

namespace
{
struct LinkCase
{
    const char* url;
    bool openable;
};

TEST (ExternalLink, OnlyPlainHttpsAddressesToALowerCaseHostAreOpenable)
{
    const LinkCase cases[] = {
        { "https://kolmrock.com", true },
        { "https://www.kolm-rock.com/support?topic=editor#help", true },
        { "https://a1.example.org/path/to/page", true },
        { "http://kolmrock.com", false },
        { "HTTPS://kolmrock.com", false },
        { "Https://kolmrock.com", false },
        { "mailto:help@kolmrock.com", false },
        { "https://", false },
        { "https:///path", false },
        { "https://kolmrock.com/\"quoted\"", false },
        { "https://kolmrock.com/'quoted'", false },
        { "https://kolmrock.com/`id`", false },
        { "https://kolmrock.com/$HOME", false },
        { "https://kolmrock.com/a\\b", false },
        { "https://kolmrock.com/a b", false },
        { "https://kolmrock.com/a\tb", false },
        { "https://kolmrock.com/a\nb", false },
        { "https://kolmrock.com/a\rb", false },
        { "https://kolmrock.com/\x01", false },
        { "https://kolmrock.com/\x7f", false },
        { " https://kolmrock.com", false },
        { "https://KolmRock.com", false },
        { "https://kolm_rock.com", false },
        { "https://kolmrock.com:8443/", false }, // a port is not a host character
        { "https://user@kolmrock.com", false },
        { "https://-kolmrock.com", false },
        { "", false },
    };

    // The address is the failure message, as the rows share this one line.
    for (const auto& c : cases)
        EXPECT_EQ (kolm::isOpenableExternalLink (juce::String::fromUTF8 (c.url)), c.openable) << c.url;
}

TEST (ExternalLink, NonAsciiCharactersAreRefused)
{
    // The bytes c3 b6 are an o with diaeresis in the host. The literal is split after them because
    // a hex escape takes every hex digit that follows, and the c of "ck" would join it.
    EXPECT_FALSE (kolm::isOpenableExternalLink (juce::String::fromUTF8 ("https://kolmr\xc3\xb6" "ck.com")));
    // The bytes e2 80 ae are U+202E, the right-to-left override, which changes the order in which
    // the text after it is displayed.
    EXPECT_FALSE (kolm::isOpenableExternalLink (juce::String::fromUTF8 ("https://kolmrock.com/\xe2\x80\xae")));
}

TEST (ExternalLink, ARefusedAddressStartsNothing)
{
    EXPECT_FALSE (kolm::openExternalLink ("http://kolmrock.com"));
    EXPECT_FALSE (kolm::openExternalLink ("https://kolmrock.com/$(reboot)"));
}
} // namespace
