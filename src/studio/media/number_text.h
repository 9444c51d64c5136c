#pragma once
// Number texts of the render commands, spelled exactly as the segment names and filter graphs
// stored so far spell them.
#include <string>

namespace studio {

// The shortest decimal form that reads back as `v`, switching to an exponent ("1e+06", "1e-05")
// below 1e-4 and from 1e6 on, as a "%g" without precision writes it in the studio's first tools.
std::string ShortNumber(double v);

}  // namespace studio
