#pragma once
// The rules of the tech-pack search by image that need no window: the rows it
// searches, the ranking of scored rows, the reference picture's accepted file
// names, the dialog's texts and the cover signature cache.
#include "core/record.h"
#include "core/text_catalog.h"
#include "domain/techpack/image_signature.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace moravel::domain::techpack {

// What the search reads of one tech-pack list row (copies, so a worker may hold them).
struct ImageSearchRow {
    std::string style_code;
    std::string image_path;  // local path or http(s) address of the cover
    std::string buyer;
    std::string season;
    std::string style_name;
};
ImageSearchRow image_search_row_from_record(const Record& row);

struct ImageSearchResult {
    ImageSearchRow row;
    double similarity = 0;
};

inline constexpr double STRONG_MATCH_SIMILARITY = 55.0;
inline constexpr std::size_t MAX_IMAGE_SEARCH_RESULTS = 25;
inline constexpr std::size_t WEAK_IMAGE_SEARCH_RESULTS = 10;

// The rows with a cover path (not empty after trimming), in list order.
std::vector<ImageSearchRow> searchable_image_rows(const std::vector<ImageSearchRow>& rows);

// Rows scoring 0 or less are dropped; the rest run best first, equal scores by
// style code (trimmed, lower case) in descending text order. The strong
// matches (55.0 and up) when there is one, else the first 10; never more than 25.
std::vector<ImageSearchResult> select_image_search_results(std::vector<ImageSearchResult> scored);

// A name ending, in any case, in one of the picture kinds the search reads.
bool is_accepted_image_name(std::string_view name);
// Trimmed, with one pair of surrounding double quotes removed (and trimmed again).
std::string clean_image_path_text(std::string_view text);
// The paths a pasted text may name, in the order they are tried: the whole
// text, then (for several lines) each non-empty line. Only accepted names.
std::vector<std::string> image_path_candidates_from_text(std::string_view text);

// The dialog's and results window's texts in the catalogue's current
// language: a language file's text of the key's catalogue key when it has
// one, else the built-in English or Vietnamese text, formatted with the values.
std::string get_tech_pack_image_search_text(const TextCatalog& catalog, std::string_view key,
                                            const TextValues& values = {});

// Size and modification time of a regular file; `exists` false otherwise.
struct FileStamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const std::filesystem::path& path);

using SharedImageSignature = std::shared_ptr<const TechPackImageSignature>;

// Cover signatures by cover path, each valid for the file stamp it was built
// from: a rewritten or newly placed file is read again, a failure is
// remembered only while the file stays as it was. Safe from many threads:
// one caller builds a missing entry while the others asking for it wait.
class CoverSignatureCache {
public:
    using Build = std::function<std::optional<TechPackImageSignature>()>;

    // Null for a failed build (remembered for this stamp).
    SharedImageSignature get_or_build(const std::string& key, const FileStamp& stamp, const Build& build);

    std::size_t size() const;
    // Builds run so far.
    std::size_t build_count() const { return builds_.load(); }

private:
    struct Entry {
        FileStamp stamp;
        std::shared_future<SharedImageSignature> result;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::atomic<std::size_t> builds_{0};
};

}  // namespace moravel::domain::techpack
