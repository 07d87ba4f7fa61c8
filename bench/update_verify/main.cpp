// Verifying a 300 MB update package (size and SHA-256, read in chunks)
// against OpenSSL's bare SHA-256 of the same file streamed in the same reads.
// Target: at most 1.1.
#include "data/app_update.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t PACKAGE_BYTES = 300u * 1024u * 1024u;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The floor: OpenSSL's SHA-256 over the file streamed in 1 MiB reads, nothing else.
double bare_sha256(const fs::path& file) {
    auto start = Clock::now();
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    return seconds_since(start);
}

}  // namespace

int main() {
    fs::path dir = fs::temp_directory_path() / ("moravel_bench_update_verify_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path package = dir / "moravel-0.3.88.tar.gz";
    {
        std::ofstream out(package, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (std::size_t written = 0; written < PACKAGE_BYTES; written += block.size()) {
            block[0] = static_cast<char>(written >> 20);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    data::UpdateManifest manifest;
    manifest.size = PACKAGE_BYTES;
    manifest.sha256 = data::file_sha256_hex(package);  // also warms the page cache
    bare_sha256(package);
    // The best of five on each side: a busy machine slows single rounds by more than the target's margin.
    double verify = 1e9, bare = 1e9;
    bool matched = true;
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        matched = data::update_package_matches(package, manifest) && matched;
        verify = std::min(verify, seconds_since(start));
        bare = std::min(bare, bare_sha256(package));
    }
    double ratio = verify / bare;
    std::printf("300 MB package: verify %.0f ms, bare SHA-256 %.0f ms, ratio %.2f (target <= 1.1)%s\n", verify * 1000,
                bare * 1000, ratio, matched ? "" : " MISMATCH");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return matched && ratio <= 1.1 ? 0 : 1;
}
