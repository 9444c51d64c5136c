#include <openssl/evp.h>

#include <optional>

#include <utf8proc.h>

#include "studio/core/fs.h"
#include "studio/core/which.h"
#include "studio/knowledge/converter.h"
#include "studio/knowledge/converter_run.h"

namespace studio::on_linux {
namespace {

using Text = std::optional<std::string>;  // nothing: the program ran and failed

Text pandoc(std::string_view from, const std::filesystem::path* file, std::string_view input = {}) {
    std::string prog = Which("pandoc");
    if (prog.empty()) return std::string();
    // --sandbox: a document may name other files (images, includes); none of them is read.
    std::vector<std::string> args = {"--sandbox", "-f", std::string(from), "-t", "plain", "--wrap=none"};
    if (file) args.push_back(file->string());
    return RunConverter({prog, std::move(args)}, input);
}

Text wordDoc(const std::filesystem::path& file) {
    if (std::string prog = Which("catdoc"); !prog.empty())
        return RunConverter({prog, {"-d", "utf-8", "-w", file.string()}});
    if (std::string prog = Which("antiword"); !prog.empty())
        return RunConverter({prog, {"-m", "UTF-8.txt", "-w", "0", file.string()}});
    return std::string();
}

std::optional<std::string> base64Decode(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') clean.push_back(c);
    if (clean.size() % 4 != 0) return std::nullopt;
    std::string out(clean.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return std::nullopt;
    size_t pad = clean.ends_with("==") ? 2 : clean.ends_with("=") ? 1 : 0;  // EVP_DecodeBlock keeps them as zeros
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

// The text between the first `open` after `from` and the `close` after it.
std::optional<std::string_view> between(std::string_view s, size_t from, std::string_view open, std::string_view close,
                                        size_t limit = std::string_view::npos) {
    size_t a = s.find(open, from);
    if (a == std::string_view::npos || a >= limit) return std::nullopt;
    a += open.size();
    size_t b = s.find(close, a);
    if (b == std::string_view::npos) return std::nullopt;
    return s.substr(a, b - a);
}

bool validUTF8(std::string_view s) {
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) return false;
        p += n, left -= n;
    }
    return true;
}

// Pages saved in a legacy encoding: read as Latin-1, the encoding such pages nearly always use.
std::string latin1ToUTF8(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        if (c < 0x80) out.push_back(static_cast<char>(c));
        else out.push_back(static_cast<char>(0xc0 | (c >> 6))), out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
    return out;
}

// A webarchive is a property list whose WebMainResource dictionary holds the page itself as
// WebResourceData; plistutil turns the binary form into XML, where that data is Base64.
Text webArchive(const std::filesystem::path& file) {
    std::string prog = Which("plistutil");
    if (prog.empty()) return std::string();
    Text plist = RunConverter({prog, {"-i", file.string(), "-f", "xml"}});
    if (!plist) return std::nullopt;
    const std::string& xml = *plist;
    // A property list without a page in it is a document without text.
    size_t main = xml.find("<key>WebMainResource</key>");
    if (main == std::string::npos) return std::string();
    size_t end = xml.find("</dict>", main);
    size_t key = xml.find("<key>WebResourceData</key>", main);
    if (key == std::string::npos || key >= end) return std::string();
    auto data = between(xml, key, "<data>", "</data>", end);
    if (!data) return std::string();
    auto html = base64Decode(*data);
    if (!html || html->empty()) return std::string();
    if (!validUTF8(*html)) *html = latin1ToUTF8(*html);
    return pandoc("html", nullptr, *html);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// pandoc 2.17 reads "\u233?" (the fallback character written as itself, as pandoc and other
// writers do) by skipping one character too many, so "Caf\u233? na" would lose its space. The same
// fallback written as a hexadecimal escape ("\'3f") is read right, and means the same in RTF.
std::string rtfFallbacksAsHex(std::string_view rtf) {
    std::string out;
    out.reserve(rtf.size() + rtf.size() / 16);
    for (size_t i = 0; i < rtf.size();) {
        if (rtf[i] != '\\' || i + 1 >= rtf.size()) {
            out.push_back(rtf[i++]);
            continue;
        }
        char next = rtf[i + 1];
        bool unicode = next == 'u' && i + 2 < rtf.size() &&
                       (isDigit(rtf[i + 2]) || (rtf[i + 2] == '-' && i + 3 < rtf.size() && isDigit(rtf[i + 3])));
        if (!unicode) {  // any other control word or symbol, escaped backslashes and braces included
            out.append(rtf.substr(i, 2));
            i += 2;
            continue;
        }
        size_t j = i + 2;
        if (rtf[j] == '-') ++j;
        while (j < rtf.size() && isDigit(rtf[j])) ++j;
        if (j < rtf.size() && rtf[j] == ' ') ++j;  // the delimiter belongs to the control word
        out.append(rtf.substr(i, j - i));
        i = j;
        if (i < rtf.size() && rtf[i] != '\\' && rtf[i] != '{' && rtf[i] != '}' && rtf[i] != '\r' && rtf[i] != '\n') {
            static constexpr char hex[] = "0123456789abcdef";
            auto c = static_cast<unsigned char>(rtf[i++]);
            out += "\\'";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Text richText(const std::filesystem::path& file) {
    auto rtf = ReadFile(file);
    if (!rtf) return std::nullopt;
    return pandoc("rtf", nullptr, rtfFallbacksAsHex(*rtf));
}

class Pandoc : public DocumentConverter {
  public:
    Text Convert(const std::filesystem::path& file, std::string_view ext) const override {
        if (ext == ".html" || ext == ".htm") return pandoc("html", &file);
        if (ext == ".docx") return pandoc("docx", &file);
        if (ext == ".odt") return pandoc("odt", &file);
        if (ext == ".rtf") return richText(file);
        if (ext == ".doc") return wordDoc(file);
        if (ext == ".webarchive") return webArchive(file);
        return std::string();
    }
};

}  // namespace

std::unique_ptr<DocumentConverter> PandocConverter() { return std::make_unique<Pandoc>(); }

}  // namespace studio::on_linux
