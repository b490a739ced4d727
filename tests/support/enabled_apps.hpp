// Fills the enabled-application cache through the real settings store: a private
// application folder whose `softwares_list` holds exactly the given names, all active.
#pragma once

#include <string>
#include <vector>

#include "support/store_fixture.hpp"

namespace brevalink::testing {

class EnabledApps {
 public:
  explicit EnabledApps(const std::vector<std::string>& names) { set(names); }

  // Replaces the rows and reloads the cache.
  void set(const std::vector<std::string>& names);

 private:
  TempAppFolder folder_;
};

}  // namespace brevalink::testing
