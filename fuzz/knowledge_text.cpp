// The knowledge tokeniser and chunker on any bytes: no crash; tokens are valid UTF-8, longer
// than two bytes and no stop word; chunks are non-empty, at most kChunkMax bytes, valid
// UTF-8 when the text is, and together they hold every non-space byte of the text in order.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "studio/knowledge/chunks.h"
#include "studio/knowledge/tokens.h"

namespace {

using namespace studio;

[[noreturn]] void die(const std::string& what, std::string_view piece) {
    std::fprintf(stderr, "%s: [%.*s]\n", what.c_str(), static_cast<int>(piece.size()), piece.data());
    std::abort();
}

// Strict UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
bool validUTF8(std::string_view s) {
    auto u = reinterpret_cast<const unsigned char*>(s.data());
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned c = u[i];
        size_t len;
        unsigned cp;
        if (c < 0x80) len = 1, cp = c;
        else if ((c & 0xe0) == 0xc0) len = 2, cp = c & 0x1f;
        else if ((c & 0xf0) == 0xe0) len = 3, cp = c & 0x0f;
        else if ((c & 0xf8) == 0xf0) len = 4, cp = c & 0x07;
        else return false;
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((u[i + k] & 0xc0) != 0x80) return false;
            cp = cp << 6 | (u[i + k] & 0x3f);
        }
        static const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += len;
    }
    return true;
}

// The length of the Unicode white space (as the chunker trims it) that starts at i, or 0.
size_t spaceAt(std::string_view s, size_t i) {
    static const std::string_view kSpaces[] = {"\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\xa8",
                                               "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c >= 0x09 && c <= 0x0d) || c == 0x20) return 1;
    for (auto sp : kSpaces)
        if (s.substr(i, sp.size()) == sp) return sp.size();
    if (s.substr(i, 2) == "\xe2\x80" && i + 2 < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[i + 2]);
        if (d >= 0x80 && d <= 0x8a) return 3;  // U+2000 to U+200A
    }
    return 0;
}

std::string withoutSpace(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (size_t n = spaceAt(s, i)) i += n;
        else out += s[i++];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (auto& t : NormTokens(text)) {
        if (!validUTF8(t)) die("token is not UTF-8", t);
        if (t.size() <= 2) die("short token", t);
        if (IsStopWord(t)) die("stop word kept", t);
    }
    const bool valid = validUTF8(text);
    std::string joined;
    for (auto& c : Chunk(text)) {
        if (c.empty()) die("empty chunk", c);
        if (c.size() > kChunkMax) die("chunk of " + std::to_string(c.size()) + " bytes", c.substr(0, 80));
        if (valid && !validUTF8(c)) die("chunk is not UTF-8", c);
        joined += c;
    }
    // Only blank space is dropped: "\r\n" becomes "\n", paragraphs are trimmed and rejoined.
    if (valid && withoutSpace(joined) != withoutSpace(text)) die("text lost", text.substr(0, 200));
    return 0;
}
