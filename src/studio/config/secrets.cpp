#include "studio/config/secrets.h"

#include <cstdint>
#include <mutex>
#include <optional>

#include "studio/core/codes.h"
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

// Which of the fixed names are set, so that reading the settings starts no keyring process. Each
// entry is learnt once (by a lookup) and then follows every set and removal made here; a version
// per name keeps a lookup that overlapped a change from writing back what it saw before it.
struct Presence {
    bool known = false, set = false;
    uint64_t version = 0;
};
std::mutex presenceMu;  // guards presence
std::array<Presence, kSecretNames.size()> presence;

int fixedIndex(std::string_view name) {
    for (size_t i = 0; i < kSecretNames.size(); ++i)
        if (kSecretNames[i] == name) return static_cast<int>(i);
    return -1;
}

void notePresence(std::string_view name, bool set, std::optional<uint64_t> seenVersion = std::nullopt) {
    int i = fixedIndex(name);
    if (i < 0) return;
    std::lock_guard lock(presenceMu);
    Presence& p = presence[static_cast<size_t>(i)];
    if (seenVersion && *seenVersion != p.version) return;  // changed meanwhile: the change wins
    p = Presence{.known = true, .set = set, .version = p.version + 1};
}

std::string lookup(std::string_view name) {
    uint64_t version = 0;
    if (int i = fixedIndex(name); i >= 0) {
        std::lock_guard lock(presenceMu);
        version = presence[static_cast<size_t>(i)].version;
    }
    std::string v = store()->Lookup(std::string(name));
    notePresence(name, !v.empty(), version);
    return v;
}

}  // namespace

bool ValidSecretName(std::string_view name) {
    for (auto n : kSecretNames)
        if (name == n) return true;
    std::string_view id;
    if (name.starts_with("backup-")) id = name.substr(7);
    else if (name.starts_with("host-")) id = name.substr(5);
    else return false;
    if (id.empty() || id.size() > 24) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

std::string GetSecret(std::string_view name) {
    if (!ValidSecretName(name)) return {};
    return lookup(name);
}

bool SecretIsSet(std::string_view name) {
    if (int i = fixedIndex(name); i >= 0) {
        std::lock_guard lock(presenceMu);
        if (presence[static_cast<size_t>(i)].known) return presence[static_cast<size_t>(i)].set;
    }
    return !GetSecret(name).empty();
}

Result<> SetSecret(std::string_view name, std::string_view value) {
    if (!ValidSecretName(name)) return Fail(codes::kUnknownSecret);
    std::string v(TrimSpace(value));
    if (v.empty()) {
        store()->Remove(std::string(name));
        notePresence(name, false);
        return {};
    }
    // A NUL would cut the value short on its way to the keyring.
    if (v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos || v.size() > 512)
        return Fail(codes::kSecretInvalid);
    TRY(store()->Store(std::string(name), "Orvalis " + std::string(name), v));
    notePresence(name, true);
    return {};
}

Result<std::string> Key(std::string_view name) {
    std::string v = GetSecret(name);
    if (v.empty()) return Fail(codes::kAPIKeyMissing, name);
    return v;
}

void UseSecretStore(std::unique_ptr<SecretStore> s) {
    {
        std::lock_guard lock(storeMu);
        current = std::move(s);
    }
    std::lock_guard lock(presenceMu);
    for (auto& p : presence) p = Presence{.known = false, .set = false, .version = p.version + 1};
}

}  // namespace studio
