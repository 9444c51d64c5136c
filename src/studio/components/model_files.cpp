/*
 * Looks up a component's file table by its ID and turns it into the shell text that downloads
 * those files. ModelDownloads writes the component's variable assignments first, then one dl
 * command per table entry in table order, with shellPath shortening the folders in both. An ID
 * without a table has no variables either, so the result is an empty string.
 */
#include "studio/components/model_files.h"

#include <array>
#include <vector>

namespace studio {
namespace {

constexpr std::array kQwenEdit = {models::kQwenEditUnet, models::kQwenEditLightning4, models::kQwenEditLightning8,
                                  models::kQwenEditVae, models::kQwenEditTextEncoder};
constexpr std::array kAceStep = {models::kAceStep};
constexpr std::array kWanA14B = {models::kWanA14BHigh,          models::kWanA14BLow,
                                 models::kWanA14BLightningHigh, models::kWanA14BLightningLow,
                                 models::kWanA14BTextEncoder,   models::kWanA14BVae};

// A shell variable of a script and the models-root folder it names.
struct ShellVar {
    std::string_view name, folder;
};

std::vector<ShellVar> varsOf(std::string_view id) {
    if (id == "qwen-edit") return {{"S", "studio-models"}, {"T", "studio-models/.dl/qwen-edit"}};
    if (id == "ace-step") return {{"S", "studio-models"}, {"T", "studio-models/.dl/ace-step"}};
    if (id == "wan-a14b") return {{"A", "wan-a14b"}};
    return {};
}

// A models-root path as the script writes it: through the longest variable that holds it, else $M.
std::string shellPath(std::string_view path, const std::vector<ShellVar>& vars, size_t known) {
    const ShellVar* best = nullptr;
    for (size_t i = 0; i < known; ++i) {
        auto& v = vars[i];
        // The slash test keeps a folder such as studio-models2 from matching studio-models. The
        // index is in range, since a path that starts with the folder but differs from it is
        // longer.
        bool under = path == v.folder || (path.starts_with(v.folder) && path[v.folder.size()] == '/');
        if (under && (!best || v.folder.size() > best->folder.size())) best = &v;
    }
    if (!best) return "$M/" + std::string(path);
    return "$" + std::string(best->name) + std::string(path.substr(best->folder.size()));
}

}  // namespace

std::string ModelFile::Path() const {
    return kept.empty() ? std::string(dir) + "/" + std::string(file) : std::string(kept);
}

// Path() must lie below graphRoot; the +1 skips the slash between them. Subfolders below the root
// stay part of the name.
std::string ModelFile::GraphName() const { return Path().substr(graphRoot.size() + 1); }

std::span<const ModelFile> ModelFiles(std::string_view id) {
    if (id == "qwen-edit") return kQwenEdit;
    if (id == "ace-step") return kAceStep;
    if (id == "wan-a14b") return kWanA14B;
    return {};
}

std::string ModelDownloads(std::string_view id) {
    auto vars = varsOf(id);
    std::string out;
    // Passing i lets a value use only the variables assigned before it: S becomes
    // "$M/studio-models", then T becomes "$S/.dl/qwen-edit".
    for (size_t i = 0; i < vars.size(); ++i)
        out += std::string(vars[i].name) + "=\"" + shellPath(vars[i].folder, vars, i) + "\"\n";
    for (auto& f : ModelFiles(id)) {
        out += "dl " + std::string(f.repo) + " " + std::string(f.file) + " \"" + shellPath(f.dir, vars, vars.size()) +
               "\"";
        if (!f.kept.empty()) out += " \\\n  \"" + shellPath(f.kept, vars, vars.size()) + "\"";
        out += "\n";
    }
    if (!out.empty()) out.pop_back();  // the body's last line ends where the script adds its own
    return out;
}

}  // namespace studio
