#include "assets/store/configuration.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace brevalink {

namespace {

struct Field {
  const char* name;
  std::string Configuration::*member;
};

constexpr std::array<Field, 6> fields{{
    {"server_base_address", &Configuration::server_base_address},
    {"server_access_token", &Configuration::server_access_token},
    {"datamap_key", &Configuration::datamap_key},
    {"support_page_address", &Configuration::support_page_address},
    {"installer_signing_key", &Configuration::installer_signing_key},
    {"server_ca_file", &Configuration::server_ca_file},
}};

std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string environment_name(std::string_view name) {
  std::string result = "BREVALINK_";
  for (char c : name) result.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return result;
}

void apply_environment(Configuration& values, const EnvironmentLookup& environment) {
  for (const Field& field : fields) {
    if (auto value = environment(environment_name(field.name))) values.*field.member = *value;
  }
}

struct Loaded {
  Configuration values;
  std::optional<std::string> error;
};

const Loaded& loaded() {
  static const Loaded instance = [] {
    Loaded result;
    auto read = read_configuration(settings_file_name, process_environment);
    if (read) {
      result.values = std::move(*read);
    } else {
      result.error = std::move(read.error());
      apply_environment(result.values, process_environment);
    }
    return result;
  }();
  return instance;
}

}  // namespace

std::optional<std::string> process_environment(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

std::expected<Configuration, std::string> parse_configuration(std::string_view text,
                                                              std::string_view file_name) {
  Configuration values;
  std::array<bool, fields.size()> seen{};
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;

    auto fail = [&](std::string_view why) {
      return std::unexpected(fmt::format("Settings file error: {} line {}: {}", file_name, line_number, why));
    };
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fail("expected name = value");
    const std::string_view name = trim(line.substr(0, equals));
    std::size_t index = 0;
    while (index < fields.size() && name != fields[index].name) ++index;
    if (index == fields.size()) return fail("unknown setting name");
    if (seen[index]) return fail(fmt::format("{} is given twice", fields[index].name));
    seen[index] = true;
    values.*fields[index].member = std::string(trim(line.substr(equals + 1)));
  }
  return values;
}

std::expected<Configuration, std::string> read_configuration(const std::string& file_name,
                                                             const EnvironmentLookup& environment) {
  Configuration values;
  std::error_code error;
  if (std::filesystem::exists(file_name, error)) {
    std::ifstream file(file_name, std::ios::binary);
    if (!std::filesystem::is_regular_file(file_name, error) || !file) {
      return std::unexpected(fmt::format("Settings file error: {}: cannot be read", file_name));
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    auto parsed = parse_configuration(text, file_name);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    values = std::move(*parsed);
  } else if (error) {
    return std::unexpected(fmt::format("Settings file error: {}: {}", file_name, error.message()));
  }
  apply_environment(values, environment);
  return values;
}

const Configuration& configuration() { return loaded().values; }

const std::optional<std::string>& configuration_error() { return loaded().error; }

}  // namespace brevalink
