// GET/PUT /api/settings and PUT /api/secrets/{name}.
#include "studio/app/studio.h"
#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/core/strings.h"
#include "studio/http/reply.h"
#include "studio/http/routes_internal.h"

namespace studio::http {
namespace {

struct SecretBody {
    std::string value;
};
// Tells only whether a secret is set; its value is not sent back.
struct SecretReply {
    bool set = false;
};
struct SettingsReply {
    Settings settings;
    json::Value secrets;  // the fixed names in their order, each true when set
};

}  // namespace
}  // namespace studio::http

template <>
inline constexpr auto studio::json::fields<studio::http::SecretBody> = std::tuple{
    json::field("value", &http::SecretBody::value),
};
template <>
inline constexpr auto studio::json::fields<studio::http::SecretReply> = std::tuple{
    json::field("set", &http::SecretReply::set),
};
template <>
inline constexpr auto studio::json::fields<studio::http::SettingsReply> = std::tuple{
    json::field("settings", &http::SettingsReply::settings),
    json::field("secrets", &http::SettingsReply::secrets),
};

namespace studio::http {

void RegisterSettingsRoutes(Router& r, Studio& s) {
    r.Handle("GET /api/settings", [&s](Request&, Response& res) {
        SettingsReply reply{s.cfg->Get(), json::Value::MakeObject()};
        // The secret is read just to test whether it is empty, so the reply carries true or false
        // under each name.
        for (auto name : kSecretNames) reply.secrets.Set(name, !GetSecret(name).empty());
        WriteJSON(res, 200, reply);
    });
    r.Handle("PUT /api/settings", [&s](Request& req, Response& res) {
        // Decoding starts from Empty() and not from the current settings, so a key the body omits
        // reaches Set with its Empty() value rather than the stored one.
        Settings in = Settings::Empty();
        if (auto d = ReadJSON(req, in); !d) return WriteError(res, 0, d.error());
        if (auto e = s.cfg->Set(std::move(in)); !e) return WriteError(res, 0, e.error());
        // Read again from the configuration, because the decoded settings were moved into Set.
        WriteJSON(res, 200, s.cfg->Get());
    });
    r.Handle("PUT /api/secrets/{name}", [](Request& req, Response& res) {
        SecretBody body;
        if (auto d = ReadJSON(req, body); !d) return WriteError(res, 0, d.error());
        if (auto e = SetSecret(req.Param("name"), body.value); !e) return WriteError(res, 0, e.error());
        // A value of spaces alone counts as not set: "  " trims to nothing and the reply says
        // false.
        WriteJSON(res, 200, SecretReply{!TrimSpace(body.value).empty()});
    });
}

}  // namespace studio::http
