#pragma once
// A server on another machine as the settings store it: a ComfyUI server (comfyHosts) or an
// OpenAI-compatible model server (modelHosts). Its bearer token is a secret of its own
// ("host-<id>", see secrets.h), never a field here; an id names one host across both lists.
#include <string>
#include <vector>

#include "studio/config/setting_table.h"
#include "studio/core/error.h"
#include "studio/core/json_fields.h"

namespace studio {

struct EngineHost {
    std::string id;      // 1 to 24 of a-z and 0-9, unique, never "local"
    std::string name;    // shown; 1 to 80 characters
    std::string url;     // http:// or https:// with a host, no query; a trailing "/" is dropped
    std::string caFile;  // absolute path of a CA bundle trusted for this host only; empty: the system's
    bool enabled = true;
};

// The first rule broken, in list order: "HOST_ID_INVALID", "HOST_NAME_INVALID",
// "HOST_URL_INVALID", "HOST_CA_INVALID"; nothing when every host is sound.
Result<> ValidateHosts(const std::vector<EngineHost>& hosts);
// Trailing slashes dropped from the addresses.
void NormalizeHosts(std::vector<EngineHost>& hosts, NoDefault);

// The keyring item holding the host's token.
std::string HostSecretName(std::string_view id);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::EngineHost> = std::tuple{
    json::field("id", &EngineHost::id),           json::field("name", &EngineHost::name),
    json::field("url", &EngineHost::url),         json::field("caFile", &EngineHost::caFile, json::omitEmpty),
    json::field("enabled", &EngineHost::enabled),
};
