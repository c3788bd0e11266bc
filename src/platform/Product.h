#pragma once

namespace vesk
{
inline constexpr const char* productName = "VESK";
inline constexpr const char* productVersion = "0.1.0";

// The maker's web address: export stamps, credits and the update check's product page.
inline constexpr const char* makerWebAddress = "https://vesk.audio";
} // namespace vesk
