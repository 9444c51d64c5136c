#pragma once
// Tests only: a certificate of its own authority for a stand-in server on 127.0.0.1, made with
// openssl, so that a client trusts it through that CA file alone.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "studio/core/process.h"

namespace studio::testing {

struct TlsFiles {
    std::filesystem::path key, cert;  // the certificate is its own CA
};

// `address`: the IP address the server is reached at, which the certificate names.
inline TlsFiles SelfSignedCert(const std::filesystem::path& dir, const std::string& address = "127.0.0.1") {
    std::filesystem::create_directories(dir);
    TlsFiles f{dir / "key.pem", dir / "cert.pem"};
    auto made = RunCapture(
        {.program = "openssl",
         .args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=stand-in host",
                  "-addext", "subjectAltName=IP:" + address, "-keyout", f.key.string(), "-out", f.cert.string()}},
        {}, true);
    if (!made || !made->status.Ok()) throw std::runtime_error("openssl: " + (made ? made->out : made.error().text));
    return f;
}

}  // namespace studio::testing
