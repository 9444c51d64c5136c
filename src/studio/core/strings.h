#pragma once
// Small text helpers shared by every subsystem.
#include <string>
#include <string_view>
#include <vector>

namespace studio {

// Without the white space (space, tab, CR, LF, VT, FF) around it.
std::string_view TrimSpace(std::string_view s);
std::vector<std::string> Split(std::string_view s, char sep);
std::string ToLowerASCII(std::string_view s);
// ASCII letters compared without case (JSON keys, header names).
bool EqualFoldASCII(std::string_view a, std::string_view b);

// True when an If-Match / If-None-Match list ("*", or tags separated by commas) names the entity
// tag. `weak` compares as If-None-Match does, ignoring a "W/" mark.
bool ETagListMatches(std::string_view list, std::string_view etag, bool weak);

// Percent-encoding for building addresses: unreserved characters (letters, digits, "-._~") stay,
// every other byte becomes %XX. A path segment of "." or ".." is encoded whole so that it cannot
// move within the path; in a query value a space is "+".
std::string PathEscape(std::string_view segment);
std::string QueryEscape(std::string_view value);

}  // namespace studio
