#pragma once

namespace kelvra
{
/** The maker's web page, opened by the status bar's call to action and the Room's links. */
inline constexpr const char* kMakerWebPage = "https://tavrin.ai";

/** The query the status bar's call to action appends to the maker's web page. */
inline constexpr const char* kStatusBarCtaQuery = "?utm_source=kelvra&utm_medium=plugin&utm_campaign=statusbar_cta";
} // namespace kelvra
