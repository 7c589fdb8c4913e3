#pragma once

// Values the product invents for itself, kept in one place.
namespace ProductSettings
{
// Who the window says it is (the build's identity).
inline constexpr const char* productName = JucePlugin_Name;
inline constexpr const char* version = JucePlugin_VersionString;

// The support page that the fallback panel's "Get help" opens.
inline constexpr const char* supportPage = "https://kolmrock.com/support/kolm-rack";

// Set to any non-empty value, this shows the fallback panel over the page.
inline constexpr const char* forceFallbackVariable = "KOLM RACK_FORCE_FALLBACK";

// The web view's saved data, per user: $XDG_DATA_HOME/<maker>/<view> (or the probe's).
inline constexpr const char* makerDataFolder = "KolmRock";
inline constexpr const char* webViewDataFolder = "KolmRack";
inline constexpr const char* probeDataFolder = "KolmRackProbe";

// The sample-library service's API: the page's "orvaneapi/..." requests continue this
// address (it ends in "/").
inline constexpr const char* libraryApiBase = "https://api.orvane.kolmrock.com/v1/";

// The library's version list on the service's download host.
inline constexpr const char* libraryVersionListAddress = "https://dl.orvane.kolmrock.com/download/versions.json";
} // namespace ProductSettings
