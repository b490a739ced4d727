#include "assets/store/configuration.hpp"

namespace brevalink {

// Replaced by the settings-file reader.
const Configuration& configuration() {
  static const Configuration values;
  return values;
}

}  // namespace brevalink
