// Small file helpers shared by the tests.
#pragma once

#include <filesystem>
#include <string>

namespace brevalink::testing {

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace brevalink::testing
