#pragma once
// The catalogue of installable tools, engines and models, and how each proves it is installed.
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/json_fields.h"

namespace studio {

struct Component {
    std::string id;
    std::string kind;  // "tool", "engine" or "model"
    std::string name;
    std::string usage;  // "system", "video", "image", "music", "agent", "voice"
    std::string license;
    double sizeGb = 0;  // expected download, 10^9 bytes
    std::vector<std::string> deps;
    // Not serialised. Memory a generation with this model holds at its peak, 10^9 bytes; 0 for
    // what is not run as a local engine.
    double memGb = 0;
    // Filled by Detect.
    bool installed = false;
    std::vector<std::string> missing;
    std::string location;

    // Not serialised. The install script body and the detection paths, given the models root.
    std::function<std::string(const std::string& modelsRoot)> script;
    std::function<std::vector<std::string>(const std::string& modelsRoot)> files;

    // Missing: the paths that do not exist (or are empty files with an extension), and the ID
    // once for each tool that was not found. Location: the folder of the first path.
    void Detect(const std::string& modelsRoot);
    // The prelude every script shares, the body, and a closing "echo INSTALL_OK".
    std::string InstallScript(const std::string& modelsRoot) const;
};

// A fresh copy of the fourteen components, in catalogue order.
std::vector<Component> Components();
std::vector<Component> DetectAll(const std::string& modelsRoot);
std::optional<Component> FindComponent(std::string_view id);
// Bytes of memory a job of the local engine `id` needs before it starts; 0 when not a local engine.
uint64_t EngineMemoryBytes(std::string_view id);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::Component> = std::tuple{
    json::field("id", &Component::id),
    json::field("kind", &Component::kind),
    json::field("name", &Component::name),
    json::field("usage", &Component::usage),
    json::field("license", &Component::license),
    json::field("sizeGb", &Component::sizeGb),
    json::field("deps", &Component::deps, json::nullEmpty),
    json::field("installed", &Component::installed),
    json::field("missing", &Component::missing, json::nullEmpty),
    json::field("location", &Component::location),
};
