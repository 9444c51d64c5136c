/*
 * Answers the settings and secrets endpoints: each handler decodes the body, passes it to the
 * config layer and replies with what holds afterwards. Secret values come in through SecretBody
 * and leave only as flags, so no successful reply built here carries one. A decoding or storing
 * error is replied at once and ends the handler.
 */
#include "studio/api/settings.h"

#include "studio/app/studio.h"
#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/core/strings.h"

namespace studio::api {
namespace {

struct SecretBody {
    std::string value;
};
struct SecretReply {
    bool set = false;
};
struct SettingsReply {
    Settings settings;
    json::Value secrets;  // the fixed names in their order, each true when set
};

}  // namespace
}  // namespace studio::api

template <>
inline constexpr auto studio::json::fields<studio::api::SecretBody> = std::tuple{
    json::field("value", &api::SecretBody::value),
};
template <>
inline constexpr auto studio::json::fields<studio::api::SecretReply> = std::tuple{
    json::field("set", &api::SecretReply::set),
};
template <>
inline constexpr auto studio::json::fields<studio::api::SettingsReply> = std::tuple{
    json::field("settings", &api::SettingsReply::settings),
    json::field("secrets", &api::SettingsReply::secrets),
};

namespace studio::api {

void GetSettings(Studio& s, Request&, Response& res) {
    SettingsReply out{s.cfg->Get(), json::Value::MakeObject()};
    for (auto name : kSecretNames) out.secrets.Set(name, SecretIsSet(name));
    reply(res, out);
}

void PutSettings(Studio& s, Request& req, Response& res) {
    // Starts from an empty record, not the current one, so a key absent from the body does not
    // keep its old value.
    Settings in = Settings::Empty();
    if (auto d = ReadJSON(req, in); !d) return reply(res, d.error());
    if (auto e = s.cfg->Set(std::move(in)); !e) return reply(res, e.error());
    reply(res, s.cfg->Get());
}

void PutSecret(Studio&, Request& req, Response& res) {
    SecretBody body;
    if (auto d = ReadJSON(req, body); !d) return reply(res, d.error());
    if (auto e = SetSecret(req.Param("name"), body.value); !e) return reply(res, e.error());
    // Spaces alone count as no value: "   " trims to nothing and answers set false.
    reply(res, SecretReply{!TrimSpace(body.value).empty()});
}

}  // namespace studio::api
