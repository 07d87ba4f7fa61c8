#pragma once
// BomCodeLibraries is the application's pair of cached libraries (one per
// sign-in). Its reads go through the caches; its writes send changes by entry
// (each with the value this client saw) and the stored libraries that come back
// replace the caches whole.
#include "core/record.h"
#include "data/context.h"
#include "domain/bom/color_library.h"
#include "domain/bom/color_library_store.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace moravel::data::bom {

// ---- the application's libraries ---------------------------------------------------

class BomCodeLibraries {
public:
    explicit BomCodeLibraries(const data::DataContext& ctx) : ctx_(ctx) {}

    // Order rows for the learning when the server has no learning operation
    // (the purchase-order module's lists); when unset or empty the server's
    // order list is read.
    std::function<std::vector<Record>()> order_rows;

    // Copies of the cached entries; read from the store the first time. A failed
    // server read leaves an empty library, marked, that is not asked again.
    std::vector<domain::bom::ColorCodeLibraryEntry> load_bom_color_code_library_rows();
    domain::bom::ColorCodeMap load_bom_color_code_library();
    std::vector<std::string> load_bom_size_code_library();
    // True when the colour cache came from a server read that failed.
    bool read_failed();
    std::string resolve_bom_color_code_from_library(const Json& color);
    Record apply_bom_color_code_library_to_row(const Record& item);
    void apply_bom_color_code_library_in_place(Record& item);

    // Both libraries read from the store now (the caches replaced); a failed
    // read throws and leaves the caches as they were.
    domain::bom::BomCodeLibraryState read_bom_code_libraries();

    // Writes. Each sends changes by entry against what this client last read
    // (a cache from a failed read is read again first; a failing read throws and
    // writes nothing). The stored libraries that come back replace the caches.
    // A code another user changed meanwhile throws the server's 409
    // (net::ApiStatusError) naming the colours.
    std::vector<domain::bom::ColorCodeLibraryEntry> save_bom_color_code_library_rows(const std::vector<Record>& rows);
    // The colour variants of a BOM item (maps with `color`, `color_code`);
    // the number of colours changed; a new colour without a code alone stores nothing.
    int save_bom_color_code_library_entries(const std::vector<Record>& entries);
    int clean_bom_color_code_library_duplicate_codes();
    std::vector<std::string> save_bom_size_code_library_rows(const std::vector<Record>& rows);
    // The changes as they are (a window's Save); the stored libraries.
    domain::bom::BomCodeLibraryState save_bom_code_library_changes(const Json& changes);
    // On the server: the approved orders read there,
    // absent colours and sizes added and blank codes filled in one transaction.
    domain::bom::BomCodeLibraryLearning ensure_bom_color_size_code_library_from_purchase_orders();

private:
    struct ColorCache {
        std::vector<domain::bom::ColorCodeLibraryEntry> rows;
        domain::bom::ColorCodeMap lookup;
        bool failed = false;
    };
    struct SizeCache {
        std::vector<std::string> sizes;
        bool failed = false;
    };
    std::shared_ptr<const ColorCache> color_cache();
    std::shared_ptr<const SizeCache> size_cache();
    // Caches that came from a successful read, read again when they did not.
    domain::bom::BomCodeLibraryState fresh_state();
    void replace_caches(const domain::bom::BomCodeLibraryState& state, bool colors, bool sizes);
    domain::bom::BomCodeLibraryState send_changes(const Json& changes);

    const data::DataContext& ctx_;
    std::mutex color_mutex_;  // each held only while its cache is read or replaced
    std::mutex size_mutex_;
    std::shared_ptr<const ColorCache> color_cache_;
    std::shared_ptr<const SizeCache> size_cache_;
};

}  // namespace moravel::data::bom
