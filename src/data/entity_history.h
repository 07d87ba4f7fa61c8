#pragma once
// Audit history and latest editors: one audit row per saved change of a shared
// record, appended on the data source (the server's table, or the local
// store's); the latest editor of every record is the user of its newest row.
// Both are mirrored in memory.
#include "core/change_summary.h"
#include "core/record.h"
#include "data/context.h"
#include "domain/common/entity_history.h"
#include "domain/techpack/tech_pack_record.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace moravel::data {

inline constexpr const char* ENTITY_HISTORY_SETTING = "entity_history_rows";
inline constexpr const char* ENTITY_LATEST_USERS_SETTING = "entity_latest_users";
inline constexpr std::size_t SERVER_HISTORY_ROW_LIMIT = 150;
inline constexpr std::size_t SERVER_HISTORY_BYTE_BUDGET = 65536;
inline constexpr std::size_t LOCAL_HISTORY_ROW_LIMIT = 2000;
inline constexpr std::size_t LOCAL_HISTORY_BYTE_BUDGET = 524288;

using Details = moravel::ChangeDetails;
// The current language's text of a key (the application's `t`); without one
// the built-in English texts serve.
using TextLookup = std::function<std::string(const std::string& key)>;
// The label of a text key that the English catalogue holds, else nothing.
std::optional<std::string> catalogue_label(const std::string& key, const TextLookup& texts);

// {email, display_name} of the signed-in user (display name, else e-mail, else "-").
Record get_current_actor_snapshot(const Record& current_user);
using moravel::ChangedFields;
using moravel::HistoryDecision;
using moravel::compact_entity_history_text;
using moravel::describe_changed_fields;
using moravel::should_record_entity_history;
Record compact_entity_history_row(const Record& row);

// Stored rows: compacted, oldest first, within the row limit and size budget.
Json prepare_entity_history_rows_for_storage(const Json& rows, bool server_in_use);
// Rows in the loader's form ({..., scope_label, ..., action_label, ...}), newest first.
Json entity_history_rows_for_view(const Json& stored, const TextLookup& texts = {});
// The same from rows given up: their texts move into the view rows.
Json entity_history_rows_for_view(Json&& stored, const TextLookup& texts = {});
// Reads: any failure with a server gives an empty result (no local fallback).
// The rows are the newest page.
Json load_entity_history_rows_from_source(const DataContext& ctx, const TextLookup& texts = {});
// The map by audit key ("scope::key"); `scope` not empty: that scope's records only.
Record load_entity_latest_users_from_source(const DataContext& ctx, std::string_view scope = {});
// Writes raise their failures; "HTTP 413" on the list is retried with fewer rows.
Json save_entity_history_rows_to_source(const DataContext& ctx, const Json& rows, const TextLookup& texts = {});
Record save_entity_latest_users_to_source(const DataContext& ctx, const Record& latest_users);
Record normalize_entity_latest_users(const Json& value);
// The latest editor of every record, indexed once by scope and key: a load
// looks up each of its thousands of rows in it.
class LatestEditors {
public:
    LatestEditors() = default;
    // Entries as the server answers them ({scope, entity_key, user_email,
    // user_display_name, changed_at}); a later entry of a record wins.
    explicit LatestEditors(const std::vector<Record>& entries);
    // The record's entry (normalised), or null.
    const Record* find(std::string_view scope, std::string_view entity_key) const;
    // Its editor's display name, or "-".
    std::string display(std::string_view scope, std::string_view entity_key) const;
    std::size_t size() const { return by_key_.size(); }

private:
    std::unordered_map<std::string, Record> by_key_;
};
// Any failure with the server gives an empty index; `scope` as above.
LatestEditors load_entity_latest_editors_from_source(const DataContext& ctx, std::string_view scope = {});

// Appends one row on the server; returns it as stored.
Record append_entity_history_row_to_source(const DataContext& ctx, const Record& row);

class EntityHistory {
public:
    EntityHistory(const DataContext& ctx, Record current_user, TextLookup texts = {});
    EntityHistory(const EntityHistory&) = delete;
    EntityHistory& operator=(const EntityHistory&) = delete;

    // Start-up: the map, then the list.
    void load_from_source();
    void reload_history_rows();

    Json history_rows() const;
    Record entity_latest_user_map() const;
    // The latest editor's display name, or "-".
    std::string get_entity_latest_user_display(std::string_view scope, std::string_view entity_key) const;

    // Called after every recording that changed the in-memory copies, on the
    // recording's thread; the argument is the caller's refresh_history_view.
    void set_on_change(std::function<void(bool refresh_history_view)> callback);

    // Records one change; a failed store of the latest-editor map is raised.
    void record_entity_history(std::string_view scope, std::string_view entity_key, std::string_view entity_label,
                               std::string_view action, const Json& before = nullptr, const Json& after = nullptr,
                               std::string_view summary = "", const Details& details = std::nullopt,
                               bool refresh_history_view = true);
    // The list as restored from the main-UI cache.
    void set_history_rows(const Json& rows);

private:
    const DataContext& ctx_;
    Record current_user_;
    TextLookup texts_;
    mutable std::mutex mutex_;
    Json rows_ = Json::array();
    Record latest_ = Record::object();
    // Changes whose store failed, carried into the next write.
    Json pending_rows_ = Json::array();
    std::function<void(bool)> on_change_;
};

}  // namespace moravel::data
