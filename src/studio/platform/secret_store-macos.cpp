/*
 * Keeps secrets as generic passwords by running the security tool once per operation, holding
 * nothing itself but the program's path. The -s service and -a account pair names the item in each
 * command, so a change to it in one must be made in the others.
 */
#include "studio/core/codes.h"
#include "studio/core/process.h"
#include "studio/core/strings.h"
#include "studio/platform/secret_store.h"

namespace studio::on_macos {
namespace {

class Security : public SecretStore {
  public:
    explicit Security(std::filesystem::path p) : program_(std::move(p)) {}

    std::string Lookup(const std::string& account) override {
        // Here -w makes the tool print the password alone, without the item's other attributes.
        auto r = RunCapture({program_, {"find-generic-password", "-s", kSecretService, "-a", account, "-w"}, {}, {}});
        if (!r || !r->status.Ok()) return {};
        return std::string(TrimSpace(r->out));
    }

    // With -U an existing item is updated, so storing twice under one account replaces the value
    // instead of failing as a duplicate.
    Result<> Store(const std::string& account, const std::string& label, const std::string& value) override {
        // "-w" last and without a value makes the tool prompt on standard input: the answer and
        // its confirmation. The value never stands on a command line.
        auto r = RunCapture(
            {program_, {"add-generic-password", "-U", "-s", kSecretService, "-a", account, "-l", label, "-w"}, {}, {}},
            value + "\n" + value + "\n", true);
        if (!r) return FailMessage(codes::kKeychainError, r.error().text);
        if (!r->status.Ok()) return FailMessage(codes::kKeychainError, std::string(TrimSpace(r->out)));
        return {};
    }

    void Remove(const std::string& account) override {
        (void)RunCapture({program_, {"delete-generic-password", "-s", kSecretService, "-a", account}, {}, {}});
    }

  private:
    std::filesystem::path program_;
};

}  // namespace

std::unique_ptr<SecretStore> SecurityStore(std::filesystem::path program) {
    return std::make_unique<Security>(std::move(program));
}

}  // namespace studio::on_macos
