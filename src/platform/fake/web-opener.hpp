// In-memory web-address opener for tests: records the addresses, fails on request.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/web-opener.hpp"

namespace brevalink::platform {

class FakeWebOpener final : public WebOpener {
 public:
  std::expected<void, std::string> open(const std::string& address, std::string_view) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(address);
    if (fail_) return std::unexpected(std::string("Web address error: refused"));
    return {};
  }
  void fail(bool value) {
    std::lock_guard lock(mutex_);
    fail_ = value;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> opened_;
  bool fail_ = false;
};

}  // namespace brevalink::platform
