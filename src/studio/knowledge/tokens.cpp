#include "studio/knowledge/tokens.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <utf8proc.h>

namespace studio {
namespace {

constexpr std::array<std::string_view, 28> kStopWords = {
    "les", "des",  "une",  "pour", "dans", "avec", "sur",  "par",  "est", "que", "qui", "pas",  "the",     "and",
    "for", "with", "this", "that", "are",  "you",  "vous", "nous", "son", "ses", "aux", "mais", "comment", "how",
};

// What one code point of the lower-cased, decomposed text becomes.
enum class Role { Keep, Drop, Blank };

Role roleOf(utf8proc_int32_t cp) {
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
            return Role::Keep;
        case UTF8PROC_CATEGORY_MN:
            return Role::Drop;
        default:
            return Role::Blank;
    }
}

void appendUTF8(std::string& out, utf8proc_int32_t cp) {
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

}  // namespace

bool IsStopWord(std::string_view word) {
    return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

std::vector<std::string> NormTokens(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    auto flush = [&] {
        if (word.size() > 2 && !IsStopWord(word)) out.push_back(word);
        word.clear();
    };
    // Lower-casing and decomposing one code point at a time gives the same words as doing it to
    // the whole text: canonical reordering only moves marks among marks, and a run of marks is
    // either dropped whole or contains a separator, whatever its order.
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        unsigned char c = *p;
        if (c < 0x80) {
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) word.push_back(static_cast<char>(c));
            else if (c >= 'A' && c <= 'Z') word.push_back(static_cast<char>(c + 32));
            else flush();
            ++p, --left;
            continue;
        }
        utf8proc_int32_t cp;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {  // not UTF-8: a replacement character, which separates
            flush();
            ++p, --left;
            continue;
        }
        p += n, left -= n;
        utf8proc_int32_t parts[8];
        int last = 0;
        utf8proc_ssize_t count = utf8proc_decompose_char(utf8proc_tolower(cp), parts, 8, UTF8PROC_DECOMPOSE, &last);
        if (count < 0 || count > 8) {
            flush();
            continue;
        }
        for (utf8proc_ssize_t i = 0; i < count; ++i) {
            switch (roleOf(parts[i])) {
                case Role::Keep:
                    appendUTF8(word, parts[i]);
                    break;
                case Role::Drop:
                    break;
                case Role::Blank:
                    flush();
                    break;
            }
        }
    }
    flush();
    return out;
}

}  // namespace studio
