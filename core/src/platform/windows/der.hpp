#pragma once
// A reader of DER elements for the parts of a certificate that the system's
// decoder gives in a form that hides what the server sent.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tolvane::platform::windows {

struct DerElement {
    unsigned char tag = 0;
    std::span<const unsigned char> contents;
    std::span<const unsigned char> whole;  // tag and length included
};

// Takes one element (low tag numbers only) off the front of `rest`; false when
// it does not fit.
bool take_element(std::span<const unsigned char>& rest, DerElement& element);

// The one element that is all of `bytes`, with tag `tag`.
bool whole_element(std::span<const unsigned char> bytes, unsigned char tag, DerElement& element);

// Appends the element `tag` with `contents`, its length in DER's shortest form.
void append_element(std::vector<unsigned char>& out, unsigned char tag, std::span<const unsigned char> contents);

// An object identifier's contents in dotted form ("1.2.840.10045.2.1"); empty
// when they are no valid encoding.
std::string object_identifier_text(std::span<const unsigned char> contents);

// The number of significant bits of an unsigned big-endian integer.
std::size_t bit_length(std::span<const unsigned char> value);

}  // namespace tolvane::platform::windows
