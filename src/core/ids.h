#pragma once
// Identifiers, tokens and digests from OpenSSL.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

// `count` bytes from the operating system's secure random source.
std::vector<std::uint8_t> secure_random_bytes(std::size_t count);
// 32 lower-case hexadecimal characters (128 random bits).
std::string new_hex_id();
// A random (version 4) UUID in its 36-character text form.
std::string new_uuid();
// URL-safe base64 without padding of `bytes` random bytes (32 bytes give 43 characters).
std::string new_url_token(std::size_t bytes = 32);

std::string to_hex(const std::uint8_t* data, std::size_t size);
std::string base64_encode(std::string_view data, bool url_safe = false, bool pad = true);
std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);

}  // namespace moravel
