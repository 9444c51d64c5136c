#pragma once
// Words as the knowledge search compares them: lower case, accents dropped, punctuation as
// separators, short words and common French and English words left out.
#include <string>
#include <string_view>
#include <vector>

namespace studio {

// The tokens of a text, in order and with repetitions: Unicode lower case, canonical
// decomposition without its nonspacing marks, letters and decimal digits kept and every other
// character a separator; pieces of at most two bytes and stop words are left out.
std::vector<std::string> NormTokens(std::string_view text);

// Whether the (already normalised) word is one of the stop words.
bool IsStopWord(std::string_view word);

}  // namespace studio
