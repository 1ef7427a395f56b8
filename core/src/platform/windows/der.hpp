#pragma once
// A reader of DER elements for the parts of a certificate that the system's
// decoder gives in a form that hides what the server sent.

#include <cstddef>
#include <span>

namespace tolvane::platform::windows {

struct DerElement {
    unsigned char tag = 0;
    std::span<const unsigned char> contents;
    std::span<const unsigned char> whole;  // tag and length included
};

// Takes one element off the front of `rest`; false when it does not fit.
bool take_element(std::span<const unsigned char>& rest, DerElement& element);

}  // namespace tolvane::platform::windows
