/*
 * Runs outside programs to get text from documents. Conversions go through RunConverter, which
 * applies the shared limits and turns failure into nullopt.
 */
#include "studio/knowledge/converter.h"

#include "studio/core/process.h"
#include "studio/core/which.h"
#include "studio/knowledge/converter_run.h"

namespace studio {

std::optional<std::string> RunConverter(const Command& cmd, std::string_view input) {
    auto r = RunCapture(cmd, CaptureOptions{.input = input,
                                            .timeLimit = kConvertTimeLimit,
                                            .maxOutput = kConvertMaxOutput,
                                            .memoryLimit = kConvertMemoryLimit});
    // Output from a failed or timed-out run is dropped, since it may be partial.
    if (!r || !r->status.Ok() || r->timedOut) return std::nullopt;
    return std::move(r->out);
}

// The converter is built on the first call and kept, so the reference stays valid afterwards.
const DocumentConverter& DefaultConverter() {
#ifdef __APPLE__
    static const auto conv = on_macos::TextutilConverter();
#else
    static const auto conv = on_linux::PandocConverter();
#endif
    return *conv;
}

std::optional<std::string> PdfText(const std::filesystem::path& file) {
    std::string prog = Which("pdftotext");
    if (prog.empty()) return std::string();
    // The final "-" sends the text to standard output, where RunConverter captures it.
    return RunConverter({prog, {"-layout", "-enc", "UTF-8", file.string(), "-"}});
}

}  // namespace studio
