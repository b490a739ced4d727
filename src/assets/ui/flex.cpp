#include "assets/ui/flex.hpp"

#include <algorithm>
#include <vector>

namespace brevalink {

Fl_Flex::Fl_Flex(int X, int Y, int W, int H, int direction, const char* label)
    : Fl_Group(X, Y, W, H, label), direction_(direction) {}

void Fl_Flex::gap(int pixels) {
  gap_ = std::max(0, pixels);
  layout();
}

void Fl_Flex::layout() {
  std::vector<Fl_Widget*> shown;
  for (int i = 0; i < children(); ++i)
    if (child(i)->visible()) shown.push_back(child(i));
  if (shown.empty()) return;
  const int n = static_cast<int>(shown.size());
  const int length = std::max(0, (direction_ == COLUMN ? h() : w()) - gap_ * (n - 1));
  int at = direction_ == COLUMN ? y() : x();
  for (int i = 0; i < n; ++i) {
    // The remainder goes to the first children, one pixel each.
    const int size = length / n + (i < length % n ? 1 : 0);
    if (direction_ == COLUMN)
      shown[i]->resize(x(), at, w(), size);
    else
      shown[i]->resize(at, y(), size, h());
    at += size + gap_;
  }
}

void Fl_Flex::resize(int X, int Y, int W, int H) {
  Fl_Widget::resize(X, Y, W, H);
  layout();
}

void Fl_Flex::draw() {
  layout();
  Fl_Group::draw();
}

}  // namespace brevalink
