#pragma once

// The content type of a served file by the ending of its name, tested in this order,
// case-sensitively. Anything else is served as "application/octet-stream"; so is the
// page's ".mjs" module, on purpose: the page must not run it as a module inside the
// product (the native loop engine matches loops to the tempo there).
namespace kolm
{
struct MimeTableEntry
{
    const char* suffix;
    const char* mimeType;
};

inline constexpr MimeTableEntry mimeTable[] = {
    { ".html", "text/html" },
    { ".js", "text/javascript" },
    { ".css", "text/css" },
    { ".svg", "image/svg+xml" },
    { ".png", "image/png" },
    { ".woff2", "font/woff2" },
    { ".wav", "audio/wav" },
    { ".json", "application/json" },
};

inline constexpr const char* fallbackMimeType = "application/octet-stream";
} // namespace kolm
