#pragma once
// A test's own Ed25519 pair for update manifests, and a manifest as the
// server's updates folder holds it, so no test needs the maker's private key.
#include "core/record.h"
#include "data/app_update.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>

namespace moravel::test {

struct UpdateKeyPair {
    std::string private_pem;
    std::string public_pem;
};

inline UpdateKeyPair make_update_key_pair() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    UpdateKeyPair pair;
    for (bool is_private : {true, false}) {
        BIO* bio = BIO_new(BIO_s_mem());
        if (is_private) PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        else PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        (is_private ? pair.private_pem : pair.public_pem).assign(data, static_cast<std::size_t>(length));
        BIO_free(bio);
    }
    EVP_PKEY_free(key);
    return pair;
}

// The manifest's JSON with `signature` (none when empty).
inline Record update_manifest_json(const data::UpdateManifest& m, const std::string& signature) {
    Record out{{"version", m.version}, {"channel", m.channel}, {"download_url", m.download_url},
               {"size", m.size},       {"sha256", m.sha256},   {"notes", m.notes}};
    if (!signature.empty()) out["signature"] = signature;
    return out;
}

// The manifest signed by `private_pem`.
inline Record signed_update_manifest_json(const data::UpdateManifest& m, const std::string& private_pem) {
    return update_manifest_json(m, data::sign_update_manifest(m, private_pem));
}

}  // namespace moravel::test
