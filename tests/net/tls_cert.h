#pragma once
// A self-signed certificate for "localhost" only (so 127.0.0.1 fails the name check), made with OpenSSL
// for the HTTPS and STARTTLS peers; it serves as its own CA file.
#include <filesystem>

namespace moravel::test {

struct TlsFiles {
    std::filesystem::path cert;  // PEM certificate (also the CA file to trust)
    std::filesystem::path key;   // PEM private key
};

TlsFiles make_self_signed_cert(const std::filesystem::path& folder);

}  // namespace moravel::test
