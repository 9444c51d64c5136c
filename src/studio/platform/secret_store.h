#pragma once
// Where secrets live: the desktop's keyring, reached through its command-line tool. Values travel
// on the tool's standard input, never in its arguments.
#include <filesystem>
#include <memory>
#include <string>

#include "studio/core/error.h"

namespace studio {

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // Empty when the item is missing or the tool fails.
    virtual std::string Lookup(const std::string& account) = 0;
    // "KEYCHAIN_ERROR: " and the tool's output when it refuses.
    virtual Result<> Store(const std::string& account, const std::string& label, const std::string& value) = 0;
    // Removing a missing item is not an error.
    virtual void Remove(const std::string& account) = 0;
};

inline constexpr const char* kSecretService = "com.quenmark.studio";

namespace on_linux {
// secret-tool against the Secret Service (attributes service and account).
std::unique_ptr<SecretStore> SecretToolStore(std::filesystem::path program = "secret-tool");
}  // namespace on_linux
namespace on_macos {
// /usr/bin/security generic passwords of the login keychain.
std::unique_ptr<SecretStore> SecurityStore(std::filesystem::path program = "/usr/bin/security");
}  // namespace on_macos

std::unique_ptr<SecretStore> DefaultSecretStore();

}  // namespace studio
