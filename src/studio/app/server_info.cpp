/*
 * Publishes this process's port, pid and token in a small JSON file and lets a peer check that
 * whoever answers knows the token. Claiming takes an exclusive lock on a neighbouring file, writes
 * the entry and marks it as written; releasing does nothing without such a claim. The lock
 * descriptor and that mark share one mutex, while the token is made on first use and then stays
 * the same for the whole process.
 */
#include "studio/app/server_info.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <mutex>

#include "studio/core/fd.h"
#include "studio/core/fs.h"
#include "studio/core/json_fields.h"
#include "studio/platform/dirs.h"

template <>
inline constexpr auto studio::json::fields<studio::ServerInfo> = std::tuple{
    json::field("port", &ServerInfo::port),
    json::field("pid", &ServerInfo::pid),
    json::field("token", &ServerInfo::token, json::omitEmpty),
};

namespace studio {
namespace {

std::mutex ownerMu;
int ownerFd = -1;      // the held lock; open until the process ends. Guarded by ownerMu.
bool claimed = false;  // this process wrote server.json. Guarded by ownerMu.

std::filesystem::path lockPath() { return SupportDir() / "server.json.lock"; }

std::string hex(const unsigned char* p, size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    // High half first: the byte 0xA7 becomes "a7".
    for (size_t i = 0; i < n; ++i) out += digits[p[i] >> 4], out += digits[p[i] & 15];
    return out;
}

std::string randomHex(size_t bytes) {
    // The largest request here is the token's 32 bytes, which fills the buffer; a longer one
    // aborts instead of overrunning it.
    unsigned char buf[32];
    if (bytes > sizeof buf || RAND_bytes(buf, static_cast<int>(bytes)) != 1)
        std::abort();  // no randomness: nothing is safe
    return hex(buf, bytes);
}

}  // namespace

const std::string& ServerToken() {
    static const std::string token = randomHex(32);
    return token;
}

std::string NewNonce() { return randomHex(16); }

std::string StudioProof(std::string_view token, std::string_view nonce, std::string_view body) {
    std::string message;
    message.reserve(nonce.size() + 1 + body.size());
    message.append(nonce).append("\n").append(body);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &len);
    // SHA-256 yields 32 bytes, so the proof is 64 digits long.
    return hex(mac, len);
}

bool ProofHolds(std::string_view token, std::string_view nonce, std::string_view body, std::string_view proof) {
    std::string want = StudioProof(token, nonce, body);
    // The lengths are compared first because CRYPTO_memcmp reads want.size() bytes from both
    // sides.
    return proof.size() == want.size() && CRYPTO_memcmp(proof.data(), want.data(), want.size()) == 0;
}

std::filesystem::path ServerInfoPath() { return SupportDir() / "server.json"; }

void WriteServerInfo(int port) {
    ServerInfo info{port, static_cast<int>(::getpid()), ServerToken()};
    (void)WriteFileAtomic(ServerInfoPath(), json::Encode(info), 0600);
}

std::optional<ServerInfo> ReadServerInfo() {
    auto text = ReadFile(ServerInfoPath());
    if (!text) return std::nullopt;
    ServerInfo info;
    if (!json::DecodeInto(*text, info)) return std::nullopt;
    return info;
}

std::optional<ServerInfo> ClaimServerInfo(int port) {
    std::lock_guard lock(ownerMu);
    // A later call in the process that holds the lock skips this block and just rewrites the entry
    // with the new port.
    if (ownerFd < 0) {
        std::error_code ec;
        std::filesystem::create_directories(SupportDir(), ec);
        UniqueFd fd = OpenFd(lockPath().c_str(), O_RDWR | O_CREAT, 0600);
        // No lock file at all (a read-only folder): write as before rather than never.
        if (fd && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return ReadServerInfo().value_or(ServerInfo{});
        // Without the release, fd would close at the end of this block and drop the lock just
        // taken.
        ownerFd = fd.Release();
    }
    WriteServerInfo(port);
    claimed = true;
    return std::nullopt;
}

void ReleaseServerInfo() {
    std::lock_guard lock(ownerMu);
    if (!claimed) return;
    // The pid is read back from disk so that an entry since written by another process is not
    // deleted.
    if (auto info = ReadServerInfo(); info && info->pid == static_cast<int>(::getpid())) {
        std::error_code ec;
        std::filesystem::remove(ServerInfoPath(), ec);
    }
}

}  // namespace studio
