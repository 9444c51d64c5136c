#pragma once
// Tests only: the layers the endpoint tests stand on. A sandbox (a private home and, unless the
// test asks for the system's keyring, an in-memory secret store) → a studio over it → the studio's
// whole handler on a loopback port, with helpers to send requests and read the replies.
// Each layer builds in SetUp, so a test's own members (fakes, environment) are ready before the
// studio starts; TearDown stops the server, then the studio, before those members go.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "studio/api/routes.h"
#include "studio/app/studio.h"
#include "studio/config/secrets.h"
#include "studio/core/json.h"
#include "studio/http/static_files.h"
#include "studio/testing/memory_secrets.h"
#include "studio/testing/testing.h"

namespace studio::testing {

// The code of a JSON error reply; for any other body, a text that shows it.
inline std::string ErrorCode(const Reply& r) {
    auto v = json::Parse(r.body);
    return v ? (*v)["error"]["code"].Str() : "<not JSON: " + r.body + ">";
}

// The reply's body as JSON, to read (const, as indexing a number needs); null when it is not JSON.
inline const json::Value Body(const Reply& r) { return json::Parse(r.body).value_or(json::Value()); }

// A file tree without files, for tests whose handler serves no interface.
inline const http::FileTree& NoFiles() {
    static const http::FileTree none{std::span<const http::EmbeddedFile>{}};
    return none;
}

enum class Keyring { InMemory, System };

// Secrets in a map the test reads and writes, in place of the keyring, for the object's life.
// With Keyring::System it leaves the system's keyring in place.
class ScopedSecrets {
  public:
    explicit ScopedSecrets(Keyring k = Keyring::InMemory) {
        if (k != Keyring::InMemory) return;
        auto store = std::make_unique<MemorySecrets>(&items_);
        store_ = store.get();
        UseSecretStore(std::move(store));
    }
    ~ScopedSecrets() {
        if (store_) UseSecretStore(DefaultSecretStore());
    }
    ScopedSecrets(const ScopedSecrets&) = delete;
    ScopedSecrets& operator=(const ScopedSecrets&) = delete;

    // Set before the studio runs, or read after a request: the store locks only its own calls.
    std::string& operator[](const std::string& name) { return items_[name]; }
    bool Has(const std::string& name) const { return items_.contains(name); }
    void Erase(const std::string& name) { items_.erase(name); }
    int Lookups() const { return store_ ? store_->Lookups() : 0; }  // each one a keyring process for real

  private:
    std::map<std::string, std::string> items_;
    MemorySecrets* store_ = nullptr;  // owned by the secrets module while installed
};

class SandboxTest : public ::testing::Test {
  protected:
    explicit SandboxTest(Keyring k = Keyring::InMemory) : secrets_(k) {}
    TempHome home_;
    ScopedSecrets secrets_;
};

class StudioTest : public SandboxTest {
  protected:
    using SandboxTest::SandboxTest;
    void SetUp() override { studio_ = New(); }
    void TearDown() override { studio_.reset(); }
    std::unique_ptr<Studio> studio_;
};

class RoutesTest : public StudioTest {
  protected:
    using StudioTest::StudioTest;
    void SetUp() override {
        StudioTest::SetUp();
        server_.emplace([this](int port) { return api::BuildHandler(*studio_, Files(), port); });
    }
    void TearDown() override {
        server_.reset();
        StudioTest::TearDown();
    }
    // The interface files the handler serves: the embedded ones unless the test names others.
    virtual const http::FileTree& Files() const { return http::EmbeddedTree(); }

    std::string Url(std::string_view path) const { return server_->Url(path); }
    Reply Get(std::string_view path) const { return testing::Get(Url(path)); }
    // A request with a JSON body and the studio's header.
    Reply Json(std::string_view method, std::string_view path, std::string body = "") const {
        return SendJSON(method, Url(path), std::move(body));
    }
    Reply Post(std::string_view path, std::string body = "") const { return Json("POST", path, std::move(body)); }
    Reply Put(std::string_view path, std::string body) const { return Json("PUT", path, std::move(body)); }

    std::optional<TestServer> server_;
};

}  // namespace studio::testing
