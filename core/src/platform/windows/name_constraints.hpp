#pragma once
// An authority's name constraints applied to a certificate below it, as OpenSSL
// applies them: the subject as a directory name (and its e-mail attributes),
// every subject alternative name of a form some subtree constrains. Subtrees of
// a form the certificate carries no name of are passed over.

#include <optional>
#include <span>
#include <string>

namespace tolvane::platform::windows {

// `constraints` is the DER value of the authority's name-constraints extension,
// `subject` the certificate's DER subject, `alternative_names` the DER value of
// its subject-alternative-name extension (empty when it has none). Nothing when
// every name is within the constraints; else the refusal in OpenSSL's words.
std::optional<std::string> name_constraints_refusal(std::span<const unsigned char> constraints,
                                                    std::span<const unsigned char> subject,
                                                    std::span<const unsigned char> alternative_names);

// Whether `constraints` (as above) reads as name constraints.
bool name_constraints_readable(std::span<const unsigned char> constraints);

}  // namespace tolvane::platform::windows
