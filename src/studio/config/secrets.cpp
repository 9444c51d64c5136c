#include "studio/config/secrets.h"

#include <mutex>

#include "studio/core/strings.h"
#include "studio/platform/secret_store.h"

namespace studio {
namespace {

std::mutex storeMu;  // guards the pointer, not the calls: the keyring serialises its own updates
std::shared_ptr<SecretStore> current;

std::shared_ptr<SecretStore> store() {
    std::lock_guard lock(storeMu);
    if (!current) current = DefaultSecretStore();
    return current;
}

}  // namespace

bool ValidSecretName(std::string_view name) {
    for (auto n : kSecretNames)
        if (name == n) return true;
    if (!name.starts_with("backup-")) return false;
    auto id = name.substr(7);
    if (id.empty() || id.size() > 24) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

std::string GetSecret(std::string_view name) {
    if (!ValidSecretName(name)) return {};
    return store()->Lookup(std::string(name));
}

Result<> SetSecret(std::string_view name, std::string_view value) {
    if (!ValidSecretName(name)) return Fail("UNKNOWN_SECRET");
    std::string v(TrimSpace(value));
    if (v.empty()) {
        store()->Remove(std::string(name));
        return {};
    }
    if (v.find_first_of("\r\n") != std::string::npos || v.size() > 512) return Fail("SECRET_INVALID");
    return store()->Store(std::string(name), "Orvalis " + std::string(name), v);
}

Result<std::string> Key(std::string_view name) {
    std::string v = GetSecret(name);
    if (v.empty()) return Failf("API_KEY_MISSING:{}", name);
    return v;
}

void UseSecretStore(std::unique_ptr<SecretStore> s) {
    std::lock_guard lock(storeMu);
    current = std::move(s);
}

}  // namespace studio
