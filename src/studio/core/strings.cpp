/*
 * Works on text byte by byte, without regard to locale: trimming, splitting, ASCII case,
 * percent-encoding and entity tag lists. TrimSpace returns a view into the caller's text, while
 * the functions returning strings make copies. PathEscape and QueryEscape share one encoder and
 * differ only in how they treat a space and the two dot segments.
 */
#include "studio/core/strings.h"

namespace studio {

std::string_view TrimSpace(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Empty pieces are kept, so n separators give n + 1 pieces: "a,,b" gives "a", "", "b", and an
// empty text gives one empty piece.
std::vector<std::string> Split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos) return out;
        start = p + 1;
    }
}

std::string ToLowerASCII(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

namespace {

std::string percentEscape(std::string_view s, bool query) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned, or bytes from 0x80 up could turn negative and index outside
    // `hex`. 0xC3 gives 12 and 3, hence "%C3".
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (query && c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string PathEscape(std::string_view segment) {
    // The encoder leaves dots alone, so these two segments have to be caught before it.
    if (segment == ".") return "%2E";
    if (segment == "..") return "%2E%2E";
    return percentEscape(segment, false);
}

std::string QueryEscape(std::string_view value) { return percentEscape(value, true); }

}  // namespace studio

namespace studio {

bool ETagListMatches(std::string_view list, std::string_view etag, bool weak) {
    auto trim = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        return t;
    };
    list = trim(list);
    if (list == "*") return true;
    // Without this, an empty tag would equal the empty entry in a list such as "a,,b".
    if (etag.empty()) return false;
    auto strip = [&](std::string_view t) {
        t = trim(t);
        if (weak && t.starts_with("W/")) t.remove_prefix(2);
        return t;
    };
    std::string_view tag = strip(etag);
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t c = list.find(',', pos);
        if (c == std::string_view::npos) c = list.size();
        if (strip(list.substr(pos, c - pos)) == tag) return true;
        pos = c + 1;
    }
    return false;
}

}  // namespace studio
