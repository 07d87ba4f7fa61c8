#pragma once
// Reading parts of a zip package with limits, so that a crafted file cannot
// exhaust memory (zip bombs) or time (millions of entries).
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace moravel::docs {

struct ZipLimits {
    std::size_t max_entries = 10000;
    // One unpacked part: a part larger than this would not fit the reader's
    // memory budget once parsed, so it is not unpacked at all.
    std::uint64_t max_entry_size = 80ull << 20;
    std::uint64_t max_total_size = 1024ull << 20;  // everything read from one package
};

class ZipArchive {
public:
    // Throws WorkbookError when the file is not a readable zip package.
    explicit ZipArchive(const std::filesystem::path& path, ZipLimits limits = {});
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Part names are compared ignoring case, without a leading "/".
    bool has(const std::string& name) const;
    // The unpacked part; throws WorkbookError when missing, damaged or too large.
    std::string read(const std::string& name);
    std::vector<std::string> names() const;

private:
    struct Entry {
        std::string name;
        std::uint64_t pos_in_central_dir = 0;
        std::uint64_t num_of_file = 0;
        std::uint64_t size = 0;
    };
    void* handle_ = nullptr;
    std::string label_;
    ZipLimits limits_;
    std::uint64_t total_read_ = 0;
    std::map<std::string, Entry> entries_;  // by lower-cased name
};

}  // namespace moravel::docs
