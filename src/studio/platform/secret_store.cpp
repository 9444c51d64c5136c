/*
 * Picks the keyring backend at compile time, with its default tool.
 */
#include "studio/platform/secret_store.h"

namespace studio {

std::unique_ptr<SecretStore> DefaultSecretStore() {
#ifdef __APPLE__
    return on_macos::SecurityStore();
#else
    return on_linux::SecretToolStore();
#endif
}

}  // namespace studio
