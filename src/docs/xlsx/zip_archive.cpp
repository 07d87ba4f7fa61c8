/*
 * Indexes the directory of a zip package once, on construction, and unpacks single parts on demand
 * through minizip. The index and later lookups share one key function, so a part is found however
 * its name is spelled. Limits apply in stages: the entry count before the directory is walked, a
 * part's declared size before it is opened, and the bytes that really come out while it unpacks. A
 * running total is shared by the reads of one object.
 */
#include "docs/xlsx/zip_archive.h"

#include <minizip/unzip.h>

#include "core/text.h"
#include "docs/xlsx/workbook.h"

namespace moravel::docs {

namespace {
// Index and lookups must both use this key: "/XL/Workbook.xml" becomes "xl/workbook.xml".
std::string part_key(std::string name) {
    while (!name.empty() && name.front() == '/') name.erase(name.begin());
    return to_lower_ascii(name);
}
// Whole units of 2^20 bytes, rounded down: 80ull << 20 gives "80 MB".
std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }
}  // namespace

ZipArchive::ZipArchive(const std::filesystem::path& path, ZipLimits limits)
    : label_(path.filename().string()), limits_(limits) {
    const std::string damaged = "The workbook " + label_ + " cannot be opened: it is not an Excel workbook (.xlsx, .xlsm) or it is damaged.";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw WorkbookError("Workbook not found: " + path.string());
    handle_ = unzOpen64(path.c_str());
    if (!handle_) throw WorkbookError(damaged);
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(handle_, &global) != UNZ_OK) {
        // A destructor does not run when its constructor throws, so each failure after opening has
        // to close the handle itself.
        unzClose(handle_);
        throw WorkbookError(damaged);
    }
    if (global.number_entry > limits_.max_entries) {
        unzClose(handle_);
        throw WorkbookError("The workbook " + label_ + " has too many parts (" + std::to_string(global.number_entry) +
                            ") to be read safely.");
    }
    int rc = unzGoToFirstFile(handle_);
    while (rc == UNZ_OK) {
        unz_file_info64 info{};
        char name[1024];
        if (unzGetCurrentFileInfo64(handle_, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        unz64_file_pos pos{};
        unzGetFilePos64(handle_, &pos);
        Entry entry{name, pos.pos_in_zip_directory, pos.num_of_file, info.uncompressed_size};
        // emplace keeps the first entry when two names differ only in case or leading slashes.
        entries_.emplace(part_key(name), entry);
        rc = unzGoToNextFile(handle_);
    }
    // Leaving the loop through the break keeps rc at UNZ_OK, so a failed entry lands here as well
    // as a failed step to the next one.
    if (rc != UNZ_END_OF_LIST_OF_FILE) {
        unzClose(handle_);
        throw WorkbookError(damaged);
    }
}

ZipArchive::~ZipArchive() {
    if (handle_) unzClose(handle_);
}

bool ZipArchive::has(const std::string& name) const { return entries_.count(part_key(name)) > 0; }

std::vector<std::string> ZipArchive::names() const {
    std::vector<std::string> out;
    for (const auto& [key, entry] : entries_) out.push_back(entry.name);
    return out;
}

std::string ZipArchive::read(const std::string& name) {
    const auto it = entries_.find(part_key(name));
    if (it == entries_.end()) throw WorkbookError("The workbook " + label_ + " is damaged: its part " + name + " is missing.");
    const Entry& entry = it->second;
    const std::string too_large = "The workbook " + label_ + " is too large to read: its part " + entry.name +
                                  " unpacks to more than ";
    if (entry.size > limits_.max_entry_size) throw WorkbookError(too_large + megabytes(limits_.max_entry_size) + ".");
    unz64_file_pos pos{entry.pos_in_central_dir, entry.num_of_file};
    if (unzGoToFilePos64(handle_, &pos) != UNZ_OK || unzOpenCurrentFile(handle_) != UNZ_OK) {
        throw WorkbookError("The workbook " + label_ + " is damaged: its part " + entry.name + " cannot be read.");
    }
    std::string out;
    // The reservation is capped at 64 MB because the declared size is unverified; larger parts
    // grow as data arrives.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, 64ull << 20)));
    char buffer[65536];
    int got = 0;
    // The sizes in the directory may lie: count what really comes out.
    while ((got = unzReadCurrentFile(handle_, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(got));
        if (out.size() > limits_.max_entry_size) {
            unzCloseCurrentFile(handle_);
            throw WorkbookError(too_large + megabytes(limits_.max_entry_size) + ".");
        }
        // With the default 1024 MB and 1000 MB already read, a part fails once it passes 24 MB.
        if (total_read_ + out.size() > limits_.max_total_size) {
            unzCloseCurrentFile(handle_);
            throw WorkbookError("The workbook " + label_ + " is too large to read: it unpacks to more than " +
                                megabytes(limits_.max_total_size) + ".");
        }
    }
    // Closing is where minizip reports a CRC mismatch of a fully read part, so its result matters
    // as much as the last read's.
    const int closed = unzCloseCurrentFile(handle_);
    if (got < 0 || closed != UNZ_OK) {
        throw WorkbookError("The workbook " + label_ + " is damaged: its part " + entry.name + " cannot be unpacked.");
    }
    // Only completed reads count, and reading the same part twice counts twice.
    total_read_ += out.size();
    return out;
}

}  // namespace moravel::docs
