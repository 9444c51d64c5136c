#pragma once
// Text operations that need to know Unicode (utf8proc stays inside unicode.cpp).
#include <string>
#include <string_view>

namespace studio {

// Unicode simple lower-casing; bytes that are not UTF-8 are kept as they are.
std::string LowerText(std::string_view text);

// The text in double quotes with backslash escapes, as a %q format writes it: a backslash before
// '"' and '\\', \a \b \f \n \r \t \v, \xNN for other control characters and for bytes that are not
// UTF-8, \uXXXX / \UXXXXXXXX for other non-printable characters; printable characters (letters,
// marks, numbers, punctuation, symbols, the ASCII space) as they are. HTTP headers and YAML
// double-quoted scalars both read it back as plain text.
std::string QuoteText(std::string_view text);

}  // namespace studio
