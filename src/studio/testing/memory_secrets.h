#pragma once
// Tests only: secrets kept in a map the test owns, in place of the desktop's keyring (which the
// platform tests exercise for real).
#include <map>
#include <mutex>
#include <string>

#include "studio/platform/secret_store.h"

namespace studio::testing {

class MemorySecrets : public SecretStore {
  public:
    explicit MemorySecrets(std::map<std::string, std::string>* items) : items_(items) {}
    std::string Lookup(const std::string& account) override {
        std::lock_guard l(mu_);
        ++lookups_;
        auto it = items_->find(account);
        return it == items_->end() ? "" : it->second;
    }
    Result<> Store(const std::string& account, const std::string&, const std::string& value) override {
        std::lock_guard l(mu_);
        (*items_)[account] = value;
        return {};
    }
    void Remove(const std::string& account) override {
        std::lock_guard l(mu_);
        items_->erase(account);
    }

    int Lookups() {
        std::lock_guard l(mu_);
        return lookups_;
    }

  private:
    std::mutex mu_;  // guards *items_ and lookups_
    std::map<std::string, std::string>* items_;
    int lookups_ = 0;
};

}  // namespace studio::testing
