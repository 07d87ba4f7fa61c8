#pragma once
#include <filesystem>

namespace moravel::test {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);  // value nullptr unsets
    ~ScopedEnv();

private:
    std::string name_;
    bool had_value_ = false;
    std::string old_value_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file_text(const std::filesystem::path& path);

}  // namespace moravel::test
