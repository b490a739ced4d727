/*
 * Holds the compile-time default rows for the software and settings tables and hands them out as
 * spans over static arrays. A consteval check rejects, at build time, any name or label that holds
 * a single quote or a NUL. The store formats these values straight into SQL text between quotes.
 */
#include "assets/store/default-rows.hpp"

#include <array>

namespace brevalink {

namespace {

// The bool is each row's first active flag, stored by the store as the word "true" or "false". A
// row's position is its id in a new table, so new rows belong at the end.
constexpr std::array kSoftwares{
    DefaultRow{"WINWORD.EXE", "Word", true},
    DefaultRow{"EXCEL.EXE", "Excel", false},
    DefaultRow{"POWERPNT.EXE", "PowerPoint", true},
    DefaultRow{"ONENOTE.EXE", "OneNote", true},
    DefaultRow{"olk.exe", "Outlook", true},
    DefaultRow{"OUTLOOK.EXE", "Outlook 365", true},
    DefaultRow{"WebViewHost.exe", "Microsoft 365", true},
    DefaultRow{"notepad++.exe", "Notepad++", true},
    DefaultRow{"Notepad.exe", "Notepad", true},
    DefaultRow{"Wordpad.exe", "Wordpad", true},
    DefaultRow{"msedge.exe", "Microsoft Edge", false},
    DefaultRow{"chrome.exe", "Google Chrome", false},
    DefaultRow{"ApplicationFrameHost.exe", "WhatsApp", false},
    DefaultRow{"Messenger.exe", "Messenger", false},
    // Linux executables, by the file name of /proc/PID/exe, after the rows above so that
    // those keep their ids. Word processors, mail clients and editors on; browsers off.
    DefaultRow{"soffice.bin", "LibreOffice", true},
    DefaultRow{"abiword", "AbiWord", true},
    DefaultRow{"thunderbird", "Thunderbird", true},
    DefaultRow{"evolution", "Evolution", true},
    DefaultRow{"geary", "Geary", true},
    DefaultRow{"gedit", "gedit", true},
    DefaultRow{"gnome-text-editor", "GNOME Text Editor", true},
    DefaultRow{"kate", "Kate", true},
    DefaultRow{"kwrite", "KWrite", true},
    DefaultRow{"mousepad", "Mousepad", true},
    DefaultRow{"pluma", "Pluma", true},
    DefaultRow{"xed", "Xed", true},
    DefaultRow{"firefox-esr", "Firefox ESR", false},
    DefaultRow{"firefox", "Firefox", false},
    DefaultRow{"chromium", "Chromium", false},
    DefaultRow{"chrome", "Google Chrome (Linux)", false},
};

constexpr std::array kSettings{
    DefaultRow{"auto_start_up", "BrevaLink Auto Start-Up", true},
};

// The rows are pasted between single quotes into their INSERT texts.
template <std::size_t N>
consteval bool pasteable(const std::array<DefaultRow, N>& rows) {
  for (const auto& row : rows) {
    // Only name and label need the check, because active is written as one of two fixed words.
    for (std::string_view text : {row.name, row.label}) {
      if (text.find('\'') != std::string_view::npos || text.find('\0') != std::string_view::npos)
        return false;
    }
  }
  return true;
}
// A row that fails the check stops the build, so a quote or NUL can never reach an INSERT text at
// run time.
static_assert(pasteable(kSoftwares) && pasteable(kSettings));

}  // namespace

// The spans point into static arrays, so they stay valid for the whole run.
std::span<const DefaultRow> default_softwares() { return kSoftwares; }
std::span<const DefaultRow> default_settings() { return kSettings; }

}  // namespace brevalink
