#include "studio/core/unicode.h"

#include <cstdint>

#include <utf8proc.h>

namespace studio {
namespace {

// Calls f(code point, length) for each UTF-8 sequence, or f(-1, 1) for a byte that starts none.
template <class F>
void eachCodePoint(std::string_view s, F&& f) {
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) cp = -1, n = 1;
        f(cp, std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n)));
        p += n;
        left -= n;
    }
}

}  // namespace

std::string LowerText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    eachCodePoint(text, [&](int32_t cp, std::string_view raw) {
        if (cp < 0) {
            out.append(raw);
            return;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
            return;
        }
        utf8proc_uint8_t buf[4];
        utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_tolower(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    });
    return out;
}

std::string QuoteText(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    auto escape = [&](char kind, uint32_t v, int digits) {
        out += '\\';
        out += kind;
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hex[(v >> shift) & 15];
    };
    eachCodePoint(text, [&](int32_t cp, std::string_view raw) {
        switch (cp) {
            case -1: escape('x', static_cast<unsigned char>(raw[0]), 2); return;  // not UTF-8: the byte itself
            case '"': out += "\\\""; return;
            case '\\': out += "\\\\"; return;
            case '\a': out += "\\a"; return;
            case '\b': out += "\\b"; return;
            case '\f': out += "\\f"; return;
            case '\n': out += "\\n"; return;
            case '\r': out += "\\r"; return;
            case '\t': out += "\\t"; return;
            case '\v': out += "\\v"; return;
        }
        auto cat = utf8proc_category(cp);
        if (cp == ' ' || (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO)) out.append(raw);
        else if (cp < 0x20 || cp == 0x7f) escape('x', static_cast<uint32_t>(cp), 2);
        else if (cp < 0x10000) escape('u', static_cast<uint32_t>(cp), 4);
        else escape('U', static_cast<uint32_t>(cp), 8);
    });
    return out + "\"";
}

}  // namespace studio
