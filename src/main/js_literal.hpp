#pragma once
#include <string>
#include <string_view>

namespace vamro {

// Writes text as a double-quoted JavaScript string literal. Combining marks
// and characters that do not print (controls, format characters, separators
// other than the plain space, unassigned and private-use code points) take
// the form \u{hex}, so the literal stays readable and safe to inject.
std::string js_string_literal(std::string_view text);

}  // namespace vamro
