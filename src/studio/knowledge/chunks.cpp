#include "studio/knowledge/chunks.h"

#include <cstdint>

namespace studio {
namespace {

// Unicode White_Space, as a trim of "white space at both ends" means it for any text.
bool isSpace(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
           cp == 0x3000;
}

// The code point of a well-formed sequence of `len` bytes at `s` (len 1 to 3 are enough for the
// spaces above), or UINT32_MAX.
uint32_t decode(const unsigned char* s, size_t len) {
    if (len == 1) return s[0] < 0x80 ? s[0] : UINT32_MAX;
    for (size_t i = 1; i < len; ++i)
        if ((s[i] & 0xc0) != 0x80) return UINT32_MAX;
    if (len == 2 && (s[0] & 0xe0) == 0xc0) return (s[0] & 0x1fu) << 6 | (s[1] & 0x3fu);
    if (len == 3 && (s[0] & 0xf0) == 0xe0) return (s[0] & 0x0fu) << 12 | (s[1] & 0x3fu) << 6 | (s[2] & 0x3fu);
    return UINT32_MAX;
}

// The length of the space that starts at `i`, or 0.
size_t spaceAt(std::string_view s, size_t i) {
    auto u = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t len = 1; len <= 3 && i + len <= s.size(); ++len)
        if (uint32_t cp = decode(u + i, len); cp != UINT32_MAX) return isSpace(cp) ? len : 0;
    return 0;
}

// The length of the space that ends at `end`, or 0.
size_t spaceBefore(std::string_view s, size_t end) {
    for (size_t len = 1; len <= 3 && len <= end; ++len)
        if (spaceAt(s, end - len) == len) return len;
    return 0;
}

std::string_view trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e)
        if (size_t n = spaceAt(s, b)) b += n;
        else break;
    while (e > b)
        if (size_t n = spaceBefore(s, e); n && e - n >= b) e -= n;
        else break;
    return s.substr(b, e - b);
}

// Where to cut a long paragraph: at most `max` bytes, backed up to the start of the character that
// straddles the limit. Bytes that are not UTF-8 there are cut at `max` itself.
size_t cutPoint(std::string_view p, size_t max) {
    auto isCont = [&](size_t i) { return (static_cast<unsigned char>(p[i]) & 0xc0) == 0x80; };
    size_t cut = max;
    while (cut > 0 && max - cut < 3 && isCont(cut)) --cut;
    if (isCont(cut) || cut == 0) return max;
    return cut;
}

}  // namespace

std::vector<std::string> Chunk(std::string_view text) {
    std::string t;
    t.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        t.push_back(text[i]);
    }
    std::vector<std::string> out;
    std::string cur;
    std::string_view rest = t;
    for (;;) {
        size_t at = rest.find("\n\n");
        std::string_view para = trim(rest.substr(0, at));
        if (!para.empty()) {
            if (!cur.empty() && cur.size() + para.size() > kChunkGather) {
                out.push_back(std::move(cur));
                cur.clear();
            }
            while (para.size() > kChunkMax) {
                size_t cut = cutPoint(para, kChunkMax);
                out.emplace_back(para.substr(0, cut));
                para.remove_prefix(cut);
            }
            if (!cur.empty()) cur += "\n\n";
            cur += para;
        }
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + 2);
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

}  // namespace studio
