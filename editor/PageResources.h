#pragma once

#include "webview/WebBrowserComponent.h"

#include <optional>
#include <vector>

// What the resource provider serves besides the library: the page's embedded files and
// the WAV made from the processor's capture. Plain functions, any thread.
namespace kolm
{
using Resource = WebBrowserComponent::Resource;

// A request as the web view hands it over: its path (leading "/" removed; empty means
// the page itself) and its query (the text after the first "?").
struct ResourceRequest
{
    juce::String path;
    juce::String query;
};

inline constexpr const char* pageFileName = "plugin.html";

ResourceRequest parseResourceRequest (const juce::String& request);

// The text after the last "/", or the whole path when there is none.
juce::String lastPathSegment (const juce::String& path);

// The content type for a file name by its ending.
juce::String mimeTypeFor (const juce::String& fileName);

// The embedded file whose name as the web build wrote it equals fileName exactly,
// with its content type; nothing when there is none.
std::optional<Resource> findEmbeddedFile (const juce::String& fileName);

// A 16-bit stereo PCM WAV file of the captured frames (the shorter channel decides the
// count); samples scaled by 32767, clamped symmetrically and cut towards zero. Empty
// when there is nothing to write or the file would not fit a WAV's 32-bit sizes.
std::vector<std::byte> makeCaptureWav (const std::vector<float>& left, const std::vector<float>& right, double sampleRate);
} // namespace kolm
