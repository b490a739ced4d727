// The two tray icons, carried inside the program as ICO files (images/tray-*.ico).
#pragma once

#include <array>
#include <cstdint>

namespace brevalink {

// Shown while expansion is on: one 29 x 32 image, 32 bits.
extern const std::array<std::uint8_t, 3902> active_icon;
// Shown while expansion is off: one 32 x 32 image, 32 bits.
extern const std::array<std::uint8_t, 4286> inactive_icon;

}  // namespace brevalink
