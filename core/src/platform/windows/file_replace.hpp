#pragma once
// The one call that swaps a rewritten file in, replaceable so that tests can
// drive each failure state it documents.

namespace tolvane::platform::windows {

// ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS):
// 0 or the error code. The paths are in their system form (wide_text.hpp).
using ReplacePrimitive = unsigned long (*)(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup);

// Installs `primitive` (nullptr: the system's own) and gives back the one it
// takes the place of. Not for use while a replace runs.
ReplacePrimitive set_replace_primitive(ReplacePrimitive primitive);

}  // namespace tolvane::platform::windows
