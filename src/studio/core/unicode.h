#pragma once
// Text operations that need to know Unicode (utf8proc stays inside unicode.cpp).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace studio {

// Unicode simple lower-casing; bytes that are not UTF-8 are kept as they are.
std::string LowerText(std::string_view text);

// The code points of the text lower-cased and decomposed (NFD), without the non-spacing marks
// that decomposition splits off, so "Été" gives e, t, e. A byte that starts no UTF-8 sequence, or
// a character whose decomposition fails, gives -1 in its place.
std::vector<int32_t> UnaccentedLower(std::string_view text);

// The text in double quotes with backslash escapes, as a %q format writes it: a backslash before
// '"' and '\\', \a \b \f \n \r \t \v, \xNN for other control characters and for bytes that are not
// UTF-8, \uXXXX / \UXXXXXXXX for other non-printable characters; printable characters (letters,
// marks, numbers, punctuation, symbols, the ASCII space) as they are. HTTP headers and YAML
// double-quoted scalars both read it back as plain text.
std::string QuoteText(std::string_view text);

// The text made fit to show on one line: a byte that starts no UTF-8 sequence becomes U+FFFD,
// white space of every kind (line breaks, tabs, Unicode spaces) a plain space, other control
// characters go, and the rest is composed (NFC) so that "é" is one code point however it came.
// Format characters (joiners, direction marks) stay: Persian words and emoji need them.
std::string DisplayText(std::string_view text);

// The user-perceived characters (extended grapheme clusters) of the text, in order: a letter and
// its combining marks are one. Each byte that is not UTF-8 is one on its own.
std::vector<std::string_view> Graphemes(std::string_view text);

// Whether a character (as Graphemes gives it) is white space.
bool IsSpace(std::string_view grapheme);

// Whether the text holds nothing but white space of any kind (ASCII, no-break and the other
// Unicode spaces, line and paragraph separators); empty text is blank, bytes that are not UTF-8
// are not.
bool IsBlank(std::string_view text);

// Whether the strong characters of a line are mostly right-to-left (Arabic, Hebrew) while its
// first one is left-to-right (a brand name, a Latin word): a player that takes the direction of
// a line from its first strong character would then lay the line out the wrong way round.
bool NeedsRightToLeftMark(std::string_view line);

}  // namespace studio
