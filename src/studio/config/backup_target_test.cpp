/*
 * Tests the backup list rules in two ways. A table of lists, each with the code it should give,
 * goes straight through ValidateBackups; the rows start from a few valid targets and change what
 * the rule under test looks at. A second test goes through Config and shows that a refused list
 * leaves both the settings in memory and the file on disk as they were.
 */
#include "studio/config/backup_target.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "studio/config/settings.h"
#include "studio/core/fs.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

// Valid as it stands: an s3 target needs a bucket and an access key ID, while its endpoint may
// stay empty. The ID is a parameter because many rows test only that.
BackupTarget s3(std::string id = "b2") {
    return {.id = id, .name = "Backblaze", .type = "s3", .accessKeyId = "K", .bucket = "media"};
}

// One row of the table: the list to validate and the code expected from it. The description is
// printed when the row fails, which is the only way to tell the rows apart inside the single loop.
struct ValidationCase {
    const char* what;
    std::vector<BackupTarget> list;
    const char* want;  // "" when valid
};

std::vector<ValidationCase> validationCases() {
    // Takes the target by value, so a change made for one row never reaches the shared targets or
    // the other rows.
    auto with = [](BackupTarget t, auto change) {
        change(t);
        return t;
    };
    // The port is given here so that the valid row covers the host:port form; the row with a bare
    // address covers the form without one.
    BackupTarget sftp{.id = "nas", .name = "NAS", .type = "sftp", .endpoint = "nas.local:2222"};
    BackupTarget dav{.id = "dav", .name = "Cloud", .type = "webdav", .endpoint = "https://dav.example.org/remote.php"};
    BackupTarget perso{.id = "mine", .name = "Mine", .type = "remote", .remote = "perso"};
    // Limits are tested from both sides where the length matters, such as 24 and 25 characters for
    // the ID or 80 and 81 bytes for the name. The last rows break several rules at once, so the
    // code they expect fixes the order of the checks: ID, then name, then path, then the rules of
    // the type.
    return {
        {"an empty list", {}, ""},
        {"one of each kind",
         {s3(),
          sftp,
          dav,
          perso,
          {.id = "gd", .name = "Drive", .type = "drive"},
          {.id = "od", .name = "OneDrive", .type = "onedrive"},
          {.id = "db", .name = "Dropbox", .type = "dropbox"}},
         ""},
        {"two targets named nas", {sftp, with(s3(), [](auto& t) { t.id = "nas"; })}, "BACKUP_ID_INVALID"},
        {"an upper-case ID", {s3("Nas")}, "BACKUP_ID_INVALID"},
        {"an ID of 25 characters", {s3(std::string(25, 'a'))}, "BACKUP_ID_INVALID"},
        {"an ID of 24 characters", {s3(std::string(24, 'a'))}, ""},
        {"an empty ID", {s3("")}, "BACKUP_ID_INVALID"},
        {"an ID with a hyphen", {s3("my-nas")}, "BACKUP_ID_INVALID"},
        {"an unknown type", {with(s3(), [](auto& t) { t.type = "ftp"; })}, "BACKUP_TYPE_INVALID"},
        {"a type in capitals", {with(s3(), [](auto& t) { t.type = "S3"; })}, "BACKUP_TYPE_INVALID"},
        {"a blank name", {with(s3(), [](auto& t) { t.name = " \t "; })}, "BACKUP_NAME_INVALID"},
        {"a name of 81 bytes", {with(s3(), [](auto& t) { t.name = std::string(81, 'n'); })}, "BACKUP_NAME_INVALID"},
        {"a name of 80 bytes", {with(s3(), [](auto& t) { t.name = std::string(80, 'n'); })}, ""},
        {"a path with ..", {with(s3(), [](auto& t) { t.path = "clients/../x"; })}, "BACKUP_PATH_INVALID"},
        {"a path with a colon", {with(s3(), [](auto& t) { t.path = "a:b"; })}, "BACKUP_PATH_INVALID"},
        {"a path of folders", {with(s3(), [](auto& t) { t.path = "/Clients 2025/v1.0_a-b/"; })}, ""},
        {"a bucket with a slash", {with(s3(), [](auto& t) { t.bucket = "media/x"; })}, "BACKUP_PATH_INVALID"},
        {"s3 with an http endpoint",
         {with(s3(), [](auto& t) { t.endpoint = "http://s3.example.org"; })},
         "BACKUP_ENDPOINT_HTTPS"},
        {"s3 with an https endpoint", {with(s3(), [](auto& t) { t.endpoint = "https://s3.eu.example.org"; })}, ""},
        {"s3 with an endpoint without host",
         {with(s3(), [](auto& t) { t.endpoint = "https://"; })},
         "BACKUP_ENDPOINT_HTTPS"},
        {"s3 without bucket", {with(s3(), [](auto& t) { t.bucket = ""; })}, "BACKUP_S3_INCOMPLETE"},
        {"s3 without access key ID", {with(s3(), [](auto& t) { t.accessKeyId = ""; })}, "BACKUP_S3_INCOMPLETE"},
        {"the endpoint is checked before completeness",
         {with(s3(),
               [](auto& t) {
                   // Both the endpoint and the bucket are wrong here, so the expected code shows
                   // which of the two s3 checks runs first.
                   t.endpoint = "ftp://x";
                   t.bucket = "";
               })},
         "BACKUP_ENDPOINT_HTTPS"},
        {"webdav over http",
         {with(dav, [](auto& t) { t.endpoint = "http://dav.example.org"; })},
         "BACKUP_ENDPOINT_HTTPS"},
        {"webdav without endpoint", {with(dav, [](auto& t) { t.endpoint = ""; })}, "BACKUP_ENDPOINT_HTTPS"},
        {"sftp with a six-digit port",
         {with(sftp, [](auto& t) { t.endpoint = "nas.local:222222"; })},
         "BACKUP_HOST_INVALID"},
        {"sftp with a user in the host", {with(sftp, [](auto& t) { t.endpoint = "bob@nas"; })}, "BACKUP_HOST_INVALID"},
        {"sftp with an empty port", {with(sftp, [](auto& t) { t.endpoint = "nas:"; })}, "BACKUP_HOST_INVALID"},
        {"sftp without endpoint", {with(sftp, [](auto& t) { t.endpoint = ""; })}, "BACKUP_HOST_INVALID"},
        {"sftp by address", {with(sftp, [](auto& t) { t.endpoint = "192.168.1.20"; })}, ""},
        {"a remote with a colon", {with(perso, [](auto& t) { t.remote = "perso:"; })}, "BACKUP_REMOTE_INVALID"},
        {"a remote of 65 characters",
         {with(perso, [](auto& t) { t.remote = std::string(65, 'r'); })},
         "BACKUP_REMOTE_INVALID"},
        {"an empty remote", {with(perso, [](auto& t) { t.remote = ""; })}, "BACKUP_REMOTE_INVALID"},
        {"a remote read as a flag", {with(perso, [](auto& t) { t.remote = "-vv"; })}, "BACKUP_REMOTE_INVALID"},
        {"a hyphen inside a remote", {with(perso, [](auto& t) { t.remote = "mon-nas_2"; })}, ""},
        {"the first failure in list order",
         {with(sftp, [](auto& t) { t.endpoint = ""; }), s3("BAD")},
         "BACKUP_HOST_INVALID"},
        {"the ID before the type", {{.id = "X", .name = "", .type = "nope"}}, "BACKUP_ID_INVALID"},
        {"the name before the path", {{.id = "x", .name = "", .type = "s3", .path = ".."}}, "BACKUP_NAME_INVALID"},
        {"the path before the type rules",
         {{.id = "x", .name = "x", .type = "webdav", .path = ".."}},
         "BACKUP_PATH_INVALID"},
    };
}

TEST(ValidateBackups, Cases) {
    for (auto& c : validationCases()) {
        // The whole list goes in at once, which lets rows cover duplicates and the order between
        // targets as well as single fields.
        auto r = ValidateBackups(c.list);
        // An empty want means the list must be accepted. In the other branch an accepted list is
        // compared as the word "accepted", which matches no code, so the failure message says what
        // happened. error() is read only when there is an error.
        if (*c.want == 0) EXPECT_TRUE(r.has_value()) << c.what << ": " << (r ? "" : r.error().text);
        else EXPECT_EQ(r ? std::string("accepted") : r.error().text, c.want) << c.what;
    }
}

TEST(ValidateBackups, SettingsWithAnInvalidListAreNotStored) {
    testing::TempHome home;
    auto cfg = Config::LoadFrom(home.Path() / "settings.json");
    Settings s = cfg->Get();
    // A first valid list is stored, so that there is a known state to fall back to. The file's
    // bytes are kept for the comparison at the end.
    s.backups = {s3()};
    ASSERT_TRUE(cfg->Set(s).has_value());
    auto stored = ReadFile(home.Path() / "settings.json");
    // This has to be an ASSERT, since the last line dereferences stored.
    ASSERT_TRUE(stored.has_value());

    s.backups.push_back(s3());  // the same ID twice
    // A valid change travels with the invalid list, to show that the settings are refused as a
    // whole and not just their backups.
    s.language = "en";
    auto r = cfg->Set(s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "BACKUP_ID_INVALID");
    // The local copy s now holds two targets, so a size of 1 proves that the configuration kept
    // its earlier list.
    EXPECT_EQ(cfg->Get().backups.size(), 1u);
    // The language was not touched before the first Set, so "fr" is the value the settings were
    // loaded with.
    EXPECT_EQ(cfg->Get().language, "fr");
    EXPECT_EQ(ReadFile(home.Path() / "settings.json").value_or(""), *stored);
}

}  // namespace
}  // namespace studio
