/*
 * Sets up libcurl once per process and finds the CA bundle file for TLS transfers. Both results
 * sit in function-local statics, so callers on several threads share one set-up and one found
 * path.
 */
#include "mail/curl_setup.h"

#include <curl/curl.h>

#include <fstream>
#include <mutex>
#include <string>

namespace moravel::net {

namespace fs = std::filesystem;

namespace {

std::mutex& bundle_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

void curl_global_setup() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<fs::path> default_ca_bundle() {
    static std::optional<fs::path> cached;
    std::lock_guard lock(bundle_mutex());
    if (cached) return cached;
    for (const char* candidate : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                  "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"}) {
        // An empty file opens without error, so a first byte is peeked for: an empty bundle is
        // passed over for the next candidate.
        std::ifstream probe(candidate, std::ios::binary);
        if (probe && probe.peek() != std::char_traits<char>::eof()) {
            cached = fs::path(candidate);
            return cached;
        }
    }
    return std::nullopt;
}

}  // namespace moravel::net
