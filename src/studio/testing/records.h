#pragma once
// The fakes under tests/fakes record what they received as one JSON object per line, each with a
// "kind"; tests read them back through this one reader.
#include <filesystem>
#include <string_view>

#include "studio/core/fs.h"
#include "studio/core/json.h"
#include "studio/core/strings.h"

namespace studio::testing {

// The recorded lines of one kind, oldest first; none when the file does not exist yet.
inline json::Array RecordsOfKind(const std::filesystem::path& file, std::string_view kind) {
    json::Array out;
    auto text = ReadFile(file);
    if (!text) return out;
    for (auto& line : Split(*text, '\n')) {
        if (line.empty()) continue;
        auto v = json::Parse(line);
        if (v && (*v)["kind"].Str() == kind) out.push_back(*v);
    }
    return out;
}

}  // namespace studio::testing
