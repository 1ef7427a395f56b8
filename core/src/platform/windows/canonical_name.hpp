#pragma once
// Distinguished names compared as OpenSSL compares them, by a canonical form:
// the values of the string types as UTF-8 in lower-case ASCII, white space
// trimmed and inner runs folded to one space; the attributes of one RDN in a
// fixed order, the RDNs in theirs. Equal forms are equal names; a form that
// begins with another's is a name below it.

#include <optional>
#include <span>
#include <vector>

namespace tolvane::platform::windows {

// The canonical form of the DER name `der` (empty for the empty name); nothing
// when it does not read as a name.
std::optional<std::vector<unsigned char>> canonical_name(std::span<const unsigned char> der);

}  // namespace tolvane::platform::windows
