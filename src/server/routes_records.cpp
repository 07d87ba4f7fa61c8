// Routes of the record kinds that the stores keep whole: samples (BOM items in routes_bom, HR in routes_hr).
#include "core/record_edits.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "domain/samples/attendance_rules.h"
#include "domain/samples/cover_page.h"
#include "domain/samples/editor.h"
#include "domain/samples/report_import.h"
#include "store/app_settings.h"
#include "server/routes.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/samples.h"


namespace moravel::server {

// Starting from an array rather than a default Json makes an empty result go out as [] and not as
// null.
Json items_json(const std::vector<Record>& rows) {
    Json items = Json::array();
    for (const auto& row : rows) items.push_back(row);
    return items;
}

// Null stands for no cursor, whether the parameter is absent or empty. The text is passed on
// untrimmed, unlike in page_cursor_number.
Json page_cursor_text(const ApiRequest& request) {
    std::string text = request.query("cursor");
    if (text.empty()) return nullptr;
    return text;
}

// Counterpart of page_cursor_text for lists paged by a number: " 42 " gives 42, blanks alone give
// null, and "abc" is a 400 rather than a silent return to the first page.
Json page_cursor_number(const ApiRequest& request) {
    std::string text = trim(request.query("cursor"));
    if (text.empty()) return nullptr;
    auto number = parse_whole_number(Json(text));
    if (!number) throw HttpError(400, "cursor must be a whole number.");
    return *number;
}

// The next cursor leaves as a text even where the store pages by number, so a client can put it
// back into the query as it stands; null tells it that no page follows.
Json page_reply(const store::RecordPage& page) {
    return Json{{"items", items_json(page.items)},
                {"next_cursor", page.next_after.is_null() ? Json() : Json(json_text(page.next_after))}};
}

// Returns a reference into body, or to one shared empty list when the field is missing or null.
// The caller must keep body alive and must not change that field while using the result.
const Json& body_list(const Json& body, const char* name) {
    static const Json empty = Json::array();
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return empty;
    if (!it->is_array()) throw HttpError(400, std::string(name) + " must be a list.");
    return *it;
}

namespace {
// At least as many bytes as the record's text takes (a character escapes to
// six at most), counted without writing it: a batch asks this of every record.
std::size_t record_text_bound(const Json& value) {
    // Six bytes for each stored byte plus the two quotes: a text of 10 bytes counts as 62.
    if (value.is_string()) return value.get_ref<const std::string&>().size() * 6 + 2;
    if (value.is_object()) {
        // Two bytes for the braces, and per field 4 more for the key's quotes, the colon and a
        // comma. For {"a":"bc"} that makes 2 + 6 + 4 + 14 = 26, while the text itself takes 10.
        // The bound may be too high but must not be too low, or require_record_size would let an
        // oversized record through.
        std::size_t bytes = 2;
        for (const auto& [key, field] : value.get_ref<const Json::object_t&>())
            bytes += key.size() * 6 + 4 + record_text_bound(field);
        return bytes;
    }
    // The brackets take two bytes and each element one for its comma, so [1,2] counts as 2 + 33 +
    // 33 = 68.
    if (value.is_array()) {
        std::size_t bytes = 2;
        for (const auto& element : value) bytes += 1 + record_text_bound(element);
        return bytes;
    }
    // Numbers, true, false and null end up here; their JSON text fits in 32 bytes.
    return 32;
}
}  // namespace

// The order of the two tests is what makes this cheap: the record is written out only when the
// bound exceeds the limit. As the bound can be six times too high, passing it proves nothing yet.
// A plain text of a third of the limit has a bound of about twice the limit, is then measured
// exactly and accepted. A record of exactly the limit also passes.
void require_record_size(const Json& record) {
    if (record_text_bound(record) > MAX_RECORD_BYTES && dump_json(record).size() > MAX_RECORD_BYTES)
        throw HttpError(413, "A record may hold at most " + std::to_string(MAX_RECORD_BYTES / (1024 * 1024)) +
                                 " MB. Please remove large pictures or attachments from it and save again.");
}

// A missing or null field comes back as a shared empty object, not as an error, so a route that
// needs something inside must check for it, as the sample create route does with record_id. The
// result refers into body and is valid only as long as body is.
const Json& body_object(const Json& body, const char* name) {
    static const Json empty = Json::object();
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return empty;
    if (!it->is_object()) throw HttpError(400, std::string(name) + " must be an object.");
    require_record_size(*it);
    return *it;
}

const Json& required_list(const Json& body, const char* name) {
    auto it = body.find(name);
    // A whole-list save without its list would read as "remove everything".
    if (it == body.end() || it->is_null()) throw HttpError(400, std::string(name) + " is required.");
    // With missing and null ruled out above, body_list adds only the check that the field is a
    // list. An explicit [] is accepted, so a client can still say that it means an empty list.
    const Json& list = body_list(body, name);
    // One save holds the list's lock for as long as it writes: a bounded batch
    // keeps other writers' wait short.
    if (list.size() > MAX_BATCH_RECORDS)
        throw HttpError(413, "A save may hold at most " + std::to_string(MAX_BATCH_RECORDS) + " records.");
    // Comes after the count check, so the number of records walked here is already limited.
    for (const auto& record : list) require_record_size(record);
    return list;
}

// Wraps the right to delete for later use: nothing is checked until the returned function is
// called, and it then refuses by throwing. The ids it receives are ignored, as the right is the
// same for all of them. The request is held by reference, so the function must not outlive it,
// while the action is copied into a string because a string_view does not own its text.
store::RemovalCheck removal_right(const ApiRequest& request, const std::filesystem::path& db_path,
                                  std::string_view delete_action) {
    return [&request, db_path, action = std::string(delete_action)](const std::vector<std::string>&) {
        require_action(request, db_path, action);
    };
}

namespace {
// Turns a save that returned no record into a 400 with the caller's message.
Json saved_item(const std::optional<Record>& saved, const char* missing) {
    if (!saved) throw HttpError(400, missing);
    return Json{{"item", *saved}};
}
}  // namespace

namespace {
// The client commands that write each record kind; a write needs any one of them.
const std::initializer_list<std::string_view> SAMPLE_WRITES = {"action.samples.new", "action.samples.copy",
                                                               "action.samples.edit", "action.samples.import_report"};

// Hands the store its sample rules as callbacks: one completes a record, the other finds a free
// request number given those taken. The object is static, so it is built once, on first use, and
// the reference stays valid between requests.
const store::SampleWriteRules& sample_write_rules() {
    static const store::SampleWriteRules rules{
        [](const Json& record) { return domain::samples::complete_sample_record(record); },
        [](const std::string& proposed, const std::vector<std::string>& taken) {
            return domain::samples::next_free_sample_request_number(proposed, taken);
        }};
    return rules;
}

// Like the actor of the inspections, taken from the request's user and not from the body, with an
// empty display name when there is no user.
store::SampleActor sample_actor(const ApiRequest& request) {
    store::SampleActor actor;
    actor.email = request.user_email();
    actor.display_name = request.user ? record_trimmed(*request.user, "display_name") : std::string();
    return actor;
}
}  // namespace

namespace {
// A report import's batch: at most this many rows, one transaction.
constexpr std::size_t SAMPLE_IMPORT_BATCH_ROWS = 500;

// Completes records the way sample_write_rules does, but instead of numbering it supplies the
// merge of an imported row into the stored one.
const store::SampleImportRules& sample_import_rules() {
    static const store::SampleImportRules rules{
        [](const Json& record) { return domain::samples::complete_sample_record(record); },
        [](const Record& stored, const Record& imported) -> std::optional<Record> {
            auto merged = domain::samples::sample_report_import_merge(stored, imported);
            // An empty optional tells the store that the imported row changes nothing, which is
            // different from returning an identical record.
            if (merged.changes.empty()) return std::nullopt;
            return std::move(merged.record);
        }};
    return rules;
}

// Serves both attendance routes: one passes query texts, the other JSON values from the body. The
// ranges are checked before the casts, so narrowing to int cannot lose anything. Year 2024 with
// month 12 passes, month 13 is a 400.
std::pair<int, int> attendance_month(const Json& year_value, const Json& month_value) {
    const auto year = parse_whole_number(year_value);
    const auto month = parse_whole_number(month_value);
    if (!year || *year < 1900 || *year > 9999) throw HttpError(400, "year must be a year.");
    if (!month || *month < 1 || *month > 12) throw HttpError(400, "month must be 1 to 12.");
    return {static_cast<int>(*year), static_cast<int>(*month)};
}

void register_sample_report_routes(ApiRouter& router, const ServerOptions& options) {
    const auto db = options.db_path;
    router.post("/api/samples/records/import", "/api/samples/records/import", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
        require_action(request, db, "action.samples.import_report");
        // A missing list counts as an empty batch here, since an import without rows removes
        // nothing. That is why body_list is enough, with this route's own limit of 500 in place of
        // MAX_BATCH_RECORDS.
        const Json& list = body_list(request.body, "rows");
        if (list.size() > SAMPLE_IMPORT_BATCH_ROWS)
            throw HttpError(413, "An import batch may hold at most " + std::to_string(SAMPLE_IMPORT_BATCH_ROWS) + " rows.");
        // All rows are checked before the first is moved or stored, so one bad row refuses the
        // whole batch.
        for (const auto& row : list) {
            if (!row.is_object()) throw HttpError(400, "Each row must be an object.");
            require_record_size(row);
        }
        // The rows are the body's own, moved out: nothing reads the body after this.
        std::vector<Record> rows;
        rows.reserve(list.size());
        // For an empty batch the body may lack "rows" altogether, and operator[] on it would add
        // the key; the test avoids that. Otherwise list refers to this same array, so after the
        // loop its elements are moved-from and must not be read.
        if (!list.empty())
            for (auto& row : request.body["rows"]) rows.push_back(std::move(row));
        std::vector<store::SampleImportedRow> stored;
        try {
            stored = store::import_sample_records(db, sample_import_rules(), rows, sample_actor(request));
        } catch (const AppError& error) {
            throw HttpError(400, error.what());
        }
        Json items = Json::array();
        for (auto& row : stored) items.push_back({{"status", row.status}, {"item", std::move(row.item)}});
        return Json{{"items", std::move(items)}};
    });
    // The month's attendance belongs to the monthly report: its right, not the sample editor's.
    router.get("/api/samples/attendance", "/api/samples/attendance", Guard::SessionWithStatement, [db](ApiRequest& request) {
        require_action(request, db, "action.samples.export_report");
        const auto [year, month] = attendance_month(Json(request.query("year")), Json(request.query("month")));
        Json value = store::get_app_setting(db, domain::samples::sample_room_attendance_setting_key(year, month),
                                            Json::object());
        // A stored value of another type is answered as an empty object, so the client can rely on
        // value being an object.
        if (!value.is_object()) value = Json::object();
        return Json{{"value", std::move(value)}};
    });
    // Only the entries a client changed, each with the text it loaded: another
    // client's entries stay, one entry changed by both is a 409 naming it.
    router.post("/api/samples/attendance", "/api/samples/attendance", Guard::SessionWithStatement, [db](ApiRequest& request) {
        require_action(request, db, "action.samples.export_report");
        const auto [year, month] =
            attendance_month(request.body.value("year", Json()), request.body.value("month", Json()));
        std::vector<domain::samples::AttendanceEntryChange> changes;
        // Parsing happens before the transaction, so a malformed body costs neither a connection
        // nor the lock.
        try {
            changes = domain::samples::attendance_changes_from_json(request.body.value("entries", Json::array()));
        } catch (const std::invalid_argument& error) {
            throw HttpError(400, error.what());
        }
        if (changes.size() > MAX_BATCH_RECORDS) throw HttpError(413, "Too many attendance entries.");
        const std::string key = domain::samples::sample_room_attendance_setting_key(year, month);
        return store::with_transaction(db, [&](store::Connection& conn) {
            // The lock has to come before the read. Otherwise two clients could both read the same
            // month, merge their own entries into it, and the second write would drop what the
            // first had stored.
            conn.lock_key("app_settings", key);
            const Json stored = store::get_app_setting(conn, key, Json::object());
            domain::samples::AttendanceMerge merge = domain::samples::merge_sample_room_attendance(stored, year, month, changes);
            // Throwing here leaves the transaction before anything is written, so one conflicting
            // entry also holds back the others of the same request.
            if (!merge.conflicts.empty())
                throw HttpError(409, "Changed meanwhile by another user: " + join(merge.conflicts, ", ") +
                                         ". Nothing was saved; open the month again to see the stored values.");
            // Measures the merged month and not the request: small saves add up, and only the
            // total shows whether the stored record grows past the limit.
            require_record_size(merge.month);
            // A request without changes writes nothing and just gets the month back.
            if (!changes.empty()) store::set_app_setting(conn, key, merge.month);
            // The month is moved into the reply only now, after the size check and the write have
            // used it.
            return Json{{"value", std::move(merge.month)}};
        });
    });
}
}  // namespace

// Also registers the routes of the other record kinds at its end, so registering those separately
// as well would add the same paths twice.
void register_record_routes(ApiRouter& router, const ServerOptions& options) {
    const auto db = options.db_path;

    router.get("/api/samples/records", "/api/samples/records", Guard::SessionWithStatement, [db](ApiRequest& request) {
        require_action(request, db, "module.samples");
        return page_reply(store::list_sample_records_page(db, page_cursor_text(request), LIST_PAGE_BYTES, LIST_PAGE_ROWS));
    });
    router.post("/api/samples/records", "/api/samples/records", Guard::SessionWithStatement, [db](ApiRequest& request) {
        const Json& items = required_list(request.body, "items");
        // Covers the writing only. Removing records needs action.samples.delete on top, which
        // removal_right passes into the save as a check for the store to call.
        require_action(request, db, SAMPLE_WRITES);
        // The stored list answers in pages like the list route.
        return page_reply(store::save_sample_records_first_page(
            db, items, removal_right(request, db, "action.samples.delete"), LIST_PAGE_BYTES, LIST_PAGE_ROWS));
    });
    router.post("/api/samples/record", "/api/samples/record", Guard::SessionWithStatement, [db](ApiRequest& request) {
        require_action(request, db, SAMPLE_WRITES);
        return saved_item(store::save_sample_record(db, body_object(request.body, "item")), "Record id is required.");
    });
    // One sample from the editor: a create by the right of its mode, an edit by cells with their bases.
    router.post("/api/samples/record/create", "/api/samples/record/create", Guard::SessionWithStatement, [db](ApiRequest& request) {
        // The mode decides which right is asked for, so an unknown one is refused before the check
        // rather than treated as new. Only a missing mode defaults to new.
        const std::string mode = trim(json_text(request.body.value("mode", Json("new"))));
        if (mode != "new" && mode != "copy") throw HttpError(400, "mode must be new or copy.");
        require_action(request, db, mode == "copy" ? "action.samples.copy" : "action.samples.new");
        const Json& item = body_object(request.body, "item");
        // Needed because body_object lets a missing item through as an empty object.
        if (trim(json_text(item.value("record_id", Json()))).empty()) throw HttpError(400, "Record id is required.");
        // Comparing with Json(true) accepts the boolean alone: "true" as a text or the number 1
        // counts as false and raises no type error.
        const bool proposed = request.body.value("number_proposed", Json(false)) == Json(true);
        return Json{{"item", store::create_sample_record(db, sample_write_rules(), item, proposed, sample_actor(request))}};
    });
    router.post("/api/samples/record/edits", "/api/samples/record/edits", Guard::SessionWithStatement, [db](ApiRequest& request) {
        require_action(request, db, "action.samples.edit");
        const std::string id = trim(json_text(request.body.value("record_id", Json())));
        if (id.empty()) throw HttpError(400, "Record id is required.");
        RecordEdits edits;
        try {
            // Only cells are read; the empty first argument means that a "changes" object in the
            // body is ignored, unlike in the inspection edits.
            edits = record_cell_edits_from_json(Json::object(), Json{{"cells", body_list(request.body, "cells")}});
        } catch (const std::invalid_argument& error) {
            throw HttpError(400, error.what());
        }
        // Kept apart from the parsing above so that bad input answers 400 and a sample that is
        // gone answers 404.
        try {
            return Json{{"item", store::edit_sample_record(db, sample_write_rules(), id, edits, sample_actor(request))}};
        } catch (const store::SampleRecordMissing& error) {
            throw HttpError(404, error.what());
        }
    });
    // Many samples in one transaction, each with the update time the list showed: one changed since is kept.
    router.post("/api/samples/records/delete", "/api/samples/records/delete", Guard::SessionWithStatement, [db](ApiRequest& request) {
        require_action(request, db, "action.samples.delete");
        // A missing list means no targets, so it deletes nothing and needs no refusal.
        const Json& items = body_list(request.body, "items");
        if (items.size() > MAX_BATCH_RECORDS)
            throw HttpError(413, "A delete may hold at most " + std::to_string(MAX_BATCH_RECORDS) + " records.");
        std::vector<std::pair<std::string, std::string>> targets;
        for (const auto& item : items) {
            if (!item.is_object()) throw HttpError(400, "Each item must be an object.");
            // The order is id first, then update time. Both are strings, so swapping them would
            // still compile.
            targets.emplace_back(trim(json_text(item.value("record_id", Json()))),
                                 trim(json_text(item.value("updated_at", Json()))));
        }
        store::SampleDeletion deletion = store::delete_sample_records(db, targets, sample_actor(request));
        // Samples kept because they changed go back whole, with id and request number lifted out,
        // so a client can name them and refresh its rows without another request.
        Json changed = Json::array();
        for (const auto& record : deletion.changed)
            changed.push_back({{"record_id", record_trimmed(record, "record_id")},
                               {"request_number", record_trimmed(record, "request_number")},
                               {"item", record}});
        return Json{{"deleted", deletion.deleted}, {"changed", std::move(changed)}};
    });
    router.post("/api/samples/record/delete", "/api/samples/record/delete", Guard::SessionWithStatement, [db](ApiRequest& request) {
        require_action(request, db, "action.samples.delete");
        std::string id = trim(json_text(request.body.value("record_id", Json())));
        if (id.empty()) throw HttpError(400, "Record id is required.");
        // Takes no update time, so unlike the batch delete it does not compare with what the
        // client saw. The count comes straight from the store, and ok is true whatever it is.
        return Json{{"ok", true}, {"deleted_count", store::delete_sample_record(db, id)}};
    });

    // ---- the sample report's import and the sample room's attendance
    register_sample_report_routes(router, options);
    // The sample cover page's logo address of a buyer: stored only while that
    // buyer has none, in one transaction, so that two clients uploading the
    // fallback logo at once keep one address and no build overwrites the
    // template address another user saved meanwhile.
    router.post("/api/samples/cover-assets/logo-claim", "/api/samples/cover-assets/logo-claim",
                Guard::SessionWithStatement, [db](ApiRequest& request) {
                    // The import right is not among these, although it is one of SAMPLE_WRITES.
                    require_action(request, db, {"action.samples.new", "action.samples.edit", "action.samples.copy"});
                    const std::string buyer = trim(json_text(request.body.value("buyer", Json())));
                    const std::string url = json_text(request.body.value("logo_url", Json()));
                    try {
                        // A trial run on an empty object whose result is dropped: it lets the
                        // claim's own checks reject a bad buyer or address with a 400 before a
                        // transaction is opened.
                        domain::samples::claim_sample_cover_logo(Json::object(), buyer, url);
                    } catch (const AppError& error) {
                        throw HttpError(400, error.what());
                    }
                    const char* key = domain::samples::SAMPLE_COVER_ASSETS_SETTING;
                    Record stored = store::with_transaction(db, store::Access::WriteRecords, [&](store::Connection& conn) {
                        // Taken before the setting is read, so that the test for an existing
                        // address and the write act on the same state. The key is one constant for
                        // all buyers, so claims for different buyers also wait for each other.
                        store::lock_keys(conn, "app_settings", {key});
                        auto claim = domain::samples::claim_sample_cover_logo(
                            store::get_app_setting(conn, key, Json::object()), buyer, url);
                        // If the claim changed nothing, the setting is not written and the stored
                        // assets are returned as they are. A client must therefore use the address
                        // in the reply, which may differ from the one it sent.
                        if (claim.changed) store::set_app_setting(conn, key, claim.assets);
                        return claim.assets;
                    });
                    return Json{{"value", stored}};
                });

    register_bom_routes(router, options);
    register_bom_item_list_routes(router, options);

    register_hr_routes(router, options);
    register_qa_routes(router, options);
    register_production_routes(router, options);
    register_material_routes(router, options);
}

}  // namespace moravel::server
