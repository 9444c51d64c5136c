#pragma once
// server.json: where the running studio listens, for other processes (the MCP bridge). A hint
// only: readers check the port answers. One studio at a time owns it: the one that holds the
// lock beside it, which the system releases when that process ends, however it ends.
//
// After a crash the file outlives the studio, and another program may listen on its port by
// then. The file (0600, so only the user reads it) carries a random token of this run; the studio
// proves it knows the token by answering a reader's fresh nonce with an HMAC over the nonce and
// the reply body, so the token never travels and a reply cannot be replayed or altered.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace studio {

struct ServerInfo {
    int port = 0;
    int pid = 0;
    std::string token;  // random, new at every start of the studio
};

// The request header that carries the reader's nonce, and the reply header with the proof.
inline constexpr std::string_view kNonceHeader = "X-Studio-Nonce";
inline constexpr std::string_view kProofHeader = "X-Studio-Proof";

// This process's token (64 hexadecimal digits from the system's random source).
const std::string& ServerToken();
// A fresh nonce for one request (32 hexadecimal digits).
std::string NewNonce();
// HMAC-SHA256 keyed with the token over the nonce, a line feed and the body, in hexadecimal.
std::string StudioProof(std::string_view token, std::string_view nonce, std::string_view body);
// Whether `proof` is StudioProof(token, nonce, body), compared in constant time.
bool ProofHolds(std::string_view token, std::string_view nonce, std::string_view body, std::string_view proof);

std::filesystem::path ServerInfoPath();
// Writes {"port":…,"pid":…,"token":…} compactly with permissions 0600; errors are ignored.
void WriteServerInfo(int port);
std::optional<ServerInfo> ReadServerInfo();

// Takes server.json for this process and writes it with the port. When another running studio
// owns it, the file is left alone and the result is that studio's entry (or an empty entry when
// the file cannot be read); nullopt when this process now owns it.
std::optional<ServerInfo> ClaimServerInfo(int port);
// At a clean exit: removes server.json if it still names this process.
void ReleaseServerInfo();

}  // namespace studio
