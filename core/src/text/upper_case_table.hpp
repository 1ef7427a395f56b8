#pragma once
// The generated upper-case mappings behind full_upper_case; identities are left out.

#include <span>

namespace tolvane::text::detail {

struct SingleUpper {
    char32_t from;
    char32_t to;
};

// Zeros fill the targets past the last one.
struct MultipleUpper {
    char32_t from;
    char32_t to[3];
};

// Both sorted by code point, and disjoint.
extern const std::span<const SingleUpper> single_upper;
extern const std::span<const MultipleUpper> multiple_upper;

}  // namespace tolvane::text::detail
