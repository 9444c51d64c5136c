/*
 * Keeps secrets by running secret-tool once per operation, holding nothing itself but the
 * program's path. The service and account attributes form the key, so lookup, store and clear must
 * spell them alike or a stored item is not found again.
 */
#include "studio/core/codes.h"
#include "studio/core/process.h"
#include "studio/core/strings.h"
#include "studio/platform/secret_store.h"

namespace studio::on_linux {
namespace {

class SecretTool : public SecretStore {
  public:
    explicit SecretTool(std::filesystem::path p) : program_(std::move(p)) {}

    std::string Lookup(const std::string& account) override {
        auto r = RunCapture({program_, {"lookup", "service", kSecretService, "account", account}, {}, {}});
        // A run that gave no result and a tool that exited with failure both read as a missing
        // item.
        if (!r || !r->status.Ok()) return {};
        // Whitespace at either end of a secret does not survive a lookup.
        return std::string(TrimSpace(r->out));
    }

    Result<> Store(const std::string& account, const std::string& label, const std::string& value) override {
        // secret-tool reads the whole of standard input as the secret when it is not a terminal.
        auto r =
            RunCapture({program_, {"store", "--label=" + label, "service", kSecretService, "account", account}, {}, {}},
                       value, true);
        // Without a result there is no tool output to quote, so the runner's own error is
        // reported.
        if (!r) return FailMessage(codes::kKeychainError, r.error().text);
        if (!r->status.Ok()) return FailMessage(codes::kKeychainError, std::string(TrimSpace(r->out)));
        return {};
    }

    void Remove(const std::string& account) override {
        (void)RunCapture({program_, {"clear", "service", kSecretService, "account", account}, {}, {}});
    }

  private:
    std::filesystem::path program_;
};

}  // namespace

std::unique_ptr<SecretStore> SecretToolStore(std::filesystem::path program) {
    return std::make_unique<SecretTool>(std::move(program));
}

}  // namespace studio::on_linux
