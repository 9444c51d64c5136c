#pragma once
// API keys and backup passwords: kept in the keyring under the service "com.quenmark.studio",
// one item per secret name, never in files or replies.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "studio/core/error.h"

namespace studio {

class SecretStore;

// The fixed names, in the order they are listed wherever they are enumerated.
inline constexpr std::array<std::string_view, 5> kSecretNames = {"elevenlabs", "openai", "replicate", "anthropic",
                                                                 "agent-openai"};

// One of the fixed names, or "backup-" (a backup password) or "host-" (the token of a server on another machine)
// followed by 1 to 24 of a-z and 0-9.
bool ValidSecretName(std::string_view name);

// Empty when the name is invalid, the item is missing or the keyring cannot be reached.
std::string GetSecret(std::string_view name);
// Whether the secret has a value, from memory once known: learnt by the first lookup, then kept
// up to date by SetSecret. A change made to the keyring by another program is seen after a
// restart, or when the secret is next read.
bool SecretIsSet(std::string_view name);
// Stores, replaces or (for a value blank after trimming) removes the secret.
// "UNKNOWN_SECRET", "SECRET_INVALID", "KEYCHAIN_ERROR: …".
Result<> SetSecret(std::string_view name, std::string_view value);
// The value, or "API_KEY_MISSING:<name>" when it is empty.
Result<std::string> Key(std::string_view name);

// Replaces the keyring used by the functions above (tests, other platforms).
void UseSecretStore(std::unique_ptr<SecretStore> store);

}  // namespace studio
