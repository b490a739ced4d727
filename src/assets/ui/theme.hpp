// The toolkit's colour theme: scheme, colours, tooltips, focus, scrollbars, box drawing.
#pragma once

namespace brevalink {

// On the UI thread, after the scheme "base" is set.
void apply_theme();

}  // namespace brevalink
