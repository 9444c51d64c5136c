#include "studio/services/extra_paths.h"

#include <fmt/format.h>

#include "studio/core/fs.h"
#include "studio/platform/dirs.h"

namespace studio {
namespace {

// Length of the UTF-8 sequence at s[i] and its code point; 0 when the bytes are not valid UTF-8.
size_t utf8At(std::string_view s, size_t i, char32_t& cp) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (c < 0x80) return cp = c, 1;
    if (n == 0 || i + n > s.size()) return 0;
    cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string quoteText(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        size_t n = utf8At(s, i, cp);
        if (n == 0) {  // a stray byte: kept visible rather than dropped
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (cp < 0x20 || cp == 0x7F) out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
                else if (cp >= 0x80 && cp < 0xA0) out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
                else out.append(s.substr(i, n));
        }
        i += n;
    }
    out += '"';
    return out;
}

std::string extraPathsText(const std::filesystem::path& modelsRoot) {
    return fmt::format(
        "studio:\n"
        "  base_path: {}\n"
        "  unet: unet\n"
        "  diffusion_models: unet\n"
        "  loras: loras\n"
        "  vae: vae\n"
        "  text_encoders: text_encoders\n"
        "  clip: text_encoders\n"
        "  checkpoints: checkpoints\n"
        "wan_a14b:\n"
        "  base_path: {}\n"
        "  unet: |\n"
        "    unet/HighNoise\n"
        "    unet/LowNoise\n"
        "  loras: loras\n"
        "  vae: vae/split_files/vae\n"
        "  text_encoders: text\n"
        "  clip: text\n",
        quoteText((modelsRoot / "studio-models").string()), quoteText((modelsRoot / "wan-a14b").string()));
}

std::filesystem::path writeExtraPaths(const std::filesystem::path& modelsRoot) {
    auto path = SupportDir() / "comfy-extra-model-paths.yaml";
    (void)WriteFileAtomic(path, extraPathsText(modelsRoot), 0600);
    return path;
}

}  // namespace studio
