#include "platform/thread-name.hpp"

#include <pthread.h>

#include <cstring>
#include <string>

namespace brevalink::platform {

void name_this_thread(const char* name) {
  // The kernel refuses names of 16 bytes or more instead of cutting them.
  const std::string kept(name, strnlen(name, 15));
  (void)pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace brevalink::platform
