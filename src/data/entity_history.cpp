/*
 * Records who changed which record and when, and shapes those rows for storage and for the history
 * view. Rows are compacted before they are sent; rows read back are turned into view rows with
 * labels, newest first. Beside the rows runs a map of each record's latest editor, keyed by
 * build_entity_audit_key. EntityHistory holds copies of both under mutex_, and its
 * record_entity_history sends new rows to the server, keeping those that failed for the next call.
 * Reads that fail with an AppError give empty results, while whole-list saves raise their errors.
 */
#include "data/entity_history.h"

#include "core/errors.h"
#include "core/display.h"
#include "core/change_summary.h"
#include "core/debug_log.h"
#include "core/ids.h"
#include "core/json_records.h"
#include "core/text_catalog.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/gateways.h"
#include "data/setting_source.h"
#include "net/operations_history.h"
#include "net/server_operations.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <unordered_map>
#include <set>

namespace moravel::data {

namespace {

constexpr std::size_t MAX_STORED_DETAILS = 6;
// Both shrinking loops, for the byte budget and for a refused upload, stop once this many rows or
// fewer remain; it is also the smallest number of rows one round drops.
constexpr std::size_t MIN_KEPT_ROWS = 10;

std::string field(const Record& row, const char* key) { return trim(record_text(row, key)); }

// Every run of ASCII letters gets a capital first letter and lower case after it; any other
// character ends the run. So "bulk_UPDATE" becomes "Bulk_Update", with the underscore kept.
std::string capitalize_words(const std::string& action) {
    std::string out = action;
    bool in_word = false;
    for (char& c : out) {
        bool letter = std::isalpha(static_cast<unsigned char>(c));
        if (letter) c = in_word ? static_cast<char>(std::tolower(c)) : static_cast<char>(std::toupper(c));
        in_word = letter;
    }
    return out;
}

// A scope without a menu text in the catalogue is shown by its raw name.
std::string scope_label(const std::string& scope, const TextLookup& texts) {
    return catalogue_label("menu_" + scope, texts).value_or(scope);
}

Json text_list(const Json& value) { return value.is_array() ? value : Json::array(); }

// Keeps the last `count` rows. The lists passed here are sorted oldest first, so the newest rows
// survive; a count above the size keeps them all.
Json tail(const Json& rows, std::size_t count) {
    Json kept = Json::array();
    std::size_t start = rows.size() > count ? rows.size() - count : 0;
    for (std::size_t i = start; i < rows.size(); ++i) kept.push_back(rows[i]);
    return kept;
}

}  // namespace

// The built-in English texts decide whether a key exists, so `texts` is asked only for known keys
// and callers can supply their own fallback for the rest. Without a `texts` function the English
// text is used.
std::optional<std::string> catalogue_label(const std::string& key, const TextLookup& texts) {
    const auto& english = builtin_texts("en");
    auto it = english.find(key);
    if (it == english.end()) return std::nullopt;
    return texts ? texts(key) : it->second;
}

// The name falls back to the email and then to "-", but the email itself stays empty when the user
// has none.
Record get_current_actor_snapshot(const Record& current_user) {
    std::string email = to_lower_ascii(field(current_user, "email"));
    std::string name = field(current_user, "display_name");
    if (name.empty()) name = email;
    if (name.empty()) name = "-";
    return Record{{"email", email}, {"display_name", name}};
}

// Applied to rows before they are stored or sent. A row that already has a history_id keeps it, so
// compacting it again does not make it a new entry; the label falls back to the entity key and the
// action to "update".
Record compact_entity_history_row(const Record& row) {
    std::string history_id = field(row, "history_id");
    std::string entity_key = field(row, "entity_key");
    std::string label = compact_entity_history_text(row.value("entity_label", Json()), 80);
    std::string action = field(row, "action");
    Json details = Json::array();
    Json stored_details = text_list(row.value("details", Json()));
    // The limit counts stored lines, not kept ones: if two of the first six are blank, four remain
    // and the seventh is not brought in.
    for (std::size_t i = 0; i < stored_details.size() && i < MAX_STORED_DETAILS; ++i) {
        std::string line = compact_entity_history_text(stored_details[i], 180);
        if (!line.empty()) details.push_back(line);
    }
    return Record{{"history_id", history_id.empty() ? new_hex_id() : history_id},
                  {"scope", field(row, "scope")},
                  {"entity_key", entity_key},
                  {"entity_label", label.empty() ? entity_key : label},
                  {"action", action.empty() ? "update" : action},
                  {"user_email", to_lower_ascii(field(row, "user_email"))},
                  {"user_display_name", compact_entity_history_text(row.value("user_display_name", Json()), 80)},
                  {"changed_at", normalize_datetime_text(row.value("changed_at", Json()))},
                  {"summary", compact_entity_history_text(row.value("summary", Json()), 220)},
                  {"details", details}};
}

namespace {

// The stored form replaces bytes that are not UTF-8, so such a list is measured in that form.
std::size_t stored_bytes(const Json& rows) {
    long long bytes = estimate_json_payload_bytes(rows);
    return bytes >= 0 ? static_cast<std::size_t>(bytes) : dump_json(rows, false).size();
}

}  // namespace

// Drops rows without scope or key, sorts the rest oldest first, then cuts from the front: first to
// the row limit, then to the byte budget. The order matters, since tail only keeps the newest rows
// of a sorted list.
Json prepare_entity_history_rows_for_storage(const Json& rows, bool server_in_use) {
    Json kept = Json::array();
    if (rows.is_array()) {
        for (const auto& row : rows) {
            if (!row.is_object() || field(row, "scope").empty() || field(row, "entity_key").empty()) continue;
            kept.push_back(compact_entity_history_row(row));
        }
    }
    // compact_entity_history_row has written changed_at as text in each row, so get<std::string>
    // cannot fail here. Stamps in the stored form put the year first and pad with zeros, so
    // comparing text compares time; rows with equal stamps keep their order.
    std::stable_sort(kept.begin(), kept.end(), [](const Json& a, const Json& b) {
        return a["changed_at"].get<std::string>() < b["changed_at"].get<std::string>();
    });
    std::size_t row_limit = server_in_use ? SERVER_HISTORY_ROW_LIMIT : LOCAL_HISTORY_ROW_LIMIT;
    std::size_t budget = server_in_use ? SERVER_HISTORY_BYTE_BUDGET : LOCAL_HISTORY_BYTE_BUDGET;
    kept = tail(kept, row_limit);
    // Each round drops a fifth of the rows, but at least ten, and measures again: 100 rows over
    // budget become 80, then 64, then 52. With ten or fewer left the list is kept whatever its
    // size.
    while (kept.size() > MIN_KEPT_ROWS && stored_bytes(kept) > budget) {
        std::size_t drop = std::max<std::size_t>(kept.size() / 5, MIN_KEPT_ROWS);
        kept = tail(kept, kept.size() > drop ? kept.size() - drop : 0);
    }
    return kept;
}

namespace {

// A field's trimmed text; a text that needs no trimming is moved out of a row
// the caller gives up instead of copied.
template <class Row>
std::string view_field(Row& row, const char* key) {
    // A const row cannot give up its text, so this branch is compiled only for rows the caller may
    // empty. After a move the row's field no longer holds its value, so each key may be read once.
    if constexpr (!std::is_const_v<Row>) {
        auto it = row.find(key);
        if (it != row.end() && it->is_string()) {
            std::string& text = it->template get_ref<std::string&>();
            // The explicit move is needed: `text` is a reference into the row, and returning it
            // plainly would copy.
            if (trim_view(text).size() == text.size()) return std::move(text);
        }
    }
    return field(row, key);
}

// "YYYY-MM-DD HH:MM:SS" as stored: the form normalize_datetime_text gives, so
// such a stamp is kept as it is without a pattern match per row.
bool is_plain_stamp(const std::string& text) {
    // A '0' in the shape stands for any digit and every other character must match exactly, so
    // "2024-05-01T10:00:00" fails at the T and goes the slower way through
    // normalize_datetime_text.
    static constexpr std::string_view shape = "0000-00-00 00:00:00";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
    return true;
}

void lower_ascii_in_place(std::string& text) {
    // Only A to Z change. The bytes of multi-byte UTF-8 characters lie outside that range, so such
    // characters stay whole.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// The detail lines, trimmed, without blank ones; lines that need nothing are moved.
template <class Row>
Json view_details(Row& row) {
    Json details = Json::array();
    auto lines = row.find("details");
    if (lines == row.end() || !lines->is_array()) return details;
    auto& kept = details.get_ref<Json::array_t&>();
    kept.reserve(lines->size());
    for (auto& line : *lines) {
        // Lines that are not text, are blank or need trimming fall through to the copying path
        // below, as do all lines of a const row.
        if constexpr (!std::is_const_v<Row>) {
            if (line.is_string()) {
                std::string& text = line.template get_ref<std::string&>();
                if (!text.empty() && trim_view(text).size() == text.size()) {
                    kept.emplace_back(std::move(text));
                    continue;
                }
            }
        }
        std::string text = trim(json_text(line));
        if (!text.empty()) kept.emplace_back(std::move(text));
    }
    return details;
}

// The view rows' fields, in their order; changed_at is the sort key.
constexpr std::size_t VIEW_CHANGED_AT = 9;

// One row's fields as read, texts trimmed (changed_at as given: the stamp is
// normalized when made); `changed_at` null when the row has none.
struct ViewFields {
    // These texts are moved on into the view row by add_view_row, so a ViewFields is spent after
    // that call.
    std::string history_id, scope, entity_key, label, action, email, display_name, summary;
    Json changed_at;
    Json details = Json::array();
};

// A page holds a few modules: each label is looked up once.
using ScopeLabels = std::map<std::string, std::string, std::less<>>;

// The view row of one row's fields, appended to `made`; rows without scope or key are left out.
void add_view_row(Json::array_t& made, ViewFields&& row, ScopeLabels& scope_labels, const TextLookup& texts) {
    if (row.scope.empty() || row.entity_key.empty()) return;
    if (row.action.empty()) row.action = "update";
    auto known = scope_labels.find(row.scope);
    if (known == scope_labels.end()) known = scope_labels.emplace(row.scope, scope_label(row.scope, texts)).first;
    lower_ascii_in_place(row.email);
    // Made before row.action is moved into the output below.
    std::string action_label = capitalize_words(row.action);
    // A stamp in the stored form is moved as it is; anything else, a null for a missing stamp
    // included, goes through normalize_datetime_text.
    std::string changed_at = row.changed_at.is_string() && is_plain_stamp(row.changed_at.get_ref<const std::string&>())
                                 ? std::move(row.changed_at.get_ref<std::string&>())
                                 : normalize_datetime_text(row.changed_at);
    // Built field by field in the view's order: the keys are unique, so no look-up per key.
    Json out = Json::object();
    // Appending straight to the underlying list skips the object's own check for duplicate keys,
    // so a field added here must have a name not used yet.
    auto& fields = out.get_ref<Json::object_t&>();
    fields.reserve(12);
    fields.emplace_back("history_id", row.history_id.empty() ? new_hex_id() : std::move(row.history_id));
    fields.emplace_back("scope", std::move(row.scope));
    fields.emplace_back("scope_label", known->second);
    // Must come before entity_key is moved out on the next line, or the fallback label would be
    // taken from a text already given away.
    if (row.label.empty()) row.label = row.entity_key;
    fields.emplace_back("entity_key", std::move(row.entity_key));
    fields.emplace_back("entity_label", std::move(row.label));
    fields.emplace_back("action", std::move(row.action));
    fields.emplace_back("action_label", std::move(action_label));
    fields.emplace_back("user_email", std::move(row.email));
    fields.emplace_back("user_display_name", std::move(row.display_name));
    // The tenth field, at index 9. sort_view_rows finds it by position through VIEW_CHANGED_AT, so
    // adding, removing or moving a field above it means changing that constant too.
    fields.emplace_back("changed_at", std::move(changed_at));
    fields.emplace_back("summary", std::move(row.summary));
    fields.emplace_back("details", std::move(row.details));
    made.push_back(std::move(out));
}

// Newest first. Pages come newest first as a rule, so a check spares the sort.
void sort_view_rows(Json::array_t& made) {
    // A strict comparison, as the sort requires: rows with equal stamps count as already in order
    // and are not swapped.
    auto newer = [](const Json& a, const Json& b) {
        auto when = [](const Json& row) -> const std::string& {
            return std::next(row.get_ref<const Json::object_t&>().begin(), VIEW_CHANGED_AT)
                ->second.template get_ref<const std::string&>();
        };
        return when(a) > when(b);
    };
    if (!std::is_sorted(made.begin(), made.end(), newer)) std::stable_sort(made.begin(), made.end(), newer);
}

// One body for both overloads. With a const list the helpers copy; with a mutable one they move
// texts out of the rows, leaving the list's contents used up.
template <class Stored>
Json rows_for_view(Stored& stored, const TextLookup& texts) {
    Json rows = Json::array();
    if (!stored.is_array()) return rows;
    ScopeLabels scope_labels;
    auto& made = rows.get_ref<Json::array_t&>();
    made.reserve(stored.size());
    for (auto& row : stored) {
        if (!row.is_object()) continue;
        ViewFields fields;
        fields.scope = view_field(row, "scope");
        fields.entity_key = view_field(row, "entity_key");
        // Checked before the other fields are read, so an unusable row costs no further copying or
        // trimming.
        if (fields.scope.empty() || fields.entity_key.empty()) continue;
        fields.history_id = view_field(row, "history_id");
        fields.label = view_field(row, "entity_label");
        fields.action = view_field(row, "action");
        fields.email = view_field(row, "user_email");
        fields.display_name = view_field(row, "user_display_name");
        if (auto it = row.find("changed_at"); it != row.end()) {
            if constexpr (!std::is_const_v<Stored>) fields.changed_at = std::move(*it);
            else fields.changed_at = *it;
        }
        fields.summary = view_field(row, "summary");
        fields.details = view_details(row);
        add_view_row(made, std::move(fields), scope_labels, texts);
    }
    sort_view_rows(made);
    return rows;
}

}  // namespace

Json entity_history_rows_for_view(const Json& stored, const TextLookup& texts) { return rows_for_view(stored, texts); }

// Inside the function `stored` is a mutable lvalue, so the template is built for plain Json and
// takes the moving paths. Callers must not read the list afterwards.
Json entity_history_rows_for_view(Json&& stored, const TextLookup& texts) { return rows_for_view(stored, texts); }

Json load_entity_history_rows_from_source(const DataContext& ctx, const TextLookup& texts) {
    // The newest page, oldest first as the view expects it.
    std::vector<Record> page;
    // Asking the context for its server is inside the try as well, so an AppError from either step
    // shows as an empty history; other exceptions pass through.
    try {
        page = net::fetch_entity_history_page(ctx.record_server(), SERVER_HISTORY_ROW_LIMIT).rows;
    } catch (const AppError&) {
        page.clear();
    }
    Json stored = Json::array();
    // Reverses the page; the view conversion then sorts by stamp again, so this order only decides
    // how rows with the same stamp follow each other.
    for (auto it = page.rbegin(); it != page.rend(); ++it) stored.push_back(*it);
    return entity_history_rows_for_view(stored, texts);
}

namespace {

// A stored stamp as it is (the server's rows hold them so), any other form normalised.
std::string stamp_of(const Json& value) {
    if (value.is_string() && is_plain_stamp(value.get_ref<const std::string&>())) return value.get<std::string>();
    return normalize_datetime_text(value);
}

// Its texts are moved into the entry, not copied through a list of pairs:
// a load makes one for each of its thousands of records.
Record latest_entry_of(const std::string& key, const Record& entry) {
    // Stands in for a missing changed_at, so that stamp_of can take a reference in both cases.
    static const Json none;
    const auto changed_at = entry.find("changed_at");
    Record out = Record::object();
    auto& fields = out.get_ref<Record::object_t&>();
    fields.reserve(5);
    fields.emplace_back("scope", field(entry, "scope"));
    // The map key is used only when the entry has no entity_key field at all; a field that is
    // present but blank stays blank.
    fields.emplace_back("entity_key", entry.contains("entity_key") ? field(entry, "entity_key") : key);
    fields.emplace_back("user_email", to_lower_ascii(field(entry, "user_email")));
    fields.emplace_back("user_display_name", field(entry, "user_display_name"));
    fields.emplace_back("changed_at", stamp_of(changed_at == entry.end() ? none : *changed_at));
    return out;
}

// A map of many thousand records: a key is found through a hash of the
// positions, never by a look along the ordered object, and a later entry of a
// key takes the earlier one's place.
class LatestMapBuilder {
public:
    void put(std::string key, Record entry) {
        // The position is that of the next free slot, which is where a new entry lands. For keys
        // a, b, a the map ends as a, b: a stays at position 0 and holds the third entry.
        auto [at, made] = positions_.try_emplace(key, fields_.size());
        if (made) fields_.emplace_back(std::move(key), std::move(entry));
        else (fields_.begin() + static_cast<std::ptrdiff_t>(at->second))->second = std::move(entry);
    }
    // Moves the entries out but leaves the recorded positions, so a builder is used for one map
    // and nothing is put into it after this.
    Record take() {
        Record map = Record::object();
        map.get_ref<Json::object_t&>() = std::move(fields_);
        return map;
    }

private:
    std::unordered_map<std::string, std::size_t> positions_;
    Json::object_t fields_;
};

std::vector<Record> fetch_latest_entries(const DataContext& ctx, std::string_view scope) {
    return net::fetch_entity_latest_users(ctx.record_server(), std::string(scope));
}

}  // namespace

// Keys are trimmed first, so "x" and " x" are one record and the later one wins. Blank keys and
// entries that are not objects are left out.
Record normalize_entity_latest_users(const Json& value) {
    if (!value.is_object()) return Record::object();
    LatestMapBuilder map;
    for (auto it = value.begin(); it != value.end(); ++it) {
        std::string key = trim(it.key());
        if (key.empty() || !it.value().is_object()) continue;
        Record entry = latest_entry_of(key, it.value());
        map.put(std::move(key), std::move(entry));
    }
    return map.take();
}

Record load_entity_latest_users_from_source(const DataContext& ctx, std::string_view scope) {
    try {
        LatestMapBuilder map;
        for (const auto& entry : fetch_latest_entries(ctx, scope)) {
            // The key is built from the entry's scope and entity key in the same way as in
            // get_entity_latest_user_display, which is what lets that look-up find it.
            std::string key = build_entity_audit_key(field(entry, "scope"), field(entry, "entity_key"));
            Record normalised = latest_entry_of(key, entry);
            map.put(std::move(key), std::move(normalised));
        }
        return map.take();
    } catch (const AppError&) {
        return Record::object();
    }
}

LatestEditors::LatestEditors(const std::vector<Record>& entries) {
    by_key_.reserve(entries.size());
    for (const auto& entry : entries) {
        if (!entry.is_object()) continue;
        std::string key = build_entity_audit_key(field(entry, "scope"), field(entry, "entity_key"));
        Record normalised = latest_entry_of(key, entry);
        by_key_.insert_or_assign(std::move(key), std::move(normalised));
    }
}

// The pointer leads into this object's own map: it is valid only as long as the object lives and
// its entries stay in place. Null means no entry for the record.
const Record* LatestEditors::find(std::string_view scope, std::string_view entity_key) const {
    auto it = by_key_.find(build_entity_audit_key(scope, entity_key));
    return it == by_key_.end() ? nullptr : &it->second;
}

// "-" covers both a record without an entry and an entry without a name.
std::string LatestEditors::display(std::string_view scope, std::string_view entity_key) const {
    const Record* entry = find(scope, entity_key);
    if (!entry) return "-";
    std::string name = field(*entry, "user_display_name");
    return name.empty() ? "-" : name;
}

LatestEditors load_entity_latest_editors_from_source(const DataContext& ctx, std::string_view scope) {
    try {
        return LatestEditors(fetch_latest_entries(ctx, scope));
    } catch (const AppError&) {
        return LatestEditors();
    }
}

Record append_entity_history_row_to_source(const DataContext& ctx, const Record& row) {
    const Record compact = compact_entity_history_row(row);
    return net::append_entity_history_row(ctx.record_server(), compact);
}

Record save_entity_latest_users_to_source(const DataContext& ctx, const Record& latest_users) {
    write_app_setting_to_source(ctx, ENTITY_LATEST_USERS_SETTING, latest_users);
    // Reads the map back from the server instead of returning the argument, so the result is what
    // the server reports after the write.
    return load_entity_latest_users_from_source(ctx);
}

namespace {
// The rows a whole-list save left in the setting, as the view shows them.
Json history_setting_view(const DataContext& ctx, const TextLookup& texts) {
    Json stored;
    try {
        stored = read_app_setting_from_source(ctx, ENTITY_HISTORY_SETTING, Json::array());
    } catch (const AppError&) {
        stored = Json::array();
    }
    return entity_history_rows_for_view(stored, texts);
}
}  // namespace

// Writes the whole list in one request. Only HTTP status 413, content too large, leads to a retry
// with fewer rows; any other failure is raised at once.
Json save_entity_history_rows_to_source(const DataContext& ctx, const Json& rows, const TextLookup& texts) {
    ctx.record_server();
    Json prepared = prepare_entity_history_rows_for_storage(rows, true);
    auto send = [&](const Json& list) { write_app_setting_to_source(ctx, ENTITY_HISTORY_SETTING, list); };
    bool sent = false;
    try {
        send(prepared);
        sent = true;
    } catch (const std::exception& error) {
        if (!is_http_error(error, 413)) throw;
    }
    // The server refused the size: drop the oldest rows until it takes the list.
    while (!sent && prepared.size() > MIN_KEPT_ROWS) {
        // A quarter goes each round, but at least ten rows: 100 refused rows are retried as 75,
        // then 57, then 43.
        std::size_t drop = std::max<std::size_t>(prepared.size() / 4, MIN_KEPT_ROWS);
        prepared = tail(prepared, prepared.size() > drop ? prepared.size() - drop : 0);
        try {
            send(prepared);
            sent = true;
        } catch (const std::exception& error) {
            if (!is_http_error(error, 413)) throw;
        }
    }
    // The last attempt, outside any try: if this is refused too, the error reaches the caller.
    if (!sent) send(tail(prepared, MIN_KEPT_ROWS));
    return history_setting_view(ctx, texts);
}

// ---- In-memory copies and recording ----

EntityHistory::EntityHistory(const DataContext& ctx, Record current_user, TextLookup texts)
    : ctx_(ctx), current_user_(std::move(current_user)), texts_(std::move(texts)) {}

// Both reads finish before the lock is taken, so other threads can go on using the old copies
// during the requests, and the two new copies appear together.
void EntityHistory::load_from_source() {
    Record latest = load_entity_latest_users_from_source(ctx_);
    Json rows = load_entity_history_rows_from_source(ctx_, texts_);
    std::lock_guard lock(mutex_);
    latest_ = std::move(latest);
    rows_ = std::move(rows);
}

void EntityHistory::reload_history_rows() {
    Json rows = load_entity_history_rows_from_source(ctx_, texts_);
    std::lock_guard lock(mutex_);
    rows_ = std::move(rows);
}

void EntityHistory::set_history_rows(const Json& rows) {
    std::lock_guard lock(mutex_);
    rows_ = rows.is_array() ? rows : Json::array();
}

// Returns a copy made under the lock, so the caller can walk it while another thread replaces the
// rows.
Json EntityHistory::history_rows() const {
    std::lock_guard lock(mutex_);
    return rows_;
}

Record EntityHistory::entity_latest_user_map() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

std::string EntityHistory::get_entity_latest_user_display(std::string_view scope, std::string_view entity_key) const {
    std::lock_guard lock(mutex_);
    auto it = latest_.find(build_entity_audit_key(scope, entity_key));
    if (it == latest_.end() || !it->is_object()) return "-";
    std::string name = field(*it, "user_display_name");
    return name.empty() ? "-" : name;
}

void EntityHistory::set_on_change(std::function<void(bool)> callback) {
    std::lock_guard lock(mutex_);
    on_change_ = std::move(callback);
}

// Returns without a trace when scope or key is blank or should_record_entity_history finds nothing
// to record. A failed send is not raised: it is logged and the row waits in pending_rows_ for the
// next call.
void EntityHistory::record_entity_history(std::string_view scope, std::string_view entity_key,
                                          std::string_view entity_label, std::string_view action, const Json& before,
                                          const Json& after, std::string_view summary, const Details& details,
                                          bool refresh_history_view) {
    std::string scope_key = trim(scope);
    std::string record_key = trim(entity_key);
    if (scope_key.empty() || record_key.empty()) return;
    HistoryDecision decision = should_record_entity_history(action, before, after, details);
    if (!decision.record) return;

    Record actor = get_current_actor_snapshot(current_user_);
    std::string changed_at = now_local_text();
    std::string summary_text = trim(summary);
    if (summary_text.empty()) {
        // Without a given summary, up to the first four changed fields are named; with six changed
        // fields the last two are left out.
        std::vector<std::string> first(decision.fields.begin(),
                                       decision.fields.begin() + std::min<std::size_t>(4, decision.fields.size()));
        summary_text = first.empty() ? "Updated record" : join(first, ", ");
    }
    std::string label = trim(entity_label);
    std::string action_text = trim(action);
    // The id is made once here and stays with the row while it waits, so a later attempt sends the
    // same history_id and the original changed_at.
    Record row{{"history_id", new_hex_id()},
               {"scope", scope_key},
               {"entity_key", record_key},
               {"entity_label", label.empty() ? record_key : label},
               {"action", action_text.empty() ? "update" : action_text},
               {"user_email", actor["email"]},
               {"user_display_name", actor["display_name"]},
               {"changed_at", changed_at},
               {"summary", summary_text},
               {"details", decision.details}};
    Record entry{{"scope", scope_key},
                 {"entity_key", record_key},
                 {"user_email", actor["email"]},
                 {"user_display_name", actor["display_name"]},
                 {"changed_at", changed_at}};
    std::string audit_key = build_entity_audit_key(scope_key, record_key);

    // Rows are appended one at a time on the source: users recording at once
    // keep each other's rows. Rows whose append failed go first next time.
    {
        // Held through all sends and the reload, so recordings that share this key lock run one
        // after another. mutex_ is taken only briefly inside it, never around a request; keep that
        // order to avoid a deadlock.
        auto key_lock = lock_app_setting_key(ENTITY_HISTORY_SETTING);
        Json waiting;
        {
            std::lock_guard lock(mutex_);
            waiting = pending_rows_;
            pending_rows_ = Json::array();
            // Set before anything is sent, so the latest editor shows at once even if the append
            // fails.
            latest_[audit_key] = entry;
        }
        waiting.push_back(row);
        Json failed = Json::array();
        for (const auto& next : waiting) {
            // After the first failure the rest are not tried, which keeps the rows in order: with
            // A waiting and B new, a failure of A leaves both waiting as A, B.
            if (!failed.empty()) {
                failed.push_back(next);
                continue;
            }
            try {
                append_entity_history_row_to_source(ctx_, next);
            } catch (const std::exception& error) {
                append_debug_log("tech_pack_save_debug.log", std::string("history save skipped message=") + error.what());
                failed.push_back(next);
            }
        }
        // Only a full success reloads the rows from the server; after a failure the new row would
        // be absent there, so the copy in memory is extended instead.
        Json shown = failed.empty() ? load_entity_history_rows_from_source(ctx_, texts_) : Json();
        std::lock_guard lock(mutex_);
        if (failed.empty()) {
            rows_ = std::move(shown);
        } else {
            // Shown at once all the same, newest first.
            Json view = entity_history_rows_for_view(Json::array({row}), texts_);
            if (!view.empty()) rows_.insert(rows_.begin(), view[0]);
            for (auto& waiting_row : failed) pending_rows_.push_back(std::move(waiting_row));
        }
    }
    std::function<void(bool)> callback;
    {
        // The callback is copied under the lock and called without it, so it may call methods such
        // as history_rows that take mutex_ themselves. It runs whether or not the rows reached the
        // server.
        std::lock_guard lock(mutex_);
        callback = on_change_;
    }
    if (callback) callback(refresh_history_view);
}

}  // namespace moravel::data
