// xdg-open with the address as its one argument, started with posix_spawn: no shell sees it.
#include "platform/web-opener.hpp"

#include <fmt/format.h>

#include "platform/x11/detached-spawn.hpp"

namespace brevalink::platform {
namespace {

class X11WebOpener final : public WebOpener {
 public:
  std::expected<void, std::string> open(const std::string& address, std::string_view withheld_prefix) override {
    // A leading '-' would be read as an option of xdg-open.
    if (address.empty() || address.front() == '-')
      return std::unexpected(fmt::format("Web address error: {:?} cannot be opened", address));
    auto started = spawn_detached({"xdg-open", address}, ProgramLookup::SearchPath, withheld_prefix);
    if (!started) return std::unexpected(fmt::format("Web address error: {}", started.error()));
    return {};
  }
};

}  // namespace

std::unique_ptr<WebOpener> make_x11_web_opener() { return std::make_unique<X11WebOpener>(); }

Provider<WebOpener>& web_opener() {
  static Provider<WebOpener> provider(&make_x11_web_opener);
  return provider;
}

}  // namespace brevalink::platform
