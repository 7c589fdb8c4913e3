#pragma once

// The maker's own addresses and names that the editor uses: one place for every
// setting of the product that is ours to choose.
namespace kolm::ProductSettings
{
// The sample-library service's API: the page's "orvaneapi/..." requests continue this
// address (it ends in "/").
inline constexpr const char* libraryApiBase = "https://api.orvane.kolmrock.com/v1/";

// The library's version list on the service's download host.
inline constexpr const char* libraryVersionListAddress = "https://dl.orvane.kolmrock.com/download/versions.json";
} // namespace kolm::ProductSettings
