/*
 * Makes an RSA key and a certificate signed with that same key, valid for about a day, and writes
 * both as PEM files into the given folder.
 */
#include "tls_cert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace moravel::test {

namespace {

// The certificate is passed as both issuer and subject, so the value "hash" is computed from its
// own public key; the key has to be set before the subject key identifier is added.
void add_ext(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

}  // namespace

TlsFiles make_self_signed_cert(const std::filesystem::path& folder) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key) throw std::runtime_error("key generation failed");
    X509* cert = X509_new();
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // A start one hour back keeps the certificate valid for a peer whose clock runs a little
    // behind.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    add_ext(cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, NID_key_usage, "critical,digitalSignature,keyEncipherment,keyCertSign");
    add_ext(cert, NID_subject_alt_name, "DNS:localhost");
    add_ext(cert, NID_subject_key_identifier, "hash");
    // Signed last, since the signature covers the fields, key and extensions set above.
    if (!X509_sign(cert, key, EVP_sha256())) throw std::runtime_error("certificate signing failed");

    TlsFiles files{folder / "peer-cert.pem", folder / "peer-key.pem"};
    FILE* out = std::fopen(files.cert.c_str(), "wb");
    PEM_write_X509(out, cert);
    std::fclose(out);
    out = std::fopen(files.key.c_str(), "wb");
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(cert);
    EVP_PKEY_free(key);
    return files;
}

}  // namespace moravel::test
