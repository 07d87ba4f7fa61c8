// Verifying a 300 MB update package (size and SHA-256, read in chunks)
// against OpenSSL's bare SHA-256 of the same file read whole into memory.
// Target: at most 1.1.
#include "data/admin/app_update.h"

#include <openssl/sha.h>
#include <unistd.h>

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

double bare_sha256(const fs::path& file) {
    auto start = Clock::now();
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> bytes(PACKAGE_BYTES);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), static_cast<std::size_t>(in.gcount()), digest);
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
    domain::UpdateManifest manifest;
    manifest.size = PACKAGE_BYTES;
    manifest.sha256 = domain::file_sha256_hex(package);  // also warms the page cache
    bare_sha256(package);
    double verify = 0, bare = 0;
    bool matched = true;
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        matched = domain::update_package_matches(package, manifest) && matched;
        verify += seconds_since(start);
        bare += bare_sha256(package);
    }
    double ratio = verify / bare;
    std::printf("300 MB package: verify %.0f ms, bare SHA-256 %.0f ms, ratio %.2f (target <= 1.1)%s\n", verify * 1000 / 3,
                bare * 1000 / 3, ratio, matched ? "" : " MISMATCH");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return matched && ratio <= 1.1 ? 0 : 1;
}
