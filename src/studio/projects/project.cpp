/*
 * Builds the starting values of a new project and tests folder paths and project ids against fixed
 * rules, without touching the disk.
 */
#include "studio/projects/project.h"

#include <algorithm>

namespace studio {

Project DefaultProject() {
    Project p;
    p.negative = std::string(kDefaultNegative);
    p.physicsRule = true;
    p.montage.ducking = true;
    p.montage.loudness = -16;
    p.montage.width = 1080;
    p.montage.height = 1920;
    p.montage.fps = 30;
    return p;
}

bool IsStandardFolder(std::string_view folder) {
    return std::find(kStandardFolders.begin(), kStandardFolders.end(), folder) != kStandardFolders.end();
}

bool IsProjectID(std::string_view id) {
    // Emptiness is tested first because front() on an empty view is undefined; 64 characters pass,
    // 65 do not.
    if (id.empty() || id.size() > 64 || id.front() == '-') return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace studio
