#include "studio/core/codes.h"

#include <algorithm>
#include <cctype>

namespace studio::codes {
namespace {

#define STUDIO_LIST_CODE(name, text, status) name,
constexpr Code kTable[] = {STUDIO_ERROR_CODES(STUDIO_LIST_CODE)};
#undef STUDIO_LIST_CODE

// A family's code goes on with a number or an upper-case word: "HTTP_429", never "HTTP_".
bool inFamily(std::string_view code, std::string_view family) {
    if (!family.ends_with('_') || code.size() <= family.size() || !code.starts_with(family)) return false;
    return std::all_of(code.begin() + family.size(), code.end(),
                       [](unsigned char c) { return std::isupper(c) || std::isdigit(c) || c == '_'; });
}

}  // namespace

std::span<const Code> All() { return kTable; }

const Code* Find(std::string_view code) {
    for (const Code& c : kTable)
        if (c.text == code) return &c;
    // The longest family wins: "LLM_HTTP_500" is the language model's, not a plain "HTTP_" one.
    const Code* best = nullptr;
    for (const Code& c : kTable)
        if (inFamily(code, c.text) && (!best || c.text.size() > best->text.size())) best = &c;
    return best;
}

}  // namespace studio::codes
