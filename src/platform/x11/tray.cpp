#include "platform/tray.hpp"

namespace brevalink::platform {
namespace {

class X11TrayFacility final : public TrayFacility {
 public:
  std::expected<std::shared_ptr<TrayIcon>, std::string> create_icon(TrayIconSpec) override {
    return std::unexpected(std::string("system tray not available"));
  }
  void run_event_loop(const std::function<void(TrayLoop&)>&) override {}
};

}  // namespace

Provider<TrayFacility>& tray_facility_provider() {
  static Provider<TrayFacility> provider([]() -> std::unique_ptr<TrayFacility> {
    return std::make_unique<X11TrayFacility>();
  });
  return provider;
}

}  // namespace brevalink::platform
