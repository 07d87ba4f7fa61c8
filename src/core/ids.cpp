/*
 * Random identifiers all draw on secure_random_bytes and differ only in how the bytes are written:
 * plain hex, UUID groups or base64. Digests share one helper and also end in to_hex. A failure in
 * OpenSSL becomes an AppError, so no identifier or digest is returned from a failed call.
 */
#include "core/ids.h"

#include "core/errors.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace moravel {

std::vector<std::uint8_t> secure_random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    // RAND_bytes reports success only as 1; a count of zero skips the call and gives an empty
    // vector.
    if (count && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        throw AppError("The secure random source is not available.");
    return bytes;
}

std::string to_hex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first, so 0x4f is written "4f".
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

std::string new_hex_id() {
    auto bytes = secure_random_bytes(16);
    return to_hex(bytes.data(), bytes.size());
}

std::string new_uuid() {
    auto b = secure_random_bytes(16);
    // The version sits in the high half of byte 6: 0xab becomes 0x4b, so the third group starts
    // with 4.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    // The variant is the top two bits, 10, so the fourth group starts with 8, 9, a or b.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    std::string hex = to_hex(b.data(), b.size());
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

std::string base64_encode(std::string_view data, bool url_safe, bool pad) {
    const char* alphabet = url_safe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                    : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        // Through unsigned char, since a signed char from 0x80 up would extend its sign over the
        // other bytes' bits.
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                     static_cast<unsigned char>(data[i + 2]);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    std::size_t rest = data.size() - i;
    // One byte left gives two characters, two give three: "A" (0x41) becomes 0x410000, whose top
    // two sextets are both 16, hence "QQ==".
    if (rest) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
        if (pad) out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

std::string new_url_token(std::size_t bytes) {
    auto raw = secure_random_bytes(bytes);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()), true, false);
}

namespace {
std::string digest_hex(const EVP_MD* md, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // OpenSSL sets size to the digest's real length, 20 bytes for SHA-1 and 32 for SHA-256, so the
    // unused end of the buffer is not written out.
    if (EVP_Digest(data.data(), data.size(), out, &size, md, nullptr) != 1)
        throw AppError("The digest could not be computed.");
    return to_hex(out, size);
}
}  // namespace

std::string sha1_hex(std::string_view data) { return digest_hex(EVP_sha1(), data); }
std::string sha256_hex(std::string_view data) { return digest_hex(EVP_sha256(), data); }

}  // namespace moravel
