#include "assets/ui/theme.hpp"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Tooltip.H>
#include <FL/fl_draw.H>

namespace brevalink {
namespace {

Fl_Color foreground_colour() { return fl_rgb_color(30, 57, 91); }

// Raised: a flat fill with a light top edge and a darker outline.
void draw_up_frame(int x, int y, int w, int h, Fl_Color c) {
  fl_color(fl_color_average(c, FL_BLACK, 0.70f));
  fl_rect(x, y, w, h);
  fl_color(fl_color_average(c, FL_WHITE, 0.40f));
  fl_xyline(x + 1, y + 1, x + w - 2);
}

void draw_up_box(int x, int y, int w, int h, Fl_Color c) {
  fl_color(c);
  fl_rectf(x + 1, y + 1, w - 2, h - 2);
  draw_up_frame(x, y, w, h, c);
}

// Sunken: a darker top edge inside the outline.
void draw_down_frame(int x, int y, int w, int h, Fl_Color c) {
  fl_color(fl_color_average(c, FL_BLACK, 0.60f));
  fl_rect(x, y, w, h);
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

  Fl::background(217, 228, 241);
  Fl::background2(255, 255, 255);
  Fl::foreground(30, 57, 91);
  Fl::set_color(FL_INACTIVE_COLOR, 53, 73, 106);
  Fl::set_color(FL_SELECTION_COLOR, 51, 51, 51);
  Fl::set_color(FL_FREE_COLOR, 234, 241, 250);

  Fl::set_boxtype(FL_UP_BOX, draw_up_box, 1, 1, 2, 2);
  Fl::set_boxtype(FL_DOWN_BOX, draw_down_box, 1, 1, 2, 2);
  Fl::set_boxtype(FL_THIN_UP_BOX, draw_up_box, 1, 1, 2, 2);
  Fl::set_boxtype(FL_THIN_DOWN_BOX, draw_down_box, 1, 1, 2, 2);
  Fl::set_boxtype(FL_UP_FRAME, draw_up_frame, 1, 1, 2, 2);
  Fl::set_boxtype(FL_DOWN_FRAME, draw_down_frame, 1, 1, 2, 2);
  Fl::set_boxtype(FL_THIN_UP_FRAME, draw_up_frame, 1, 1, 2, 2);
  Fl::set_boxtype(FL_THIN_DOWN_FRAME, draw_down_frame, 1, 1, 2, 2);

  Fl_Tooltip::color(FL_WHITE);
  Fl_Tooltip::textcolor(foreground_colour());
  Fl_Tooltip::size(13);
  Fl_Tooltip::delay(0.5f);

  Fl::option(Fl::OPTION_VISIBLE_FOCUS, false);
  Fl::scrollbar_size(15);
}

}  // namespace brevalink
