#pragma once
// Compressed forms of the embedded interface files, as a file server keeps them beside the plain
// ones: made once per file on first demand and kept for the life of the process, and chosen by
// the request's Accept-Encoding.
#include <string>
#include <string_view>

#include "studio/http/static_files.h"

namespace studio::http {

enum class Encoding { Identity, Gzip, Brotli };

// The best coding the client accepts among those this build makes (brotli, then gzip), following
// the q-values of the header; Identity when it accepts neither.
Encoding ChooseEncoding(std::string_view acceptEncoding);
// "gzip", "br" or "".
std::string_view EncodingName(Encoding e);

// The file in that coding, or nullptr when it has none: not a text format, too small to gain, or
// not smaller once compressed.
const std::string* CompressedForm(const EmbeddedFile& file, Encoding e);

}  // namespace studio::http
