// The Linux backend against a real Secret Service: run under tests/with-keyring.sh, which starts a
// private D-Bus session with an unlocked gnome-keyring.
#include <gtest/gtest.h>

#include <cstdlib>

#include "studio/config/secrets.h"
#include "studio/platform/secret_store.h"

namespace studio {
namespace {

TEST(SecretToolStore, StoresReplacesLooksUpAndClears) {
    // Stops before the store is touched when no session bus is set.
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under tests/with-keyring.sh";
    auto store = on_linux::SecretToolStore();
    // Needs a keyring without an "openai" item at the start; a leftover one fails here.
    EXPECT_EQ(store->Lookup("openai"), "");
    ASSERT_TRUE(store->Store("openai", "Orvalis openai", "sk-first"));
    EXPECT_EQ(store->Lookup("openai"), "sk-first");
    // Storing under the same account must replace the item, and the non-ASCII letter must come
    // back unchanged.
    ASSERT_TRUE(store->Store("openai", "Orvalis openai", "sk-second é"));
    EXPECT_EQ(store->Lookup("openai"), "sk-second é");
    EXPECT_EQ(store->Lookup("replicate"), "");  // items are told apart by account
    store->Remove("openai");
    EXPECT_EQ(store->Lookup("openai"), "");
    store->Remove("openai");  // removing a missing item is harmless
}

TEST(Secrets, RulesOverTheRealKeyring) {
    // From here on SetSecret, GetSecret and Key work on the keyring.
    UseSecretStore(on_linux::SecretToolStore());
    // The cases mark the limits. After "backup-" come 1 to 24 lower-case letters or digits. Values
    // are trimmed before the length check: 512 characters with a space at each end pass, 513 do
    // not, and an inner newline is refused.
    struct Case {
        std::string name, value;
        std::string error;  // empty: accepted
        std::string stored;
    } cases[] = {
        {"openai", "  sk-x\n", "", "sk-x"},
        {"backup-" + std::string(24, 'a'), "pw", "", "pw"},
        {"backup-0a9z", "pw2", "", "pw2"},
        {"backup-" + std::string(25, 'a'), "pw", "UNKNOWN_SECRET", ""},
        {"backup-Abc", "pw", "UNKNOWN_SECRET", ""},
        {"backup-", "pw", "UNKNOWN_SECRET", ""},
        {"github", "pw", "UNKNOWN_SECRET", ""},
        {"replicate", "a\nb", "SECRET_INVALID", ""},
        {"replicate", std::string(513, 'x'), "SECRET_INVALID", ""},
        {"elevenlabs", " " + std::string(512, 'x') + " ", "", std::string(512, 'x')},
    };
    for (const auto& c : cases) {
        auto r = SetSecret(c.name, c.value);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().text;
            EXPECT_EQ(GetSecret(c.name), c.stored) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().text, c.error) << c.name;
            // Refused names are not stored by any other case, so an empty result shows that
            // nothing was written.
            EXPECT_EQ(GetSecret(c.name), "") << c.name;
        }
    }
    // Blank input trims to nothing, which clears the value the first case stored.
    ASSERT_TRUE(SetSecret("openai", "   "));
    EXPECT_EQ(GetSecret("openai"), "");
    auto k = Key("openai");
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().text, "API_KEY_MISSING:openai");
    // Code is the part before the colon, without the account name.
    EXPECT_EQ(k.error().Code(), "API_KEY_MISSING");
}

}  // namespace
}  // namespace studio
