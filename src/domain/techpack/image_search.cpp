/*
 * Holds the rules of the search by image without its window: which records have a cover to
 * compare, which scored results are shown, how pasted text becomes image paths, and which label
 * text is used. It also keeps cover signatures between searches. A caller takes a file_stamp of a
 * cover and passes it to CoverSignatureCache, which builds the signature again only when the stamp
 * differs from the kept one. The cache's map is shared between threads under a mutex, while the
 * building itself runs outside it.
 */
#include "domain/techpack/image_search.h"

#include "core/text.h"

#include <algorithm>
#include <array>
#include <chrono>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace moravel::domain::techpack {

namespace {

// `en` and `vi` are the built-in texts, used when the catalog has no entry of its own. They may
// hold placeholders such as {name} or {count}, which the caller's values fill.
struct SearchText {
    const char* key;
    const char* en;
    const char* vi;
    const char* catalog_key;  // tried first; null for none
};

// The array size has to match the number of rows. A row too many does not compile, but a missing
// one leaves an entry with a null key, which the lookup would then compare against.
constexpr std::array<SearchText, 24> TECH_PACK_IMAGE_SEARCH_TEXT = {{
    {"button", "Search by image", "Tim bang anh", "tech_pack_search_image_button"},
    {"title", "Search Tech Pack by Image", "Tim Tech Pack bang anh", "tech_pack_search_image_title"},
    {"input_title", "Find similar styles from one image", "Tim style tuong tu tu 1 hinh tham chieu", nullptr},
    {"input_hint", "Choose one method below to load the reference image.",
     "Chon 1 trong cac cach duoi day de nap anh tham chieu.", nullptr},
    {"paste", "Paste Ctrl+V", "Paste Ctrl+V", nullptr},
    {"browse", "Open file", "Mo file", nullptr},
    {"path", "Open path", "Mo duong dan", nullptr},
    {"search_now", "Search now", "Bat dau tim", nullptr},
    {"drop_here", "Drag and drop an image file here", "Keo va tha file anh vao day", nullptr},
    {"drop_hint", "Supported: PNG, JPG, JPEG, BMP, GIF, WEBP, TIF, TIFF",
     "Ho tro: PNG, JPG, JPEG, BMP, GIF, WEBP, TIF, TIFF", nullptr},
    {"path_placeholder", "Paste an image path here, then click Open path.",
     "Dan duong dan anh vao day, sau do bam Mo duong dan.", nullptr},
    {"source_ready", "Loaded image: {name}", "Da nap anh: {name}", nullptr},
    {"source_missing", "Please paste, drop, or open an image first.", "Hay paste, keo tha, hoac mo 1 anh truoc.",
     nullptr},
    {"path_invalid", "The selected path is not a valid image file.", "Duong dan da chon khong phai file anh hop le.",
     nullptr},
    {"image_invalid", "The selected image could not be processed.", "Khong the xu ly anh da chon.", nullptr},
    {"clipboard_invalid", "Clipboard data is not a supported image.", "Du lieu trong clipboard khong phai anh hop le.",
     "tech_pack_search_image_clipboard_invalid"},
    {"no_library", "Tech Pack library does not have cover images yet.",
     "Thu vien Tech Pack hien chua co anh bia de doi chieu.", "tech_pack_search_image_no_library"},
    {"no_match", "No similar Tech Pack cover image was found.", "Khong tim thay style co anh tuong doi giong.",
     "tech_pack_search_image_no_match"},
    {"results", "Similar styles", "Cac style tuong tu", "tech_pack_search_image_results"},
    {"similarity", "Match %", "Do giong %", "tech_pack_search_image_similarity"},
    {"open", "Open Selected", "Mo style da chon", "tech_pack_search_image_open"},
    {"status", "{count} style(s) matched the pasted image.", "Da tim thay {count} style giong voi anh vua paste.",
     "tech_pack_search_image_status"},
    {"progress", "Searching similar Tech Pack cover images...", "Dang tim cac anh bia Tech Pack tuong tu...",
     "tech_pack_search_image_progress"},
    {"style_name", "Style Name", "Ten style", nullptr},
}};

// Written in lower case, because is_accepted_image_name lowers the name before it compares.
constexpr std::array<std::string_view, 8> ACCEPTED_IMAGE_ENDINGS = {".bmp", ".gif", ".jpg", ".png",
                                                                    ".tif", ".jpeg", ".tiff", ".webp"};

std::string style_sort_key(const ImageSearchRow& row) { return to_lower_ascii(trim(row.style_code)); }

}  // namespace

ImageSearchRow image_search_row_from_record(const Record& row) {
    return {record_text(row, "style_code"), record_text(row, "image_path"), record_text(row, "buyer"),
            record_text(row, "season"), record_text(row, "style_name")};
}

// Keeps the order of the rows and drops those whose cover path is empty or blank, as they have no
// image to compare.
std::vector<ImageSearchRow> searchable_image_rows(const std::vector<ImageSearchRow>& rows) {
    std::vector<ImageSearchRow> searchable;
    for (const auto& row : rows) {
        if (!trim(row.image_path).empty()) searchable.push_back(row);
    }
    return searchable;
}

std::vector<ImageSearchResult> select_image_search_results(std::vector<ImageSearchResult> scored) {
    // Written as !(x > 0) so that NaN is dropped too; a NaN left in the list would break the
    // ordering std::stable_sort relies on.
    std::erase_if(scored, [](const ImageSearchResult& result) { return !(result.similarity > 0); });
    std::stable_sort(scored.begin(), scored.end(), [](const ImageSearchResult& a, const ImageSearchResult& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        // Equal similarities are ordered by style code from high to low, regardless of case and
        // outer spaces. Rows that tie on both keep their incoming order.
        return style_sort_key(a.row) > style_sort_key(b.row);
    });
    const auto strong = static_cast<std::size_t>(
        std::count_if(scored.begin(), scored.end(),
                      [](const ImageSearchResult& r) { return r.similarity >= STRONG_MATCH_SIMILARITY; }));
    // With strong matches present, the weaker ones are dropped; without them, a fixed number of
    // weak ones is shown. The maximum caps both. Cutting from the end works because the list is
    // sorted best first, so the strong ones stand at the front.
    const std::size_t keep = std::min(strong > 0 ? strong : WEAK_IMAGE_SEARCH_RESULTS, MAX_IMAGE_SEARCH_RESULTS);
    if (scored.size() > keep) scored.resize(keep);
    return scored;
}

// Judges by the ending of the name alone. Neither the existence of the file nor its content is
// looked at here.
bool is_accepted_image_name(std::string_view name) {
    const std::string lower = to_lower_ascii(name);
    return std::any_of(ACCEPTED_IMAGE_ENDINGS.begin(), ACCEPTED_IMAGE_ENDINGS.end(),
                       [&](std::string_view ending) { return lower.ends_with(ending); });
}

std::string clean_image_path_text(std::string_view text) {
    std::string cleaned = trim(text);
    // The size test keeps a lone quote from counting as both the opening and the closing one. One
    // pair is removed and the inside trimmed again, so a text of two quotes becomes empty.
    if (cleaned.size() >= 2 && cleaned.front() == '"' && cleaned.back() == '"') {
        cleaned = trim(std::string_view(cleaned).substr(1, cleaned.size() - 2));
    }
    return cleaned;
}

std::vector<std::string> image_path_candidates_from_text(std::string_view text) {
    std::vector<std::string> candidates;
    const std::string whole = clean_image_path_text(text);
    if (whole.empty()) return candidates;
    // The whole text is tried first. For "a.png\nb.png" it ends in .png as well, so the result is
    // the whole text, then "a.png", then "b.png".
    if (is_accepted_image_name(whole)) candidates.push_back(whole);
    if (whole.find_first_of("\r\n") == std::string::npos) return candidates;
    std::size_t start = 0;
    while (start <= whole.size()) {
        // Without a further line break, end becomes the size of the text, and start = end + 1 then
        // ends the loop. "\r\n" counts as two breaks with an empty line between them, which is
        // skipped.
        const std::size_t end = std::min(whole.find_first_of("\r\n", start), whole.size());
        const std::string line = clean_image_path_text(std::string_view(whole).substr(start, end - start));
        if (!line.empty() && is_accepted_image_name(line)) candidates.push_back(line);
        start = end + 1;
    }
    return candidates;
}

std::string get_tech_pack_image_search_text(const TextCatalog& catalog, std::string_view key,
                                            const TextValues& values) {
    const SearchText* entry = nullptr;
    for (const auto& text : TECH_PACK_IMAGE_SEARCH_TEXT) {
        if (key == text.key) entry = &text;
    }
    if (entry && entry->catalog_key) {
        const std::string looked_up = catalog.t(entry->catalog_key, values);
        // A result equal to the key itself is taken as "no such text", and the built-in text is
        // used instead.
        if (looked_up != entry->catalog_key) return looked_up;
    }
    // An unknown key comes back as it is, so a missing label shows up as its key rather than as an
    // empty text.
    if (!entry) return std::string(key);
    const std::string& language = catalog.current_language();
    const char* pattern = language == "vi" ? entry->vi : entry->en;
    try {
        return format_text(pattern, values);
    } catch (const TextFormatError&) {
        // A pattern that cannot be filled is shown with its placeholders, so a label does not fail
        // for want of a value.
        return pattern;
    }
}

FileStamp file_stamp(const std::filesystem::path& path) {
#ifndef _WIN32
    // One stat call: a warm search asks this of every cover.
    struct stat info {};
    // A missing file, a folder or a failed call gives the default stamp. Otherwise seconds and
    // nanoseconds are joined into one number: 5 s and 20 ns give 5,000,000,020.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return {true, static_cast<std::uintmax_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
#else
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return {};
    const auto size = std::filesystem::file_size(path, error);
    if (error) return {};
    const auto modified = std::filesystem::last_write_time(path, error);
    if (error) return {};
    // Counted from the file clock's own epoch, so the number serves to compare stamps with each
    // other and is not a calendar time.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    return {true, size, static_cast<std::int64_t>(ns)};
#endif
}

// The first caller for a key and stamp puts a future into the map and builds; later callers with
// the same stamp wait for that result, so a cover is not built twice at once. `build` must not ask
// for the same key and stamp again, as it would wait for itself.
SharedImageSignature CoverSignatureCache::get_or_build(const std::string& key, const FileStamp& stamp,
                                                       const Build& build) {
    std::promise<SharedImageSignature> promise;
    std::shared_future<SharedImageSignature> kept;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(key);
        if (found != entries_.end() && found->second.stamp == stamp) {
            kept = found->second.result;
        } else {
            // Replaces an entry with an older stamp. Callers still waiting on the old one hold
            // their own copy of its future and get its result.
            entries_[key] = Entry{stamp, promise.get_future().share()};
        }
    }
    // Another caller may still be building it: wait outside the lock.
    if (kept.valid()) return kept.get();
    builds_.fetch_add(1);
    SharedImageSignature signature;
    try {
        if (auto built = build()) signature = std::make_shared<const TechPackImageSignature>(std::move(*built));
    } catch (...) {
        // A failed build counts as "no signature". The promise must still be fulfilled, or the
        // waiting callers would get a broken-promise exception. The null result stays in the map
        // until the stamp changes, so the same file is not tried again.
        signature = nullptr;
    }
    promise.set_value(signature);
    return signature;
}

std::size_t CoverSignatureCache::size() const {
    std::lock_guard lock(mutex_);
    // Counts entries still being built and those that ended without a signature as well.
    return entries_.size();
}

}  // namespace moravel::domain::techpack
