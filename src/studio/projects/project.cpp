#include "studio/projects/project.h"

#include <algorithm>

namespace studio {

Project DefaultProject() {
    Project p;
    p.Negative = std::string(kDefaultNegative);
    p.PhysicsRule = true;
    p.Montage.Ducking = true;
    p.Montage.Loudness = -16;
    p.Montage.Width = 1080;
    p.Montage.Height = 1920;
    p.Montage.FPS = 30;
    return p;
}

bool IsStandardFolder(std::string_view folder) {
    return std::find(kStandardFolders.begin(), kStandardFolders.end(), folder) != kStandardFolders.end();
}

bool IsProjectID(std::string_view id) {
    if (id.empty() || id.size() > 64 || id.front() == '-') return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace studio
