#pragma once
// What the download flows share beside the browser: the name a served file
// is saved under, files that land whole or not at all, targets that two
// downloads never share, the run's manifest entries and summary lines, and
// the download folder's own record of the files it holds (manifest.json).
#include "core/record.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::plm {

// What names a served file: the address it came from and two of its headers.
struct ServedResponse {
    std::string url;
    std::string content_type;
    std::string content_disposition;
};

// The name of a served file by its Content-Disposition, else the query
// fields "filename", "fileName", "name" of `url`, else the last component of
// its decoded path, else "tech-pack-report.pdf". Only the last path
// component of a name is kept.
std::string resolve_download_filename(const ServedResponse& response, std::string_view url);
// The name with the extension its content type demands (".pdf" for a PDF,
// ".zip" for a zip type); `fallback_stem` stands in for an empty name or stem.
std::string normalize_filename_by_response(std::string_view filename, const ServedResponse& response,
                                           std::string_view fallback_stem);
// The name with ".pdf" when it lacks it (its stem, else `fallback_stem`).
std::string force_pdf_name(std::string_view filename, std::string_view fallback_stem);

// The hidden partial file of a save beside its target:
// "." + `name` + "." + nanoseconds + ".part" in `folder`.
std::filesystem::path partial_path_for(const std::filesystem::path& folder, std::string_view name);
bool is_partial_file_name(std::string_view name);

// A partial file that is removed unless it was moved onto its target.
class PartialFile {
public:
    PartialFile(const std::filesystem::path& folder, std::string_view name);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Renames the partial file onto `target`, replacing a file of that name.
    void commit(const std::filesystem::path& target);

private:
    std::filesystem::path path_;
    bool committed_ = false;
};

// `bytes` written to `target` through a partial file beside it: the target is
// the old file or the whole new one. Throws AppError.
void write_download_whole(const std::filesystem::path& target, std::string_view bytes);
// A finished file elsewhere (the browser's own folder) copied onto `target`
// the same way; the source is removed. Throws AppError.
void place_download_whole(const std::filesystem::path& source, const std::filesystem::path& target);

// A target name held while its download runs: a free-name search skips it,
// so two downloads of one name never choose the same file.
class TargetReservation {
public:
    TargetReservation() = default;
    ~TargetReservation();
    TargetReservation(TargetReservation&& other) noexcept;
    TargetReservation& operator=(TargetReservation&& other) noexcept;
    const std::filesystem::path& path() const { return path_; }
    void release();

private:
    friend TargetReservation reserve_free_target(const std::filesystem::path&, std::string_view);
    std::filesystem::path path_;
};
// The first of "{name}", "{stem}_2{ext}", ... in `folder` that neither exists
// nor is reserved, reserved for the caller.
TargetReservation reserve_free_target(const std::filesystem::path& folder, std::string_view name);

// ---- the run's manifest and summary

// {"style_code", "kind", ...fields} in that key order.
Record manifest_entry(std::string_view style_code, std::string_view kind, const Record& fields = Record::object());
inline constexpr const char* NO_STYLE_LIST_LINE = "Khong co Style list, da dung tai man hinh Tech Pack.";
// "{style}: {url} -> {paths joined by " | "}" or "... -> no files selected".
std::string style_summary_line(std::string_view style_code, std::string_view url,
                               const std::vector<std::string>& paths);
std::string skipped_style_line(std::string_view style_code);
// "Da doc Season Year va Lead/Baby Style cho ..." for a metadata map.
std::string metadata_message(std::string_view style_code, const Record& metadata);

// ---- the download folder's record of its files (manifest.json)

struct StoredDownload {
    std::string path, url, sha256, etag, last_modified;
    std::uintmax_t size = 0;
};
inline constexpr const char* DOWNLOAD_INDEX_FILE = "manifest.json";
// Every entry of the folder's manifest.json (none when missing or unreadable).
std::vector<StoredDownload> read_download_index(const std::filesystem::path& download_dir);
// Replaces the entry of the same path (else adds it) and writes the file
// atomically. Safe from any thread.
void record_download(const std::filesystem::path& download_dir, const StoredDownload& entry);
// The entry of a file in `folder` that names `url` while the file still has
// its size and digest (a style's copy never stands in for another style's).
std::optional<StoredDownload> unchanged_download_for(const std::filesystem::path& download_dir, std::string_view url,
                                                     const std::filesystem::path& folder);
// Size and SHA-256 of a file; nullopt when it cannot be read.
std::optional<std::pair<std::uintmax_t, std::string>> file_size_and_digest(const std::filesystem::path& path);

}  // namespace moravel::plm
