/*
 * Applies the theme to the toolkit on the UI thread: the gtk+ scheme, the theme's colours, flat
 * box drawing in place of the scheme's up and down boxes and frames, tooltip look, no focus box
 * and 15-pixel scrollbars. The box functions draw a one-pixel outline with a top line, and the
 * set_boxtype insets of 1, 1, 2, 2 tell the toolkit that this border is one pixel on each side.
 */
#include "assets/ui/theme.hpp"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Tooltip.H>
#include <FL/fl_draw.H>

namespace brevalink {
namespace {

Fl_Color rgb(theme::Rgb c) { return fl_rgb_color(c.r, c.g, c.b); }
void set_colour(Fl_Color index, theme::Rgb c) { Fl::set_color(index, c.r, c.g, c.b); }

// Raised: a flat fill with a light top edge and a darker outline.
void draw_up_frame(int x, int y, int w, int h, Fl_Color c) {
  // fl_color_average keeps 70% of c, so the outline is 30% darker; the top line keeps 40% of c and
  // mixes in 60% white.
  fl_color(fl_color_average(c, FL_BLACK, 0.70f));
  fl_rect(x, y, w, h);
  fl_color(fl_color_average(c, FL_WHITE, 0.40f));
  fl_xyline(x + 1, y + 1, x + w - 2);
}

void draw_up_box(int x, int y, int w, int h, Fl_Color c) {
  fl_color(c);
  // The fill is inset one pixel so the frame drawn after it covers the edge.
  fl_rectf(x + 1, y + 1, w - 2, h - 2);
  draw_up_frame(x, y, w, h, c);
}

// Sunken: a darker top edge inside the outline.
void draw_down_frame(int x, int y, int w, int h, Fl_Color c) {
  fl_color(fl_color_average(c, FL_BLACK, 0.60f));
  fl_rect(x, y, w, h);
  // Keeping 85% of c makes the top line only a little darker, against the outline's 40%.
  fl_color(fl_color_average(c, FL_BLACK, 0.85f));
  fl_xyline(x + 1, y + 1, x + w - 2);
}

void draw_down_box(int x, int y, int w, int h, Fl_Color c) {
  fl_color(c);
  fl_rectf(x + 1, y + 1, w - 2, h - 2);
  draw_down_frame(x, y, w, h, c);
}

}  // namespace

void apply_theme() {
  // The scheme resets box types and the scrollbar size, so it comes first.
  Fl::scheme("gtk+");

  Fl::background(theme::background.r, theme::background.g, theme::background.b);
  Fl::background2(theme::background2.r, theme::background2.g, theme::background2.b);
  Fl::foreground(theme::foreground.r, theme::foreground.g, theme::foreground.b);
  set_colour(FL_INACTIVE_COLOR, theme::inactive);
  set_colour(FL_SELECTION_COLOR, theme::selection);
  set_colour(FL_FREE_COLOR, theme::free_colour);

  // The thin kinds reuse the same drawing, so thin and normal boxes look alike.
  Fl::set_boxtype(FL_UP_BOX, draw_up_box, 1, 1, 2, 2);
  Fl::set_boxtype(FL_DOWN_BOX, draw_down_box, 1, 1, 2, 2);
  Fl::set_boxtype(FL_THIN_UP_BOX, draw_up_box, 1, 1, 2, 2);
  Fl::set_boxtype(FL_THIN_DOWN_BOX, draw_down_box, 1, 1, 2, 2);
  Fl::set_boxtype(FL_UP_FRAME, draw_up_frame, 1, 1, 2, 2);
  Fl::set_boxtype(FL_DOWN_FRAME, draw_down_frame, 1, 1, 2, 2);
  Fl::set_boxtype(FL_THIN_UP_FRAME, draw_up_frame, 1, 1, 2, 2);
  Fl::set_boxtype(FL_THIN_DOWN_FRAME, draw_down_frame, 1, 1, 2, 2);

  Fl_Tooltip::color(FL_WHITE);  // theme::tooltip_background
  Fl_Tooltip::textcolor(rgb(theme::tooltip_text));
  Fl_Tooltip::size(theme::tooltip_font_size);
  Fl_Tooltip::delay(0.5f);

  // Turns off the dotted focus box.
  Fl::option(Fl::OPTION_VISIBLE_FOCUS, false);
  Fl::scrollbar_size(15);
}

}  // namespace brevalink
