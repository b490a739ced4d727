// The toolkit's colour theme: scheme, colours, tooltips, focus, scrollbars, box drawing.
#pragma once

#include <cstdint>

namespace brevalink {

// The theme's values, for what the toolkit does not draw (the tray's menu and tooltip).
namespace theme {
struct Rgb {
  std::uint8_t r, g, b;
};
inline constexpr Rgb background{217, 228, 241};
inline constexpr Rgb background2{255, 255, 255};
inline constexpr Rgb foreground{30, 57, 91};
inline constexpr Rgb inactive{53, 73, 106};
inline constexpr Rgb selection{51, 51, 51};
inline constexpr Rgb selection_text{255, 255, 255};  // the toolkit's contrast to `selection`
inline constexpr Rgb free_colour{234, 241, 250};
inline constexpr Rgb tooltip_background{255, 255, 255};
inline constexpr Rgb tooltip_text = foreground;
// The toolkit draws FL_HELVETICA through Xft as this fontconfig family, menus at its normal
// size; sizes are in pixels.
inline constexpr const char* font_family = "sans";
inline constexpr int normal_font_size = 14;
inline constexpr int tooltip_font_size = 13;
}  // namespace theme

// On the UI thread, after the scheme "base" is set.
void apply_theme();

}  // namespace brevalink
