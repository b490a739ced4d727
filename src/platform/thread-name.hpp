// Names the calling thread, so that tools (top -H, /proc) tell the program's threads apart.
#pragma once

namespace brevalink::platform {

// At most 15 bytes are kept; a longer name is cut.
void name_this_thread(const char* name);

}  // namespace brevalink::platform
