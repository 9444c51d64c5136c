#pragma once
// Passages of a document's text: paragraphs gathered up to about 1400 bytes, a longer paragraph
// cut into pieces of at most 1800 bytes.
#include <string>
#include <string_view>
#include <vector>

namespace studio {

inline constexpr size_t kChunkGather = 1400;  // paragraphs are gathered while they fit in this
inline constexpr size_t kChunkMax = 1800;     // no piece of a single paragraph is longer

// The chunks of a text: paragraphs are separated by a blank line (CR LF counts as LF), trimmed,
// and gathered into one chunk while the total stays within kChunkGather bytes (the separating
// blank lines not counted). A paragraph longer than kChunkMax bytes is cut into pieces of at most
// kChunkMax bytes, each cut on a character boundary so a chunk is never broken UTF-8.
std::vector<std::string> Chunk(std::string_view text);

}  // namespace studio
