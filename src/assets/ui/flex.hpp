// FLTK 1.3 has no Fl_Flex: a group that lays its visible children out in one column or
// row, with a gap between them, sharing the length equally.
#pragma once

#include <FL/Fl_Group.H>

namespace brevalink {

class Fl_Flex : public Fl_Group {
 public:
  enum { COLUMN = 0, ROW = 1 };

  Fl_Flex(int X, int Y, int W, int H, int direction = COLUMN, const char* label = nullptr);

  int gap() const { return gap_; }
  void gap(int pixels);
  // Places the children; also done on every resize and before the first draw.
  void layout();

  void resize(int X, int Y, int W, int H) override;

 protected:
  void draw() override;

 private:
  int direction_;
  int gap_ = 0;
};

}  // namespace brevalink
