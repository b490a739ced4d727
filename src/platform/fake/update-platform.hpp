// In-memory stand-ins for the temporary folder, the installer trust check and the process
// start, for tests of the update jobs.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/installer-trust.hpp"
#include "platform/process-start.hpp"
#include "platform/temp-folder.hpp"

namespace brevalink::platform::fake {

class FakeTempFolder final : public TempFolder {
 public:
  explicit FakeTempFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::expected<std::filesystem::path, std::string> user_temp_folder() override {
    if (folder_.empty()) return std::unexpected(std::string("no temporary folder"));
    return folder_;
  }

 private:
  std::filesystem::path folder_;
};

// Trusts exactly the files the test says it trusts; remembers every question.
class FakeInstallerTrust final : public InstallerTrust {
 public:
  explicit FakeInstallerTrust(bool trusted) : trusted_(trusted) {}
  std::expected<void, std::string> verify_installer(const ProgramFile& file, std::string_view link) override {
    std::lock_guard lock(mutex_);
    checked_.push_back({file.path(), std::string(link)});
    if (!trusted_) return std::unexpected(std::string("not signed"));
    return {};
  }
  struct Check {
    std::filesystem::path file;
    std::string link;
  };
  std::vector<Check> checked() {
    std::lock_guard lock(mutex_);
    return checked_;
  }

 private:
  bool trusted_;
  std::mutex mutex_;
  std::vector<Check> checked_;
};

class FakeProcessStart final : public ProcessStart {
 public:
  explicit FakeProcessStart(bool succeeds = true) : succeeds_(succeeds) {}
  std::expected<void, std::string> start_detached(const ProgramFile& program, std::string_view) override {
    std::lock_guard lock(mutex_);
    started_.push_back(program.path());
    if (!succeeds_) return std::unexpected(std::string("cannot start"));
    return {};
  }
  std::vector<std::filesystem::path> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  bool succeeds_;
  std::mutex mutex_;
  std::vector<std::filesystem::path> started_;
};

}  // namespace brevalink::platform::fake
