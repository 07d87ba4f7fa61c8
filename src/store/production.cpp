#include "store/production.h"

#include "core/json_records.h"
#include "core/json_scan.h"
#include "core/json_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "store/app_settings.h"
#include "store/sql_text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace moravel::store {

namespace {

constexpr const char* OVERLAYS_TABLE = "production_order_overlays";
constexpr const char* OVERLAYS_MOVED_FACT = "production_overlays_moved";
constexpr const char* UPSERT_OVERLAY =
    "INSERT INTO production_order_overlays (record_id, style_season, record_json, revised_at) VALUES (?, ?, ?, ?) "
    "ON CONFLICT(record_id) DO UPDATE SET style_season = excluded.style_season, "
    "record_json = excluded.record_json, revised_at = excluded.revised_at";

// Overlays written by one statement (UPSERT_OVERLAY's tuple repeated): ids
// within it are distinct (a statement may not update one row twice), and its
// parameters stay well within either database's limit.
constexpr std::size_t OVERLAYS_PER_STATEMENT = 500;

std::string text_at(const Json& row, const std::string& key) {
    if (!row.is_object()) return "";
    auto it = row.find(key);
    return it == row.end() ? std::string() : trim(json_text(*it));
}

Record overlay_of(const CompatRow& row) {
    // Read in one pass: a style and season may hold hundreds of overlays.
    const Json& text = row["record_json"];
    Record overlay = text.is_string() ? read_json_text(text.get_ref<const std::string&>()) : Json();
    if (!overlay.is_object()) overlay = Record::object();
    overlay["record_id"] = column_text(row, "record_id");
    return overlay;
}

void write_overlay(Connection& conn, const ProductionOverlayRules& rules, const Record& overlay) {
    conn.execute(UPSERT_OVERLAY, {text_at(overlay, "record_id"), rules.style_season(overlay), dump_json(overlay),
                                  text_at(overlay, "updated_at")});
}

// A revised time later than every one the save replaces, so that a list that
// loaded an overlay tells it changed even within one second.
std::string moved_on_stamp(std::string now, const std::vector<const Record*>& replaced) {
    for (const Record* row : replaced) {
        std::string previous = text_at(*row, "updated_at");
        now = revised_stamp(std::move(now), previous);
    }
    return now;
}

std::optional<Record> read_overlay(Connection& conn, const std::string& record_id) {
    auto row = conn.execute("SELECT record_id, record_json FROM production_order_overlays WHERE record_id = ?",
                            {record_id})
                   .fetchone();
    if (!row) return std::nullopt;
    return overlay_of(*row);
}

bool overlays_moved(Connection& conn) {
    if (conn.knows(OVERLAYS_MOVED_FACT)) return true;
    bool ready = has_app_settings(conn, {PRODUCTION_OVERLAYS_MOVED_KEY});
    if (ready) conn.learn(OVERLAYS_MOVED_FACT);
    return ready;
}

std::string cell_key(const CellEdit& cell) {
    if (!cell.path.is_array() || cell.path.empty() || !cell.path[0].is_string())
        throw std::invalid_argument("A production order cell names one field.");
    return cell.path[0].get<std::string>();
}

bool contains(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The ids in chunks, each with its placeholders ("?, ?, ..."): few statements
// for many ids, within what either database takes as parameters.
void for_id_chunks(const std::vector<std::string>& ids,
                   const std::function<void(const Params&, const std::string&)>& each) {
    constexpr std::size_t CHUNK = 250;
    for (std::size_t start = 0; start < ids.size(); start += CHUNK) {
        const std::size_t end = std::min(ids.size(), start + CHUNK);
        Params chunk;
        std::string marks;
        chunk.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) {
            chunk.push_back(ids[i]);
            marks += i == start ? "?" : ", ?";
        }
        each(chunk, marks);
    }
}

// The stored overlays of the ids, by id, in a few reads.
std::map<std::string, Record> stored_overlays_by_id(Connection& conn, const std::vector<std::string>& ids) {
    std::map<std::string, Record> found;
    for_id_chunks(ids, [&](const Params& chunk, const std::string& marks) {
        // Each overlay read from the row's text where it stands, not from a copy of it.
        conn.each_row_text("SELECT record_id, record_json FROM production_order_overlays WHERE record_id IN (" + marks + ")",
                           chunk, [&](const RowTexts& row) {
                               Record overlay = row[1] ? read_json_text(*row[1]) : Json();
                               if (!overlay.is_object()) overlay = Record::object();
                               std::string id = trim(row[0] ? std::string(*row[0]) : std::string());
                               overlay["record_id"] = id;
                               found.emplace(std::move(id), std::move(overlay));
                           });
    });
    return found;
}

}  // namespace

void ensure_production_overlays_migrated(Connection& conn, const ProductionOverlayRules& rules) {
    if (conn.knows(OVERLAYS_MOVED_FACT)) return;
    if (get_app_setting(conn, PRODUCTION_OVERLAYS_MOVED_KEY).is_null()) {
        if (!conn.execute("SELECT 1 FROM production_order_overlays LIMIT 1").fetchone()) {
            Json legacy = get_app_setting(conn, PRODUCTION_OVERLAYS_SETTING, Json::array());
            if (legacy.is_array()) {
                for (const auto& item : legacy) {
                    if (!item.is_object()) continue;
                    Record overlay = rules.compact(item);
                    if (text_at(overlay, "record_id").empty()) continue;
                    // Overlays stored before the time stamps were kept take their creation time.
                    if (text_at(overlay, "updated_at").empty() && !text_at(item, "created_at").empty())
                        overlay["updated_at"] = text_at(item, "created_at");
                    write_overlay(conn, rules, overlay);
                }
            }
        }
        set_app_setting(conn, PRODUCTION_OVERLAYS_MOVED_KEY, true);
    }
    conn.learn(OVERLAYS_MOVED_FACT);
}

std::vector<Record> list_production_overlays(const std::filesystem::path& db_path, const ProductionOverlayRules& rules) {
    return read_after_migration(
        db_path, overlays_moved, [&](Connection& conn) { ensure_production_overlays_migrated(conn, rules); },
        [&](Connection& conn) {
            std::vector<Record> out;
            for (const auto& row :
                 conn.execute("SELECT record_id, record_json FROM production_order_overlays ORDER BY record_id")
                     .fetchall())
                out.push_back(overlay_of(row));
            return out;
        });
}

RecordPage list_production_overlays_page(const std::filesystem::path& db_path, const ProductionOverlayRules& rules,
                                         const Json& after, std::size_t byte_cap, std::size_t max_rows) {
    return read_after_migration(
        db_path, overlays_moved, [&](Connection& conn) { ensure_production_overlays_migrated(conn, rules); },
        [&](Connection& conn) {
            RowPageQuery query;
            query.table = OVERLAYS_TABLE;
            query.columns = "record_id, record_json";
            query.key = "record_id";
            query.sized_columns = {"record_json"};
            RowPage rows = read_row_page(conn, query, after, byte_cap, max_rows);
            RecordPage page;
            for (const auto& row : rows.rows) page.items.push_back(overlay_of(row));
            page.next_after = std::move(rows.next_after);
            return page;
        });
}

namespace {

// The caller's read of the order, under its locks: what is stored (nothing
// for an order without overlay), handed over, and its style and season.
struct LockedOverlay {
    std::optional<Record> stored;
    std::string key;
};

// `locked`: the caller holds the order's locks and read what is stored after
// taking them.
ProductionOverlaySaved save_overlay_in(Connection& conn, const ProductionOverlayRules& rules,
                                       const ProductionOverlaySave& save,
                                       LockedOverlay* locked = nullptr) {
    const std::string id = trim(save.record_id);
    if (id.empty()) throw std::invalid_argument("record_id is required.");
    // Each cell names one field a user edits, labelled as the user knows it.
    RecordEdits edits;
    std::vector<std::string> shared_set;
    // Fields of which a cell changes one list entry: their stored text is read as its list.
    std::vector<std::string> lists;
    for (CellEdit cell : save.edits.cells) {
        std::string key = cell_key(cell);
        if (!contains(rules.editable_keys, key))
            throw std::invalid_argument("The field " + key + " of a production order is not saved by cells.");
        if (cell.path.size() > 1) {
            if (cell.path.size() != 2 || !cell.path[1].is_object() || !contains(rules.list_text_keys, key))
                throw std::invalid_argument("A production order cell names one field.");
            if (!contains(lists, key)) lists.push_back(key);
        }
        // The server's label where it knows the field; a list cell keeps the one the window gave.
        std::string named = rules.label(key);
        if (named != key || cell.label.empty()) cell.label = std::move(named);
        if (contains(rules.shared_keys, key)) shared_set.push_back(key);
        edits.cells.push_back(std::move(cell));
    }
    {
        std::optional<Record> stored;
        std::string key;
        if (locked) {
            stored = std::move(locked->stored);
            key = std::move(locked->key);
        } else if (!conn.is_postgres()) {
            // SQLite's writer holds the whole file: what is read stays as read.
            stored = read_overlay(conn, id);
            key = rules.style_season(stored ? *stored : save.order);
        } else {
            // The locks of the order as loaded, then one read under them; a
            // style and season stored otherwise takes its lock after.
            const std::string loaded = rules.style_season(save.order);
            lock_keys(conn, OVERLAYS_TABLE, {id, loaded.empty() ? std::string() : "style-season:" + loaded});
            stored = read_overlay(conn, id);
            key = rules.style_season(stored ? *stored : save.order);
            if (!key.empty() && key != loaded) lock_keys(conn, OVERLAYS_TABLE, {"style-season:" + key});
        }

        // A field without a stored value still shows what the order was built
        // with: nobody stored another value, so the user's base holds.
        Record view = stored ? *stored : Record{{"record_id", id}};
        for (const auto& cell : edits.cells) {
            std::string field = cell_key(cell);
            if (cell.path.size() == 1 && text_at(view, field).empty() && !cell.base.is_null()) view[field] = cell.base;
        }
        for (const auto& field : lists) {
            const std::string text = text_at(view, field);
            Json list = text.empty() ? Json::array() : read_json_text(text);
            view[field] = list.is_array() ? std::move(list) : Json::array();
        }
        AppliedRecordEdits applied = apply_record_cell_edits(view, edits);
        // The overlay as stored goes with the conflict, so the window reloads without a read.
        if (!applied.conflicts.empty())
            throw RecordEditConflict(std::move(applied.conflicts), stored ? Json(*stored) : Json(view));
        Record merged = std::move(applied.record);
        for (const auto& field : lists) {
            Json& list = merged[field];
            list = list.empty() ? Json("") : Json(dump_json(list));
        }
        for (const auto& field : rules.identity_keys)
            if (text_at(merged, field).empty() && !text_at(save.order, field).empty())
                merged[field] = text_at(save.order, field);
        merged["record_id"] = id;
        if (rules.derive) rules.derive(merged, save.order);

        ProductionOverlaySaved out;
        // The other orders of the key: those stored, then loaded ones without an overlay yet.
        std::vector<Record> others, fresh;
        if (!key.empty() && !shared_set.empty()) {
            for (const auto& row :
                 conn.execute("SELECT record_id, record_json FROM production_order_overlays "
                              "WHERE style_season = ? AND record_id <> ?",
                              {key, id})
                     .fetchall())
                others.push_back(overlay_of(row));
            std::set<std::string> known = {id};
            for (const auto& row : others) known.insert(text_at(row, "record_id"));
            // Loaded orders of the key that have no overlay yet get one with
            // their identity and the shared values, nothing else.
            for (const auto& sibling : save.siblings) {
                std::string sibling_id = text_at(sibling, "record_id");
                if (sibling_id.empty() || known.count(sibling_id) || rules.style_season(sibling) != key) continue;
                Record identity = Record{{"record_id", sibling_id}};
                for (const auto& field : rules.identity_keys)
                    if (!text_at(sibling, field).empty()) identity[field] = text_at(sibling, field);
                fresh.push_back(std::move(identity));
                known.insert(sibling_id);
            }
        }
        // An order that holds the shared values already is left as it is.
        std::vector<std::string> shared_values;
        for (const auto& field : shared_set) {
            shared_values.push_back(text_at(merged, field));
            out.shared[field] = shared_values.back();
        }
        auto holds_them = [&](const Record& row) {
            for (std::size_t at = 0; at < shared_set.size(); ++at)
                if (text_at(row, shared_set[at]) != shared_values[at]) return false;
            return true;
        };
        others.erase(std::remove_if(others.begin(), others.end(), holds_them), others.end());
        fresh.erase(std::remove_if(fresh.begin(), fresh.end(), holds_them), fresh.end());
        std::vector<const Record*> replaced;
        if (stored) replaced.push_back(&*stored);
        for (const auto& row : others) replaced.push_back(&row);
        const std::string stamp = moved_on_stamp(trim(save.now), replaced);

        merged["updated_at"] = stamp;
        out.overlay = rules.compact(std::move(merged));
        write_overlay(conn, rules, out.overlay);
        // A stored sibling keeps its style and season (no shared value is
        // part of them): only its text and time are written, each set in place.
        bool keeps_key = true;
        for (const auto& field : shared_set) keeps_key = keeps_key && !contains(rules.identity_keys, field);
        out.siblings.reserve(others.size() + fresh.size());
        for (auto& row : others) {
            if (rules.set_stored && keeps_key) {
                for (std::size_t at = 0; at < shared_set.size(); ++at) rules.set_stored(row, shared_set[at], shared_values[at]);
                rules.set_stored(row, "updated_at", stamp);
                conn.execute("UPDATE production_order_overlays SET record_json = ?, revised_at = ? WHERE record_id = ?",
                             {dump_json(row), stamp, text_at(row, "record_id")});
                out.siblings.push_back(std::move(row));
                continue;
            }
            fresh.push_back(std::move(row));
        }
        for (auto& row : fresh) {
            for (std::size_t at = 0; at < shared_set.size(); ++at) row[shared_set[at]] = shared_values[at];
            row["updated_at"] = stamp;
            Record compacted = rules.compact(std::move(row));
            write_overlay(conn, rules, compacted);
            out.siblings.push_back(std::move(compacted));
        }
        return out;
    }
}

}  // namespace

ProductionOverlaySaved save_production_overlay_in(Connection& conn, const ProductionOverlayRules& rules,
                                                  const ProductionOverlaySave& save) {
    if (trim(save.record_id).empty()) throw std::invalid_argument("record_id is required.");
    ensure_production_overlays_migrated(conn, rules);
    return save_overlay_in(conn, rules, save);
}

ProductionOverlaySaved save_production_overlay(const std::filesystem::path& db_path,
                                               const ProductionOverlayRules& rules, const ProductionOverlaySave& save) {
    if (trim(save.record_id).empty()) throw std::invalid_argument("record_id is required.");
    return with_transaction(db_path, Access::WriteRecords,
                            [&](Connection& conn) { return save_production_overlay_in(conn, rules, save); });
}

std::vector<ProductionOverlaySaved> save_production_overlays(const std::filesystem::path& db_path,
                                                             const ProductionOverlayRules& rules,
                                                             const std::vector<ProductionOverlaySave>& saves,
                                                             const std::function<void(const RecordEditConflict&,
                                                                                      const ProductionOverlaySave&)>& on_conflict) {
    for (const auto& save : saves)
        if (trim(save.record_id).empty()) throw std::invalid_argument("record_id is required.");
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        ensure_production_overlays_migrated(conn, rules);
        // Every order's overlay in one read, and on PostgreSQL its locks at
        // once in key order (two batches over the same orders wait for each
        // other instead of each holding half), then read again under the locks.
        auto read_all = [&] {
            std::vector<std::string> ids;
            for (const auto& save : saves) ids.push_back(trim(save.record_id));
            return stored_overlays_by_id(conn, ids);
        };
        // SQLite's writer holds the whole file: no key locks, one read.
        const bool locking = conn.is_postgres();
        std::map<std::string, Record> held = read_all();
        std::vector<std::string> keys;
        for (const auto& save : saves) {
            const std::string id = trim(save.record_id);
            keys.push_back(id);
            auto stored = held.find(id);
            const std::string key = rules.style_season(stored != held.end() ? stored->second : save.order);
            if (!key.empty()) keys.push_back("style-season:" + key);
        }
        if (locking) {
            lock_keys(conn, OVERLAYS_TABLE, keys);
            held = read_all();
        }
        std::vector<ProductionOverlaySaved> out;
        for (const auto& save : saves) {
            auto stored = held.find(trim(save.record_id));
            // Handed over, not copied: the save puts what it writes back in its place.
            LockedOverlay current;
            if (stored != held.end()) current.stored = std::move(stored->second);
            // A style and season that moved between the reads takes its lock now.
            current.key = rules.style_season(current.stored ? *current.stored : save.order);
            if (locking && !current.key.empty() &&
                std::find(keys.begin(), keys.end(), "style-season:" + current.key) == keys.end()) {
                lock_keys(conn, OVERLAYS_TABLE, {"style-season:" + current.key});
                current.stored = read_overlay(conn, trim(save.record_id));
                current.key = rules.style_season(current.stored ? *current.stored : save.order);
            }
            try {
                out.push_back(save_overlay_in(conn, rules, save, &current));
                // What this save wrote is what the next ones find stored.
                const std::string saved_id = text_at(out.back().overlay, "record_id");
                held[saved_id] = out.back().overlay;
                for (const auto& sibling : out.back().siblings) {
                    const std::string sibling_id = text_at(sibling, "record_id");
                    held[sibling_id] = sibling;
                }
            } catch (const RecordEditConflict& conflict) {
                if (on_conflict) on_conflict(conflict, save);
                throw;
            }
        }
        return out;
    });
}

namespace {

// Each stored key's place among the rules' stored keys.
std::unordered_map<std::string_view, std::size_t> stored_slots(const ProductionOverlayRules& rules) {
    std::unordered_map<std::string_view, std::size_t> slots;
    for (std::size_t at = 0; at < rules.stored_keys.size(); ++at) slots.emplace(rules.stored_keys[at], at);
    return slots;
}

// Reads a stored overlay's text straight into its texts when it is an object
// of plain texts (as the store writes it); false for anything else. Slots
// marked in `replaced` are passed over unread: the caller sets them anew.
bool read_plain_overlay(std::string_view text, const std::unordered_map<std::string_view, std::size_t>& slots,
                        const std::vector<bool>& replaced, OverlayTexts& out) {
    JsonScan scan{text};
    // A quoted text, decoded into `into` (unless null); \u escapes are left to the JSON reader.
    auto quoted = [&](std::string* into) {
        if (!scan.take('"')) return false;
        std::size_t run = scan.at;
        for (; scan.at < text.size(); ++scan.at) {
            const auto c = static_cast<unsigned char>(text[scan.at]);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (scan.at + 1 >= text.size()) return false;
            char decoded = 0;
            switch (text[scan.at + 1]) {
                case '"': decoded = '"'; break;
                case '\\': decoded = '\\'; break;
                case '/': decoded = '/'; break;
                case 'b': decoded = '\b'; break;
                case 'f': decoded = '\f'; break;
                case 'n': decoded = '\n'; break;
                case 'r': decoded = '\r'; break;
                case 't': decoded = '\t'; break;
                default: return false;
            }
            if (into) {
                into->append(text.data() + run, scan.at - run);
                *into += decoded;
            }
            ++scan.at;
            run = scan.at + 1;
        }
        if (scan.at >= text.size()) return false;
        if (into) into->append(text.data() + run, scan.at - run);
        ++scan.at;
        return true;
    };
    if (!scan.take('{')) return false;
    if (!scan.take('}')) {
        std::string key, value;
        while (true) {
            key.clear();
            if (!quoted(&key) || !scan.take(':')) return false;
            auto slot = slots.find(key);
            const bool kept = slot != slots.end() && !replaced[slot->second];
            value.clear();
            if (!quoted(kept ? &value : nullptr)) return false;
            // A repeated key takes its later text, as the JSON reader does.
            if (kept) out[slot->second] = trim(value);
            if (scan.take(',')) continue;
            if (!scan.take('}')) return false;
            break;
        }
    }
    return scan.ended();
}

// A stored overlay's texts as compacting it would keep them.
OverlayTexts stored_overlay_texts(std::string_view text, const ProductionOverlayRules& rules,
                                  const std::unordered_map<std::string_view, std::size_t>& slots,
                                  const std::vector<bool>& replaced) {
    OverlayTexts out(rules.stored_keys.size());
    if (read_plain_overlay(text, slots, replaced, out)) return out;
    out.assign(rules.stored_keys.size(), std::string());
    const Json parsed = read_json_text(text);
    if (!parsed.is_object()) return out;
    for (const auto& [key, value] : parsed.items())
        if (auto slot = slots.find(key); slot != slots.end())
            out[slot->second] = key == "updated_at" ? trim(json_text(value)) : trim(truthy_text(value));
    return out;
}

// A value's text as compacting keeps it; a text that needs no trimming moves over.
std::string kept_text(Json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        if (trim_view(text).size() == text.size()) return std::move(text);
    }
    return trim(truthy_text(value));
}

// The overlay's stored text, as dump_json writes its compacted record.
std::string overlay_texts_json(const ProductionOverlayRules& rules, const OverlayTexts& texts) {
    std::string out;
    std::size_t size = 2;
    for (const auto& text : texts) size += text.size() + 32;
    out.reserve(size);
    out += '{';
    for (std::size_t at = 0; at < texts.size(); ++at) {
        if (at != 0 && texts[at].empty()) continue;
        if (at != 0) out += ',';
        append_json_string(out, rules.stored_keys[at]);
        out += ':';
        const std::string& text = texts[at];
        if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            append_json_string(out, text);
        else
            append_json_text(out, Json(text));
    }
    out += '}';
    return out;
}

}  // namespace

Record production_overlay_of_texts(const ProductionOverlayRules& rules, OverlayTexts texts) {
    Record out = Record::object();
    auto& kept = out.get_ref<Json::object_t&>();
    for (std::size_t at = 0; at < texts.size(); ++at)
        if (at == 0 || !texts[at].empty()) kept.emplace_back(rules.stored_keys[at], std::move(texts[at]));
    return out;
}

std::vector<Record> import_production_overlays(const std::filesystem::path& db_path,
                                               const ProductionOverlayRules& rules,
                                               const std::vector<ProductionOverlayImport>& items,
                                               const std::string& now) {
    std::vector<Record> out;
    for (auto& texts : import_production_overlay_texts(db_path, rules, items, now))
        out.push_back(production_overlay_of_texts(rules, std::move(texts)));
    return out;
}

std::vector<OverlayTexts> import_production_overlay_texts(const std::filesystem::path& db_path,
                                                          const ProductionOverlayRules& rules,
                                                          const std::vector<ProductionOverlayImport>& items,
                                                          const std::string& now) {
    const auto slots = stored_slots(rules);
    auto slot_of = [&](const std::string& key) {
        auto slot = slots.find(key);
        if (slot == slots.end()) throw std::invalid_argument("The field " + key + " of a production order is not stored.");
        return slot->second;
    };
    std::vector<const ProductionOverlayImport*> wanted;
    std::set<std::string> ids;
    for (const auto& item : items) {
        const std::string id = trim(item.record_id);
        if (id.empty()) throw std::invalid_argument("record_id is required.");
        if (!item.changes.is_object()) throw std::invalid_argument("An imported order carries its changes as a map.");
        for (const auto& [key, value] : item.changes.items())
            if (!contains(rules.editable_keys, key))
                throw std::invalid_argument("The field " + key + " of a production order is not imported.");
        if (ids.insert(id).second) wanted.push_back(&item);
    }
    if (wanted.empty()) return {};
    const std::size_t id_slot = slot_of("record_id"), revised_slot = slot_of("updated_at");
    std::vector<std::size_t> identity_slots, derive_slots;
    for (const auto& key : rules.identity_keys) identity_slots.push_back(slot_of(key));
    for (const auto& key : rules.derive_keys) derive_slots.push_back(slot_of(key));
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        ensure_production_overlays_migrated(conn, rules);
        lock_keys(conn, OVERLAYS_TABLE, {ids.begin(), ids.end()});
        // A few hundred orders at a time: their stored overlays read, merged
        // and written in one statement, a round trip each on PostgreSQL. Each
        // overlay is handled as its texts, not as a record: a schedule matches
        // thousands of orders.
        std::vector<OverlayTexts> out;
        out.reserve(wanted.size());
        Params params;
        std::vector<bool> replaced(rules.stored_keys.size(), false);
        for (std::size_t first = 0; first < wanted.size(); first += OVERLAYS_PER_STATEMENT) {
            const std::size_t last = std::min(wanted.size(), first + OVERLAYS_PER_STATEMENT);
            std::vector<std::string> chunk_ids;
            chunk_ids.reserve(last - first);
            for (std::size_t at = first; at < last; ++at) chunk_ids.push_back(trim(wanted[at]->record_id));
            // Each order's changes by slot, looked up once.
            std::vector<std::vector<std::pair<std::size_t, const Json*>>> changes(last - first);
            std::unordered_map<std::string_view, std::size_t> place;  // an id's place in the chunk
            for (std::size_t at = first; at < last; ++at) {
                for (const auto& [key, value] : wanted[at]->changes.items())
                    changes[at - first].emplace_back(slot_of(key), &value);
                place.emplace(chunk_ids[at - first], at - first);
            }
            // The stored overlays read into their texts as the rows come, without
            // a copy of their text; the fields the import sets are not read.
            std::vector<std::optional<OverlayTexts>> stored(last - first);
            for_id_chunks(chunk_ids, [&](const Params& chunk, const std::string& marks) {
                conn.each_row_text(
                    "SELECT record_id, record_json FROM production_order_overlays WHERE record_id IN (" + marks + ")", chunk,
                    [&](const RowTexts& row) {
                        auto found = place.find(row[0] ? trim_view(*row[0]) : std::string_view());
                        if (found == place.end()) return;
                        std::fill(replaced.begin(), replaced.end(), false);
                        for (const auto& change : changes[found->second]) replaced[change.first] = true;
                        stored[found->second] =
                            stored_overlay_texts(row[1] ? *row[1] : std::string_view("{}"), rules, slots, replaced);
                    });
            });
            params.clear();
            params.reserve((last - first) * 4);
            for (std::size_t at = first; at < last; ++at) {
                const ProductionOverlayImport* item = wanted[at];
                const std::string& id = chunk_ids[at - first];
                OverlayTexts merged(rules.stored_keys.size());
                std::optional<std::string> revised;  // the revised time of the overlay merged into
                if (auto& texts = stored[at - first]) {
                    merged = std::move(*texts);
                    revised = merged[revised_slot];
                }
                for (const auto& [slot, value] : changes[at - first]) merged[slot] = trim(truthy_text(*value));
                for (std::size_t k = 0; k < identity_slots.size(); ++k)
                    if (merged[identity_slots[k]].empty()) merged[identity_slots[k]] = text_at(item->order, rules.identity_keys[k]);
                merged[id_slot] = id;
                if (rules.derive) {
                    // Derived over the few fields it reads, lent and given back.
                    Record fields = Record::object();
                    for (std::size_t k = 0; k < derive_slots.size(); ++k)
                        if (!merged[derive_slots[k]].empty())
                            fields.get_ref<Json::object_t&>().emplace_back(rules.derive_keys[k],
                                                                           std::move(merged[derive_slots[k]]));
                    rules.derive(fields, item->order);
                    for (std::size_t k = 0; k < derive_slots.size(); ++k) {
                        auto given = fields.find(rules.derive_keys[k]);
                        merged[derive_slots[k]] = given == fields.end() ? std::string() : kept_text(*given);
                    }
                }
                merged[revised_slot] = trim(revised ? revised_stamp(trim(now), *revised) : trim(now));
                Record identity = Record::object();
                for (std::size_t k = 0; k < identity_slots.size(); ++k)
                    if (!merged[identity_slots[k]].empty())
                        identity.get_ref<Json::object_t&>().emplace_back(rules.identity_keys[k], merged[identity_slots[k]]);
                params.emplace_back(id);
                params.emplace_back(rules.style_season(identity));
                params.emplace_back(overlay_texts_json(rules, merged));
                params.emplace_back(merged[revised_slot]);
                out.push_back(std::move(merged));
            }
            conn.execute(rows_statement(UPSERT_OVERLAY, last - first), params);
        }
        return out;
    });
}

std::vector<std::string> delete_production_overlays(const std::filesystem::path& db_path,
                                                    const ProductionOverlayRules& rules,
                                                    const std::vector<ProductionOverlayDelete>& items) {
    std::vector<ProductionOverlayDelete> wanted;
    std::set<std::string> seen;
    for (const auto& item : items) {
        std::string id = trim(item.record_id);
        if (!id.empty() && seen.insert(id).second) wanted.push_back({id, trim(item.updated_at)});
    }
    if (wanted.empty()) return {};
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        ensure_production_overlays_migrated(conn, rules);
        lock_keys(conn, OVERLAYS_TABLE, {seen.begin(), seen.end()});
        // Read and deleted a chunk of ids per statement: one round trip per
        // order made a delete of a few hundred orders slow on a remote server.
        std::vector<std::string> ids;
        ids.reserve(wanted.size());
        for (const auto& item : wanted) ids.push_back(item.record_id);
        // The revised time of each as its column keeps it (every write sets it
        // from the overlay's own); an overlay is read whole only when the two
        // differ: parsing hundreds of them cost more than their delete.
        std::map<std::string, std::string> revised_of;
        for_id_chunks(ids, [&](const Params& chunk, const std::string& marks) {
            conn.each_row_text("SELECT record_id, revised_at FROM production_order_overlays WHERE record_id IN (" + marks +
                                   ")",
                               chunk, [&](const RowTexts& row) {
                                   revised_of.emplace(row[0] ? trim(*row[0]) : std::string(),
                                                      row[1] ? trim(*row[1]) : std::string());
                               });
        });
        std::vector<std::string> differing;
        for (const auto& item : wanted)
            if (auto found = revised_of.find(item.record_id);
                found != revised_of.end() && (found->second.empty() || found->second != item.updated_at))
                differing.push_back(item.record_id);
        const std::map<std::string, Record> stored = stored_overlays_by_id(conn, differing);
        std::vector<EditConflict> conflicts;
        std::vector<std::string> names, removed;
        for (const auto& item : wanted) {
            if (!revised_of.contains(item.record_id)) continue;  // gone already: nothing to delete
            auto found = stored.find(item.record_id);
            if (found == stored.end()) {  // as loaded by its column
                removed.push_back(item.record_id);
                continue;
            }
            std::string revised = text_at(found->second, "updated_at");
            if (revised != item.updated_at) {
                std::string name = text_at(found->second, "production_order");
                if (name.empty()) name = item.record_id;
                conflicts.push_back({Json::array({item.record_id, "updated_at"}), name, Json(item.updated_at),
                                     Json(revised), Json()});
                names.push_back(name);
                continue;
            }
            removed.push_back(item.record_id);
        }
        if (!conflicts.empty())
            throw RecordEditConflict(std::move(conflicts), Json(),
                                     "Another user changed these production orders meanwhile: " + join(names, ", ") +
                                         ". Nothing was deleted.");
        for_id_chunks(removed, [&](const Params& chunk, const std::string& marks) {
            conn.execute("DELETE FROM production_order_overlays WHERE record_id IN (" + marks + ")", chunk);
        });
        return removed;
    });
}

}  // namespace moravel::store
