#pragma once
// A folder of its own under the system's temporary folder, removed with the
// object on every path out of the scope, exceptions included.
#include <filesystem>

namespace moravel::readers {

class TempFolder {
public:
    TempFolder();  // AppError when it cannot be made
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace moravel::readers
