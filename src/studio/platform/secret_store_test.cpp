// The macOS keychain backend against a stub "security" that records what it was given, and the
// secret rules on top of any backend.
#include "studio/platform/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "studio/core/fs.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;

// A stand-in for /usr/bin/security: appends its arguments and standard input to a log, answers
// find-generic-password from a file, and fails when told to.
class SecurityStub {
  public:
    // The script finds its own directory from $0, so its log and answer files lie beside it, and a
    // temporary home per test keeps them apart.
    explicit SecurityStub(const fs::path& dir) : dir_(dir), program_(dir / "security") {
        std::ofstream(program_) << R"(#!/bin/sh
d=$(dirname "$0")
printf 'ARGS' >> "$d/log"; for a in "$@"; do printf ' [%s]' "$a" >> "$d/log"; done; printf '\n' >> "$d/log"
if [ -f "$d/fail" ]; then cat "$d/fail"; exit 45; fi
case "$1" in
  add-generic-password) printf 'STDIN[' >> "$d/log"; cat >> "$d/log"; printf ']\n' >> "$d/log" ;;
  find-generic-password) [ -f "$d/value" ] || exit 44; cat "$d/value" ;;
esac
)";
        // The stream above is a temporary, closed at the end of its statement, so the script is
        // complete before it is made executable and run.
        chmod(program_.c_str(), 0755);
    }
    const fs::path& program() const { return program_; }
    std::string log() const { return ReadFile(dir_ / "log").value_or(""); }
    // Creates or replaces a file the script looks for: "value" is what a lookup prints, "fail"
    // makes each later command print it and exit 45.
    void set(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  private:
    fs::path dir_, program_;
};

TEST(SecurityStore, StoresThroughStandardInputNeverTheCommandLine) {
    testing::TempHome home;
    SecurityStub stub(home.Path());
    auto store = on_macos::SecurityStore(stub.program());
    ASSERT_TRUE(store->Store("openai", "Orvalis openai", "sk-secret"));
    // The secret appears twice, as answer and confirmation, and only between the STDIN brackets;
    // the arguments end at a bare -w.
    EXPECT_EQ(stub.log(),
              "ARGS [add-generic-password] [-U] [-s] [com.quenmark.studio] [-a] [openai] [-l] [Orvalis openai] [-w]\n"
              "STDIN[sk-secret\nsk-secret\n]\n");
}

TEST(SecurityStore, LookupTrimsAndTreatsFailureAsMissing) {
    testing::TempHome home;
    SecurityStub stub(home.Path());
    auto store = on_macos::SecurityStore(stub.program());
    // There is no value file yet, so the stub exits 44 and the lookup comes back empty.
    EXPECT_EQ(store->Lookup("replicate"), "");
    stub.set("value", "  r8_token\n");
    EXPECT_EQ(store->Lookup("replicate"), "r8_token");
    EXPECT_NE(stub.log().find("ARGS [find-generic-password] [-s] [com.quenmark.studio] [-a] [replicate] [-w]"),
              std::string::npos);
    // A program that does not exist must also read as a missing item.
    EXPECT_EQ(on_macos::SecurityStore(home.Path() / "missing-tool")->Lookup("replicate"), "");
}

TEST(SecurityStore, RefusalCarriesTheToolOutputAndRemoveIgnoresFailure) {
    testing::TempHome home;
    SecurityStub stub(home.Path());
    auto store = on_macos::SecurityStore(stub.program());
    // The stub logs its arguments before it checks for this file, so refused commands can still be
    // inspected.
    stub.set("fail", "  User interaction is not allowed.\n");
    auto r = store->Store("openai", "Orvalis openai", "v");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "KEYCHAIN_ERROR: User interaction is not allowed.");
    // Remove reports nothing, so the log is the only proof that the command was run.
    store->Remove("openai");
    EXPECT_NE(stub.log().find("ARGS [delete-generic-password] [-s] [com.quenmark.studio] [-a] [openai]\n"),
              std::string::npos);
}

}  // namespace
}  // namespace studio
