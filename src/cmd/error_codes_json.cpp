// Writes the code table as JSON for the interface to the file named by its argument (the build
// names web/src/generated/error-codes.json, where the interface's tests check that every code has
// its sentence in both languages). An unchanged table leaves the file untouched.
#include <cstdio>

#include <fmt/format.h>

#include "studio/core/codes.h"
#include "studio/core/fs.h"

namespace {

struct Named {
    std::string_view constant;
    studio::codes::Code code;
};

#define STUDIO_NAME_CODE(name, text, status) Named{#name, studio::codes::name},
constexpr Named kNamed[] = {STUDIO_ERROR_CODES(STUDIO_NAME_CODE)};
#undef STUDIO_NAME_CODE

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: orvalis_error_codes <file.json>\n", stderr);
        return 2;
    }
    std::string out = "[\n";
    for (size_t i = 0; i < std::size(kNamed); ++i) {
        const auto& [constant, c] = kNamed[i];
        // Constants and codes are plain ASCII words: nothing to escape.
        out += fmt::format(R"(  {{"constant": "{}", "code": "{}", "status": {}, "family": {}}}{})", constant, c.text,
                           c.status, c.text.ends_with('_'), i + 1 < std::size(kNamed) ? ",\n" : "\n");
    }
    out += "]\n";
    if (auto old = studio::ReadFile(argv[1]); old && *old == out) return 0;
    if (auto w = studio::WriteFileAtomic(argv[1], out, 0644); !w) {
        std::fprintf(stderr, "%s\n", w.error().text.c_str());
        return 1;
    }
    return 0;
}
