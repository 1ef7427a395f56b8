#pragma once
// Where a TOML document holds the broker's user name and password, so that an
// error shown about the document never shows them.

#include "config/toml_error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The stretches holding the values of `username` and `password` of table
// `broker`, however written: under a `[broker]` or `[[broker]]` header, as
// `broker.password` or `broker = { password = ... }`, or by position in
// `broker = [...]`. Found from the text alone, so a document that does not
// parse is covered too: a statement that breaks off inside or after such a
// value is taken from the value to the end of the line where it broke off.
std::vector<ByteSpan> find_credential_values(std::string_view document);

// A TOML parser message with the stretches of text it quotes starred out
// (the character it stopped at, a number it could not read); its own words stay.
std::string mask_quoted_text(std::string_view message);

}  // namespace tolvane
