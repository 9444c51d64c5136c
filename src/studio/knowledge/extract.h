#pragma once
// The text of one knowledge document: plain formats read as they are, the others converted by a
// program once and kept in the conversion cache of the project (or espace) folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "studio/core/fs.h"

namespace studio {

class DocumentConverter;

enum class DocKind { Plain, Converted, Pdf, Other };

// By the extension (from the name's last dot, compared in lower case).
DocKind KindOfDocument(std::string_view fileName);
// The extension in lower case with its dot; empty for a name without a dot.
std::string LowerExtension(std::string_view fileName);

inline constexpr size_t kPlainTextMax = size_t{8} << 20;  // a plain document counts up to 8 MiB
inline constexpr std::chrono::minutes kRetryFailedConversion{10};

// The cache file of a converted document: ".studio/cache/kb/" in `folder`, named after the first
// 12 bytes of SHA-256("<absolute path>|<size>|<mtime ns>") in hexadecimal, and ".txt".
std::filesystem::path ConversionCacheFile(const std::filesystem::path& folder, const std::filesystem::path& file,
                                          FileStamp stamp);

// The text of a file of the project or espace `folder`; empty when there is none or it cannot be
// read. A conversion's text is cached until the file's size or time changes. One document is
// converted once at a time: a search that needs a document another one is converting waits for
// that conversion and takes its text. A conversion that fails (an error exit, the time or memory
// bound) is never cached: the document has no text, and the process tries it again only after
// kRetryFailedConversion (at once when the document changes).
std::string ExtractText(const std::filesystem::path& folder, const std::filesystem::path& file);
std::string ExtractText(const std::filesystem::path& folder, const std::filesystem::path& file,
                        const DocumentConverter& converter);

// The same for a file already looked up: `file` keys the cache, `source` (the same file, its
// links resolved) is what is read or converted.
std::string ExtractText(const std::filesystem::path& folder, const std::filesystem::path& file,
                        const std::filesystem::path& source, FileStamp stamp, const DocumentConverter& converter);

}  // namespace studio
