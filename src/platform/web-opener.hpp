// Opens a web address with the desktop's default handler.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/provider.hpp"

namespace brevalink::platform {

class WebOpener {
 public:
  virtual ~WebOpener() = default;
  // Hands the address over and returns without waiting for the browser. Environment
  // variables whose names begin with `withheld_prefix` do not reach the handler.
  virtual std::expected<void, std::string> open(const std::string& address, std::string_view withheld_prefix) = 0;
};

Provider<WebOpener>& web_opener();

std::unique_ptr<WebOpener> make_x11_web_opener();

}  // namespace brevalink::platform
