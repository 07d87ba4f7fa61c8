#pragma once
// The colour code library as BOM item loads and saves read it: the stored
// value (server app setting, else the local store) read once per sign-in and
// kept; a failed server read keeps an empty library marked as failed, so
// items still load, without library codes, and the server is not asked again.
#include "data/context.h"
#include "domain/bom/color_library.h"

#include <memory>
#include <mutex>

namespace moravel::domain::bom {

inline constexpr const char* COLOR_CODE_LIBRARY_SETTING = "color_code_library";

class BomColorCodeLibrary {
public:
    explicit BomColorCodeLibrary(const data::DataContext& ctx) : ctx_(ctx) {}

    // Copies of the cached entries; read from the store the first time.
    std::vector<ColorCodeLibraryEntry> load_rows();
    ColorCodeMap load_lookup();
    // True when the cache came from a server read that failed.
    bool read_failed();
    std::string resolve(const Json& color);
    Record apply(const Record& item);

private:
    struct Cache {
        std::vector<ColorCodeLibraryEntry> rows;
        ColorCodeMap lookup;
        bool failed = false;
    };
    std::shared_ptr<const Cache> cache();

    const data::DataContext& ctx_;
    std::mutex mutex_;  // held only while the cache is read or replaced
    std::shared_ptr<const Cache> cache_;
};

}  // namespace moravel::domain::bom
