/*
 * Decodes UTF-8 text with utf8proc and answers questions about it or rewrites it. A shared loop
 * walks the text once and hands a lambda one code point at a time with its raw bytes; a byte that
 * cannot be decoded arrives as -1, and the lambda decides whether to keep, replace, escape or
 * reject it. IsSpace does without the loop, since it looks at a single character. Nothing is kept
 * between calls, but the views that Graphemes returns point into the caller's text, which must
 * outlive them.
 */
#include "studio/core/unicode.h"

#include <cstdint>
#include <cstdlib>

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
        // A failed decode still moves on by one byte, so the loop ends and the damage stays local:
        // for the bytes C3 41 the first gives -1 and the second is read normally as 'A'.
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
        // Four bytes hold the longest UTF-8 form. The lower-case letter can be longer than its
        // capital (Ⱥ takes two bytes, ⱥ three), so the size reserved above is a first guess, not a
        // limit.
        utf8proc_uint8_t buf[4];
        utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_tolower(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    });
    return out;
}

std::vector<int32_t> UnaccentedLower(std::string_view text) {
    std::vector<int32_t> out;
    out.reserve(text.size());
    eachCodePoint(text, [&](int32_t cp, std::string_view) {
        if (cp < 0) return out.push_back(-1);
        utf8proc_int32_t parts[32];
        int last = 0;
        // "É" is lowered to U+00E9, then split into 'e' and U+0301, whose category Mn drops it
        // below. A combining mark that stands by itself in the input is dropped the same way, so
        // the result can be empty for non-empty text.
        utf8proc_ssize_t n = utf8proc_decompose_char(utf8proc_tolower(cp), parts, 32, UTF8PROC_DECOMPOSE, &last);
        // A count above 32 is the room the decomposition would have needed, so parts does not hold
        // it whole.
        if (n < 0 || n > 32) return out.push_back(-1);
        for (utf8proc_ssize_t i = 0; i < n; ++i)
            if (utf8proc_category(parts[i]) != UTF8PROC_CATEGORY_MN) out.push_back(parts[i]);
    });
    return out;
}

std::string QuoteText(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    auto escape = [&](char kind, uint32_t v, int digits) {
        out += '\\';
        out += kind;
        // Digits come out from the highest down: 0xe9 with 4 digits uses shifts 12, 8, 4, 0 and
        // gives 00e9.
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hex[(v >> shift) & 15];
    };
    eachCodePoint(text, [&](int32_t cp, std::string_view raw) {
        switch (cp) {
            case -1:
                escape('x', static_cast<unsigned char>(raw[0]), 2);
                return;  // not UTF-8: the byte itself
            case '"':
                out += "\\\"";
                return;
            case '\\':
                out += "\\\\";
                return;
            case '\a':
                out += "\\a";
                return;
            case '\b':
                out += "\\b";
                return;
            case '\f':
                out += "\\f";
                return;
            case '\n':
                out += "\\n";
                return;
            case '\r':
                out += "\\r";
                return;
            case '\t':
                out += "\\t";
                return;
            case '\v':
                out += "\\v";
                return;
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

namespace studio {
namespace {

bool isSpaceCodePoint(int32_t cp) {
    // Unicode files these six under control characters, not separators, so the category test below
    // would miss them.
    if (cp == '\t' || cp == '\n' || cp == '\v' || cp == '\f' || cp == '\r' || cp == 0x85) return true;
    auto cat = utf8proc_category(cp);
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::string DisplayText(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    eachCodePoint(text, [&](int32_t cp, std::string_view raw) {
        // The white-space test must precede the control test: a tab is in category CC too and
        // would vanish, turning "a\tb" into "ab" instead of "a b".
        if (cp < 0) clean += "\xEF\xBF\xBD";
        else if (isSpaceCodePoint(cp)) clean += ' ';
        else if (utf8proc_category(cp) == UTF8PROC_CATEGORY_CC) return;
        else clean.append(raw);
    });
    // utf8proc_NFC reads up to a zero byte; none is left inside clean, because U+0000 was dropped
    // as a control character. The result is allocated with malloc, so it is released with free.
    utf8proc_uint8_t* composed = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(clean.c_str()));
    if (!composed) return clean;
    std::string out(reinterpret_cast<const char*>(composed));
    std::free(composed);
    return out;
}

std::vector<std::string_view> Graphemes(std::string_view text) {
    std::vector<std::string_view> out;
    utf8proc_int32_t state = 0, prev = -1;
    size_t start = 0, at = 0;
    eachCodePoint(text, [&](int32_t cp, std::string_view raw) {
        // An invalid byte stands alone: it breaks before and after itself.
        bool cut = prev < 0 || cp < 0 || utf8proc_grapheme_break_stateful(prev, cp, &state);
        // Here at is the offset where cp begins, so the finished cluster is [start, at). For 'e',
        // U+0301, 'a' the cut comes at 'a' with at = 3; the last cluster has no cut after it and
        // is added after the loop.
        if (cut && at > start) {
            out.push_back(text.substr(start, at - start));
            start = at;
        }
        // The break function is not called for pairs that touch an invalid byte, so its running
        // state must not carry over to the text that follows.
        if (cp < 0) state = 0;
        prev = cp;
        at += raw.size();
    });
    if (at > start) out.push_back(text.substr(start, at - start));
    return out;
}

bool IsSpace(std::string_view grapheme) {
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(grapheme.data()),
                              static_cast<utf8proc_ssize_t>(grapheme.size()), &cp);
    // Just the first code point counts, so a space carrying a combining mark is still white space;
    // an empty view gives n = 0 and false.
    return n > 0 && isSpaceCodePoint(cp);
}

bool IsBlank(std::string_view text) {
    bool blank = true;
    eachCodePoint(text, [&](int32_t cp, std::string_view) { blank = blank && cp >= 0 && isSpaceCodePoint(cp); });
    return blank;
}

bool NeedsRightToLeftMark(std::string_view line) {
    int rtl = 0, ltr = 0;
    bool firstLeftToRight = false;
    eachCodePoint(line, [&](int32_t cp, std::string_view) {
        if (cp < 0) return;
        auto bidi = utf8proc_get_property(cp)->bidi_class;
        bool r = bidi == UTF8PROC_BIDI_CLASS_R || bidi == UTF8PROC_BIDI_CLASS_AL;
        bool l = bidi == UTF8PROC_BIDI_CLASS_L;
        // Must run before the counters move, as both being zero is what marks the first strong
        // character. "AB" and three Hebrew letters give ltr 2, rtl 3 and true; with two Hebrew
        // letters the tie gives false.
        if ((r || l) && rtl + ltr == 0) firstLeftToRight = l;
        rtl += r;
        ltr += l;
    });
    return firstLeftToRight && rtl > ltr;
}

}  // namespace studio
