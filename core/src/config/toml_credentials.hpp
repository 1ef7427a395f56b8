#pragma once
// Which text of a TOML document an error about it may show: only what is
// proven to be no part of the broker's user name or password.

#include "config/toml_error.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The credentials are `username` and `password` of table `broker` however
// written (under `[broker]` or `[[broker]]`, as `broker.password`, in
// `broker = { ... }`, in the tables of `broker = [{ ... }]`), the elements of
// `broker = [...]` from the user name's place on, and every name and value
// at or below `broker.password` or `broker.username`.
//
// The document is followed statement by statement, as strictly as the
// parser reads it, up to where that stops being certain: a statement it
// cannot follow, a line break that TOML does not take, or `parser_stop`,
// where the parser gave up. Before that point it shows complete statements
// and the blanks and comments between them, with the credentials' values and
// headers hidden (their keys stay). Of the statement where it stopped only a
// complete header, or a complete key and its `=`, is shown. Everything else
// is hidden: what follows, the text of any construct still open, and
// whatever lies after that point in the file.
class ShownText {
public:
    explicit ShownText(std::string_view document, std::optional<std::size_t> parser_stop = std::nullopt);

    // The stretches of the document that are not shown, for the error block to star.
    const std::vector<ByteSpan>& hidden() const { return hidden_; }
    // Whether all of `span` is shown (for an empty span, the character at its start).
    bool shows(ByteSpan span) const;

private:
    std::vector<ByteSpan> shown_;
    std::vector<ByteSpan> hidden_;
};

// Whether a table path lies inside a credential value (`broker.password.x`),
// so that the names in it are a piece of that value.
bool inside_credential(const std::vector<std::string>& table);

// A TOML parser message with the stretches of text it quotes starred out
// (the character it stopped at, a number it could not read, a key it could
// not redefine); its own words stay.
std::string mask_quoted_text(std::string_view message);

}  // namespace tolvane
