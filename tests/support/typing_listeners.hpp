// The hook listeners as the start-up sequence registers them, for tests and benchmarks that
// run the real typing path: key press -> typing worker while expansion is on and allowed;
// click -> fresh foreground check and, when allowed, a new typed record.
#pragma once

#include <filesystem>

namespace brevalink::testing {

// Once per process: registers the listeners, starts the hook, switches expansion on (flag,
// foreground check, window sensor, empty record).
void start_typing_listeners();

// Loads the JSON data map into the process's reverse tree.
void load_tree_fixture(const std::filesystem::path& json_file);

}  // namespace brevalink::testing
