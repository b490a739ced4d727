#include <string_view>

#include "assets/config-panel/settings-panel.hpp"

namespace brevalink {

// Every example form of the fourth answer is in the shipped data map (data/faq-examples.txt).
// The help view sets every paragraph in its own default font, so each paragraph opens its
// font inside.
const std::string_view faq_html =
    "<p>"
    "<h3>Why does a space sometimes end up in the wrong place, so I cannot type what I "
    "meant?</h3>"
    "<p><font size=\"5\">We know about this and fixes are on the way. If there is a word or "
    "phrase you cannot type, please tell us about it so we can look into it. Keep automatic "
    "updates switched on: each update brings these fixes to you as soon as they are "
    "ready.</font></p>"
    "<br><hr>"
    "<h3>Why is a space sometimes missing between words or before my shorthand?</h3>"
    "<p><font size=\"5\">This is a known problem and fixing it is our top priority. We released "
    "this first version because it already helps people type faster, and we will keep "
    "improving it from here.</font></p>"
    "<br><hr>"
    "<h3>A correction does not always work as easily as I hoped. What can I do?</h3>"
    "<p><font size=\"5\">There are two easy ways round it. You can backspace through the whole "
    "word and type it again from the start. Or you can press the space bar twice: this clears "
    "what BrevaLink remembers of your typing, so the next word starts fresh.</font></p>"
    "<br><hr>"
    "<h3>How can I learn more shorthand?</h3>"
    "<p><font size=\"5\"><i>Start with the short forms of the words you type most often; they "
    "save the most keystrokes.</i>"
    "<p><font size=\"5\">Many everyday words and phrases have a form made of a letter, the "
    "digit 0 and a letter: t0y (thank you), t0d (today), t0m (tomorrow), y0d (yesterday), "
    "w0k (weekend), g0m (good morning), g0n (good night), l0k (let me know), a0s (as soon as "
    "possible), f0y (for your information), s0y (see you) and b0t (by the way). More cheat "
    "sheets with further shorthand will follow soon.</font></p>"
    "</font></p>"
    "<br><hr>"
    "<h3>Can I suggest more shorthand, or shape BrevaLink around the way I type?</h3>"
    "<p><font size=\"5\">Yes, please do, and thank you! Every suggestion helps us make BrevaLink "
    "better for you and for everyone who uses it. Send us the shorthand you would like to see "
    "and the words you type most, and we will take them into account in the next data "
    "maps.</font></p>"
    "</p>";

}  // namespace brevalink
