// The settings that live outside the database: read once from the settings file in the
// working directory, each overridable by the environment variable BREVALINK_<NAME>.
#pragma once

#include <string>

namespace brevalink {

struct Configuration {
  std::string server_base_address;
  std::string server_access_token;  // never printed, logged or shown
  std::string datamap_key;
  std::string support_page_address;
  std::string installer_signing_key;
  std::string server_ca_file;
};

// The process's configuration, read on first use; an unset value is empty.
const Configuration& configuration();

}  // namespace brevalink
