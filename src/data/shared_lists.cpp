/*
 * Brings the shared lists, their group meta and the POM translations into a fixed shape and moves
 * them between the server and the callers. Lists and meta come from one stored state: a load
 * fetches it whole, takes out its part and normalizes that, while changes go out as operations.
 * PomTranslations also keeps a mutex-guarded copy of its map, replaced after a successful load or
 * save, from which look-ups are answered. The normalizers accept malformed input and replace it
 * with empty or default values.
 */
#include "data/shared_lists.h"

#include "core/errors.h"
#include "core/shared_tables.h"

#include "core/json_truth.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/entity_history.h"
#include "data/gateways.h"
#include "data/setting_source.h"
#include "net/tech_pack_merge_operations.h"
#include "net/operations_shared_lists.h"
#include "store/shared_lists.h"
#include "store/tech_pack_merge.h"

#include <algorithm>
#include <array>

namespace moravel::data {

namespace {

bool is_built_in_group(const std::string& key) { return store::is_fixed_shared_list_group(key); }

Json default_list(const std::string& key) { return store::default_shared_list_members(key); }

std::string text_of(const Json& value) { return value.is_null() ? std::string() : json_text(value); }

// Trimmed, non-blank, unique without regard to letter case (the first form wins).
Json clean_list(const Json& values) {
    // For example " Cotton ", "cotton" and "" give just "Cotton": the lower-case form serves the
    // comparison, the trimmed text is what is kept.
    Json cleaned = Json::array();
    std::set<std::string> seen;
    for (const auto& value : values) {
        std::string text = trim(text_of(value));
        if (text.empty()) continue;
        if (!seen.insert(to_lower_text(text)).second) continue;
        cleaned.push_back(text);
    }
    return cleaned;
}

// Meta without a proper "deleted_groups" array means that no group is deleted.
std::set<std::string> deleted_set(const Json& meta) {
    std::set<std::string> deleted;
    if (!meta.is_object() || !meta.contains("deleted_groups") || !meta["deleted_groups"].is_array()) return deleted;
    for (const auto& value : meta["deleted_groups"]) {
        std::string key = trim(text_of(value));
        if (!key.empty()) deleted.insert(key);
    }
    return deleted;
}

}  // namespace

const std::vector<SharedListGroup>& shared_list_groups() {
    // The groups are the shared table's; this view keeps C strings for the callers here.
    static const std::vector<SharedListGroup> groups = [] {
        // The entries point into the shared table's own texts, which must therefore outlive this
        // list and end in a null character.
        std::vector<SharedListGroup> out;
        for (const auto& group : moravel::SHARED_LIST_GROUPS) out.push_back({group.key.data(), group.text_key.data()});
        return out;
    }();
    return groups;
}

Record default_shared_lists() {
    Record lists = Record::object();
    for (const auto& group : shared_list_groups()) lists[group.key] = default_list(group.key);
    return lists;
}

Record default_shared_list_group_meta() {
    // Starts with every built-in group in the order and no stored entries; labels and leaders are
    // filled in as empty texts by the normalizer.
    Json order = Json::array();
    for (const auto& group : shared_list_groups()) order.push_back(group.key);
    return Record{{"order", order}, {"groups", Record::object()}, {"deleted_groups", Json::array()}};
}

// Collects the wanted keys first, then builds one cleaned list for each. Deleted groups are
// filtered where keys are added, so they stay out whether they come from the defaults or from the
// payload.
Record normalize_shared_lists(const Json& payload, bool include_defaults, const std::set<std::string>& deleted_groups) {
    Json source = payload.is_object() ? payload : Json::object();
    std::vector<std::string> keys;
    auto add_key = [&](const std::string& key) {
        if (key.empty() || deleted_groups.count(key)) return;
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    };
    if (include_defaults)
        for (const auto& group : shared_list_groups()) add_key(group.key);
    // Values looked up by trimmed key (the last spelling of a key wins).
    Json by_key = Json::object();
    for (auto it = source.begin(); it != source.end(); ++it) {
        std::string key = trim(it.key());
        add_key(key);
        if (!key.empty()) by_key[key] = it.value();
    }
    Record lists = Record::object();
    for (const auto& key : keys) {
        // An array is taken as it is, even an empty one, so a group that was emptied stays empty.
        // A missing value or one of another type gets the group's default list.
        const Json* values = by_key.contains(key) && by_key[key].is_array() ? &by_key[key] : nullptr;
        lists[key] = clean_list(values ? *values : default_list(key));
    }
    return lists;
}

// Builds the order from three sources, where the first mention of a key fixes its place: the
// stored order, the built-in groups it lacks, then the keys of `groups`. With a stored order of x,
// y, with x deleted and a custom z in `groups`, the result is y, the built-in groups, z.
Record normalize_shared_list_group_meta(const Json& payload, const Json& groups) {
    Json source = payload.is_object() ? payload : Json::object();
    Json entries = source.contains("groups") && source["groups"].is_object() ? source["groups"] : Json::object();
    std::set<std::string> deleted = deleted_set(source);
    std::vector<std::string> order;
    auto add_key = [&](const std::string& key) {
        // Deleted keys are refused here, so neither the built-in list nor `groups` can bring one
        // back.
        if (key.empty() || deleted.count(key)) return;
        if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
    };
    if (source.contains("order") && source["order"].is_array()) {
        for (const auto& value : source["order"]) add_key(trim(text_of(value)));
    }
    for (const auto& group : shared_list_groups()) add_key(group.key);
    if (groups.is_object())
        for (auto it = groups.begin(); it != groups.end(); ++it) add_key(trim(it.key()));

    Record group_entries = Record::object();
    auto add_entry = [&](const std::string& key) {
        if (key.empty() || group_entries.contains(key)) return;
        Json stored = entries.contains(key) && entries[key].is_object() ? entries[key] : Json::object();
        // Every entry gets all four fields, so readers need no checks of their own. A stored
        // "custom" wins; without one, a group counts as custom when it is not built in.
        group_entries[key] = Record{
            {"label", trim(text_of(stored.value("label", Json())))},
            {"leader", trim(text_of(stored.value("leader", Json())))},
            {"manager", trim(text_of(stored.value("manager", Json())))},
            {"custom", stored.contains("custom") ? json_truth(stored["custom"]) : !is_built_in_group(key)}};
    };
    for (const auto& key : order) add_entry(key);
    // Stored entries outside the order are kept too. This includes those of deleted groups, whose
    // label and leader would otherwise be lost at the next write.
    for (auto it = entries.begin(); it != entries.end(); ++it) add_entry(it.key());
    // The deleted keys come from a set, so they are written sorted and without duplicates.
    return Record{{"order", order},
                  {"groups", group_entries},
                  {"deleted_groups", std::vector<std::string>(deleted.begin(), deleted.end())}};
}

SharedValueLoad load_shared_list_state_from_source(const DataContext& ctx) {
    return {net::fetch_shared_lists(ctx.record_server())};
}

Json change_shared_lists_in_source(const DataContext& ctx, const Json& ops) {
    return net::change_shared_lists(ctx.record_server(), ops);
}

// Fetches the whole state for the meta alone. A caller that needs lists and meta together can load
// the state once and normalize both parts from it.
SharedValueLoad load_shared_list_group_meta_from_source(const DataContext& ctx, const Json& groups) {
    auto read = load_shared_list_state_from_source(ctx);
    return {normalize_shared_list_group_meta(store::shared_list_meta_of_state(read.value), groups)};
}

SharedValueLoad load_shared_lists_from_source(const DataContext& ctx, const std::function<RecordList()>& sample_rows) {
    auto read = load_shared_list_state_from_source(ctx);
    // Without the defaults, a built-in group absent from the stored state is not added here.
    Record lists = normalize_shared_lists(store::shared_lists_of_state(read.value), false);
    RecordList rows;
    if (sample_rows) {
        // The sample rows are an extra: when reading them raises an AppError, the lists are still
        // returned, enriched from no rows. Other exceptions pass through, as do failures of the
        // list read above.
        try {
            rows = sample_rows();
        } catch (const AppError&) {
            rows.clear();
        }
    }
    return {enrich_shared_lists_with_sample_data(lists, rows)};
}

std::string shared_list_group_label(std::string_view group_key,
                                    const std::function<std::string(const std::string&)>& texts) {
    // Unknown groups and built-in ones without a catalogue text both end up showing their key.
    for (const auto& group : shared_list_groups())
        if (group_key == group.key) return catalogue_label(group.label_key, texts).value_or(std::string(group_key));
    return std::string(group_key);
}

Record normalize_tech_pack_pom_translations(const Json& payload) {
    return store::normalize_tech_pack_pom_translations(payload);
}

// ---- POM translations ----

void PomTranslations::remember(const Record& map) {
    // The map is replaced whole, so callers must pass the complete map and not just changed
    // entries.
    std::lock_guard lock(mutex_);
    map_ = map;
}

std::optional<Record> PomTranslations::in_memory() const {
    // Returns a copy made under the lock, so the caller can read it while another thread replaces
    // the map.
    std::lock_guard lock(mutex_);
    return map_;
}

Record PomTranslations::load_tech_pack_pom_translations_from_source() {
    // The request runs without holding the mutex, so a slow server does not block readers of the
    // copy.
    auto read = read_app_setting_with_fallback(ctx_, POM_TRANSLATIONS_SETTING, Record::object(),
                                               POM_TRANSLATIONS_MIN_TIMEOUT_SECONDS);
    // A failed read leaves the map as last read; with none, the next call asks again.
    if (read.local_fallback) return in_memory().value_or(Record::object());
    Record map = normalize_tech_pack_pom_translations(read.value);
    remember(map);
    return map;
}

Record PomTranslations::save_tech_pack_pom_translations_to_source(const Json& translations) {
    // Only the typed entries travel; the store adds them to its map in one
    // transaction, so translations saved by other users meanwhile stay.
    Record entries = normalize_tech_pack_pom_translations(translations);
    Record map;
    try {
        map = normalize_tech_pack_pom_translations(net::merge_tech_pack_pom_translations(
            settings_with_min_timeout(ctx_.record_server(), POM_TRANSLATIONS_MIN_TIMEOUT_SECONDS), entries));
    } catch (const std::exception& error) {
        // Only a 404 leads to the whole-setting path. Other failures leave before remember(), so
        // the copy in memory stays as it was.
        if (!is_http_error(error, 404)) throw;
        map = save_into_whole_setting(entries);
    }
    remember(map);
    return map;
}

// A server without the merge: read, merge and write its whole setting; a failed read writes nothing.
Record PomTranslations::save_into_whole_setting(const Record& entries) {
    // Must live until the write below is done; released earlier, another writer of this process
    // could store its map in between and lose its change.
    auto lock = lock_app_setting_key(POM_TRANSLATIONS_SETTING);
    // The throwing read is needed here: the marked one would hand over an empty map on failure,
    // and writing that back would wipe the stored texts.
    Record merged = normalize_tech_pack_pom_translations(read_app_setting_from_source(
        ctx_, POM_TRANSLATIONS_SETTING, Record::object(), POM_TRANSLATIONS_MIN_TIMEOUT_SECONDS));
    // A key in both maps takes the new entry, and all other stored keys stay.
    for (auto it = entries.begin(); it != entries.end(); ++it) merged[it.key()] = it.value();
    Json stored = write_app_setting_to_source(ctx_, POM_TRANSLATIONS_SETTING, merged,
                                              POM_TRANSLATIONS_MIN_TIMEOUT_SECONDS);
    // Uses what the server returned, not what was sent, so the remembered copy follows the stored
    // state.
    return normalize_tech_pack_pom_translations(stored);
}

std::string PomTranslations::get_tech_pack_pom_translation(const Json& description) {
    std::string key = normalize_tech_pack_pom_translation_key(description);
    // A description without a usable key is answered without asking the server.
    if (key.empty()) return {};
    auto map = in_memory();
    // An empty copy counts as not loaded, so look-ups go back to the loader until there is at
    // least one translation.
    if (!map || map->empty()) map = load_tech_pack_pom_translations_from_source();
    // An unknown description and an entry of the wrong type both give an empty text, which callers
    // should read as "no translation".
    if (!map->contains(key) || !(*map)[key].is_object()) return {};
    return trim(text_of((*map)[key].value("vi", Json())));
}

}  // namespace moravel::data
