#pragma once
// The programs that turn the converted document formats (.html, .htm, .docx, .doc, .rtf, .odt,
// .webarchive) and PDF into plain UTF-8 text. Errors are not reported: a conversion that cannot be
// done here (no program for it) gives an empty text, and one that ran and failed (an error exit,
// the time limit, the memory bound) gives no text at all, so that it is not kept as the document's.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace studio {

class DocumentConverter {
  public:
    virtual ~DocumentConverter() = default;
    // The text of a document of a converted format; `ext` is its extension in lower case with
    // its dot.
    virtual std::optional<std::string> Convert(const std::filesystem::path& file, std::string_view ext) const = 0;
};

// A converter that hangs (a damaged file, say) must not hold a search forever; the output of a
// runaway one is capped likewise, and so is its memory: a small document can unpack to one that
// makes pandoc take gigabytes (a 70 KB DOCX holding 20 MB of XML).
inline constexpr std::chrono::seconds kConvertTimeLimit{120};
inline constexpr size_t kConvertMaxOutput = size_t{64} << 20;
inline constexpr size_t kConvertMemoryLimit = size_t{1} << 30;

namespace on_linux {
// pandoc for html, htm, docx, odt and rtf; catdoc (else antiword) for doc; plistutil to take the
// page out of a webarchive, then pandoc. Each program is looked up with `which` when needed.
std::unique_ptr<DocumentConverter> PandocConverter();
}  // namespace on_linux
namespace on_macos {
// textutil -convert txt -stdout FILE for every converted format.
std::unique_ptr<DocumentConverter> TextutilConverter(std::filesystem::path program = "/usr/bin/textutil");
}  // namespace on_macos

// The platform's converter (one for the process).
const DocumentConverter& DefaultConverter();

// pdftotext -layout -enc UTF-8 FILE -, found with `which`; empty when it is not found, nothing
// when it fails.
std::optional<std::string> PdfText(const std::filesystem::path& file);

}  // namespace studio
