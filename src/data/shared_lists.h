#pragma once
// Shared vocabulary kept in app settings: the people and sample-type lists by
// group, the group meta (order, labels, leaders, deleted built-in groups) and
// the Vietnamese texts of the tech packs' point-of-measure descriptions.
#include "core/record.h"
#include "data/context.h"
#include "domain/common/shared_lists.h"

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::data {

using RecordList = std::vector<Record>;

inline constexpr const char* SHARED_LISTS_SETTING = "shared_lists";
inline constexpr const char* SHARED_LIST_GROUP_META_SETTING = "shared_list_group_meta";
inline constexpr const char* POM_TRANSLATIONS_SETTING = "tech_pack_pom_translations";
inline constexpr int POM_TRANSLATIONS_MIN_TIMEOUT_SECONDS = 30;

struct SharedListGroup {
    const char* key;
    const char* label_key;
};
// The built-in groups in their order.
const std::vector<SharedListGroup>& shared_list_groups();

Record default_shared_lists();
Record default_shared_list_group_meta();

Record normalize_shared_lists(const Json& payload, bool include_defaults = true,
                              const std::set<std::string>& deleted_groups = {});
Record normalize_shared_list_group_meta(const Json& payload, const Json& groups = nullptr);

// What a loader read from the server.
struct SharedValueLoad {
    Record value;
};
// The whole stored state of the lists (see store/shared_lists.h), as the
// server holds it; its failures are raised.
SharedValueLoad load_shared_list_state_from_source(const DataContext& ctx);
// Sends the operations (see store/shared_lists.h) to the server (failures
// raised; a 409 names the groups another user changed); returns the stored state of the groups they named.
Json change_shared_lists_in_source(const DataContext& ctx, const Json& ops);
SharedValueLoad load_shared_list_group_meta_from_source(const DataContext& ctx, const Json& groups = nullptr);
// `sample_rows`: the sample records to enrich from (the in-memory rows, else
// read from the data source); may be empty.
SharedValueLoad load_shared_lists_from_source(const DataContext& ctx,
                                              const std::function<RecordList()>& sample_rows = {});
// The label of a built-in group in the current language, else the key itself.
std::string shared_list_group_label(std::string_view group_key,
                                    const std::function<std::string(const std::string&)>& texts = {});

Record normalize_tech_pack_pom_translations(const Json& payload);

// The POM translations with their in-memory copy (absent until the first load).
class PomTranslations {
public:
    explicit PomTranslations(const DataContext& ctx) : ctx_(ctx) {}

    Record load_tech_pack_pom_translations_from_source();
    // Merges the non-blank texts into the stored map; never removes one.
    Record save_tech_pack_pom_translations_to_source(const Json& translations);
    std::string get_tech_pack_pom_translation(const Json& description);
    std::optional<Record> in_memory() const;

private:
    void remember(const Record& map);
    Record save_into_whole_setting(const Record& entries);

    const DataContext& ctx_;
    mutable std::mutex mutex_;
    std::optional<Record> map_;
};

}  // namespace moravel::data
