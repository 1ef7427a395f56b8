#pragma once
// Escaping of the control characters in texts written to a terminal.
// Account ids, names, statuses and error bodies come from the server and could
// otherwise set the window title, write the clipboard or overwrite lines.
//
//   terminal_safe("A\x1b]0;x\x07\tB\n") -> "A\u{1b}]0;x\u{7}\tB\n"
//
// Every C0 control other than line feed and tab, DEL, and every C1 control
// (U+0080..U+009F) is written as \u{hex}, lower-case hex without leading
// zeros. A byte that is not part of valid UTF-8 is kept, except 0x80..0x9F,
// which a terminal outside UTF-8 mode reads as C1: it is written as \u{hex}
// of the byte too. All other text is copied unchanged.

#include <string>
#include <string_view>

namespace tolvane::cli {

void append_terminal_safe(std::string& out, std::string_view text);
std::string terminal_safe(std::string_view text);

// Line feeds and tabs as \u{a} and \u{9}, all else unchanged: for a text from
// the server set inside the program's own lines, where they would forge a line
// or a column of their own (the escaping above keeps the program's layout).
std::string without_layout(std::string_view text);

}  // namespace tolvane::cli
