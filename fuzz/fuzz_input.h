#pragma once
// The readers take files: each fuzz input is written to one file per process.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace moravel::fuzz {

// The path of the written input, or nullptr when it cannot be written.
inline const std::string* write_input(const uint8_t* data, size_t size, const char* extension) {
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("moravel-fuzz-" + std::to_string(getpid()) + extension))
                                        .string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return nullptr;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    return &path;
}

}  // namespace moravel::fuzz
