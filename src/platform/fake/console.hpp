// In-memory console for tests.
#pragma once

#include "platform/console.hpp"

namespace brevalink::platform::fake {

// shared() reports shared_terminal as the test sets it; release() only sets released, so a test
// can check that it was called.
class FakeConsole final : public Console {
 public:
  bool shared_terminal = false;
  bool released = false;

  bool shared() override { return shared_terminal; }
  void release() override { released = true; }
  void ignore_broken_pipe() override {}
};

}  // namespace brevalink::platform::fake
