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

void registerSettingsRoutes(Router& r, Studio& s) {
    r.handle("GET /api/settings", [&s](Request&, Response& res) {
        SettingsReply reply{s.Cfg->Get(), json::Value::object()};
        for (auto name : kSecretNames) reply.secrets.set(name, !GetSecret(name).empty());
        writeJSON(res, 200, reply);
    });
    r.handle("PUT /api/settings", [&s](Request& req, Response& res) {
        Settings in = Settings::Empty();
        if (auto d = decode(req, in); !d) return fail(res, 0, d.error());
        if (auto e = s.Cfg->Set(std::move(in)); !e) return fail(res, 0, e.error());
        writeJSON(res, 200, s.Cfg->Get());
    });
    r.handle("PUT /api/secrets/{name}", [](Request& req, Response& res) {
        SecretBody body;
        if (auto d = decode(req, body); !d) return fail(res, 0, d.error());
        if (auto e = SetSecret(req.param("name"), body.value); !e) return fail(res, 0, e.error());
        writeJSON(res, 200, SecretReply{!TrimSpace(body.value).empty()});
    });
}

}  // namespace studio::http
