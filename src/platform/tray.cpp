/*
 * Turns a tray event into readable text, and hashes it by its kind and, for menu entries, by their
 * number or key.
 */
#include "platform/tray.hpp"

#include <fmt/format.h>

namespace brevalink {

std::string describe(const TrayEvent& event) {
  struct Text {
    std::string operator()(const TrayEvent::ItemNumber& n) const {
      return fmt::format("ItemNumber({})", n.value);
    }
    std::string operator()(const TrayEvent::Click&) const { return "Click"; }
    std::string operator()(const TrayEvent::DoubleClick&) const { return "DoubleClick"; }
    std::string operator()(const TrayEvent::ItemKey& k) const {
      return fmt::format("ItemKey(\"{}\")", k.value);
    }
  };
  // std::visit calls the Text overload for the kind the event holds, so ItemKey{"quit"} gives
  // ItemKey("quit").
  return std::visit(Text{}, event.value);
}

}  // namespace brevalink

std::size_t std::hash<brevalink::TrayEvent>::operator()(
    const brevalink::TrayEvent& event) const noexcept {
  using brevalink::TrayEvent;
  std::size_t value = 0;
  if (auto* n = std::get_if<TrayEvent::ItemNumber>(&event.value))
    value = std::hash<std::uint32_t>{}(n->value);
  if (auto* k = std::get_if<TrayEvent::ItemKey>(&event.value))
    value = std::hash<std::string>{}(k->value);
  // Adding the kind's index keeps payload-less events apart: Click gives 0*31+1 = 1 and
  // DoubleClick gives 2.
  return value * 31 + event.value.index();
}
