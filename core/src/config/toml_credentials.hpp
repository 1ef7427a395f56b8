#pragma once
// Where a TOML document holds the broker's user name and password, so that an
// error shown about the document never shows them.

#include "config/toml_error.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The stretches holding the values of `username` and `password` of table
// `broker`, however written: under a `[broker]` or `[[broker]]` header, as
// `broker.password` or `broker = { password = ... }`, by position in
// `broker = [...]`, or in the tables of `broker = [{ ... }, ...]`.
//
// Found from the text alone, and failing closed where the text cannot be
// followed for certain: after a statement that breaks off, a header that does
// not parse, a line break that TOML does not take, or the place `parser_stop`
// where the parser gave up. In such a stretch, as long as the table may still
// be `broker`, whatever follows a key read as `username` or `password` and its
// `=` is hidden to the end of the line, or of the file for a multi-line string
// that does not end. After such a stretch the table counts as unknown until
// the next header that parses.
std::vector<ByteSpan> find_credential_values(std::string_view document,
                                             std::optional<std::size_t> parser_stop = std::nullopt);

// Whether a table path lies inside a credential value (`broker.password.x`),
// so that the names in it are a piece of that value.
bool inside_credential(const std::vector<std::string>& table);

// A TOML parser message with the stretches of text it quotes starred out
// (the character it stopped at, a number it could not read, a key it could
// not redefine); its own words stay.
std::string mask_quoted_text(std::string_view message);

}  // namespace tolvane
