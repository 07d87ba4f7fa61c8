/*
 * Stores quality inspections, their report numbers and the defect code library, and writes an
 * audit row beside each inspection change. An inspection is split over two JSON columns, the
 * booking and its report, so that lists can leave the report unread; a few fields are repeated as
 * plain columns, and a link table ties it to its production orders. A writer takes key locks
 * first, then reads the stored row, asks the rules object whether the change is allowed, and
 * writes row and audit in one transaction. Report numbers live in a table of their own that
 * deletes leave alone. The last part moves inspections and defect codes out of two older settings.
 */
#include "store/qa_inspections.h"

#include "core/change_summary.h"
#include "core/debug_log.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "store/app_settings.h"
#include "store/entity_history.h"

#include <algorithm>
#include <map>

namespace moravel::store {

namespace {

// Thirteen values for fourteen columns: a null creation time falls back to the database clock, and
// updated_at takes that clock in any case. The values are bound by position, so insert_inspection
// has to list them in this order.
constexpr const char* INSERT_INSPECTION =
    "INSERT INTO qa_inspections (inspection_id, report_number, inspection_type, status, result, booking_date, "
    "inspection_date, factory_code, buyer, style_group, record_json, report_json, created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, COALESCE(?, CURRENT_TIMESTAMP), CURRENT_TIMESTAMP)";
// Leaves report_number and created_at as the insert wrote them, so a changed number inside the
// record would reach record_json but not its column. The id is bound last, after the ten values.
constexpr const char* UPDATE_INSPECTION =
    "UPDATE qa_inspections SET inspection_type = ?, status = ?, result = ?, booking_date = ?, inspection_date = ?, "
    "factory_code = ?, buyer = ?, style_group = ?, record_json = ?, report_json = ?, updated_at = CURRENT_TIMESTAMP "
    "WHERE inspection_id = ?";
// Has no condition of its own; callers append theirs. The report column comes along even when
// read_inspection is told to ignore it.
constexpr const char* SELECT_INSPECTION = "SELECT inspection_id, record_json, report_json FROM qa_inspections";

// The keys a booking edit may change, at the top and in a line.
constexpr std::string_view BOOKING_FIELDS[] = {
    "inspection_type", "status",      "booking_date", "inspection_date", "factory_code", "factory_name", "buyer",
    "style_group",     "inspection_level", "aql_value", "result",       "season",          "image_path", "image_style"};
// The third step of a line's cell path is looked up here. production_record_id is not in the list,
// so a cell edit cannot point a line at another production order; that takes an entry edit, which
// adds or removes the line.
constexpr std::string_view LINE_FIELDS[] = {"production_order", "po_number",      "style",          "color",
                                            "season",           "image_path",     "order_qty",      "inspection_qty",
                                            "sewing_qty",       "packing_qty",    "sewing_percent", "packing_percent"};

// Lets an inspection without a report number store NULL in that column instead of an empty text.
Json text_or_null(const std::string& text) { return text.empty() ? Json() : Json(text); }

// An absent key is read like a null value. The record has to be a map, because value() throws on
// any other kind of JSON.
std::string field(const Json& record, const char* key) { return trim(json_text(record.value(key, Json()))); }

// The record's fields apart from its report, copied without the report (which may hold many defects).
Record without_report(const Record& record) { return record_without(record, "inspection_report"); }

// The record's report when it has one, else null.
const Json& report_of(const Record& record) {
    // Static, so that the reference returned for a record without a report stays valid after the
    // call. Otherwise the reference points into the caller's record, which must outlive it.
    static const Json none;
    if (!record.is_object()) return none;
    auto it = record.find("inspection_report");
    return it != record.end() && it->is_object() ? *it : none;
}

// The record apart from its report.
std::pair<Record, Json> split_report(const Record& record) { return {without_report(record), report_of(record)}; }

// The id column overrides whatever id the JSON text holds. A NULL or empty report column leaves
// the key inspection_report out altogether, so callers test for the key and not for an empty map.
Record read_inspection(const CompatRow& row, bool with_report) {
    const Json& text = row["record_json"];
    Record doc = parse_record_json(text.is_string() ? std::string_view(text.get_ref<const std::string&>()) : "");
    doc["inspection_id"] = column_text(row, "inspection_id");
    if (with_report) {
        const Json& report = row["report_json"];
        if (report.is_string() && !report.get_ref<const std::string&>().empty())
            doc["inspection_report"] = parse_record_json(report.get_ref<const std::string&>());
    }
    return doc;
}

// Takes no lock itself. Edit, start, report save and delete lock the id before they call it, so
// that the row they judge is still the row they overwrite.
std::optional<Record> stored_inspection(Connection& conn, const std::string& id, bool with_report = true) {
    auto row = conn.execute(std::string(SELECT_INSPECTION) + " WHERE inspection_id = ?", {id}).fetchone();
    if (!row) return std::nullopt;
    return read_inspection(*row, with_report);
}

// Serves twice in an edit or a start: first to fetch the record under the lock, then to read it
// back after the write, so that the caller receives it as stored, report included.
Record required_inspection(Connection& conn, const std::string& id) {
    auto stored = stored_inspection(conn, id);
    if (!stored) throw QaInspectionMissing("This inspection does not exist any more.");
    return *stored;
}

// Replaces the whole set of links of one inspection. `fresh` skips the delete and therefore needs
// an id that has no link rows yet. The record must already hold inspection_id as text, since the
// lookup in a const record does not add an absent key.
void write_orders(Connection& conn, const QaRecordRules& rules, const Record& record, bool fresh = false) {
    const std::string id = record["inspection_id"].get<std::string>();
    if (!fresh) conn.execute("DELETE FROM qa_inspection_orders WHERE inspection_id = ?", {id});
    std::string sql;
    Params params;
    // Builds one statement for all links: three production orders give "VALUES (?, ?), (?, ?), (?,
    // ?)" with six parameters. With no production orders the text stays empty and no INSERT runs,
    // as VALUES needs at least one row.
    for (const auto& production_id : rules.production_ids(record)) {
        sql += sql.empty() ? "INSERT INTO qa_inspection_orders (inspection_id, production_record_id) VALUES (?, ?)" : ", (?, ?)";
        params.push_back(id);
        params.push_back(production_id);
    }
    if (!sql.empty()) conn.execute(sql, params);
}

// Locks the keys in order; one key goes out with the statement after it.
void lock_before_next(Connection& conn, std::string_view table, const std::set<std::string>& keys) {
    // The set is sorted, so two transactions that want the same keys ask for them in the same
    // order and do not block each other crosswise. An empty set, or a single empty key, takes the
    // lock_keys branch. A statement on this connection has to follow the call, or the single lock
    // is not sent.
    if (keys.size() == 1 && !keys.begin()->empty()) conn.lock_key_with_next(table, *keys.begin());
    else lock_keys(conn, table, std::vector<std::string>(keys.begin(), keys.end()));
}

// `last`: the transaction's last statement, which commits it (on PostgreSQL in the same round trip).
void insert_inspection(Connection& conn, const QaRecordRules& rules, const Record& record, bool last = false) {
    auto [doc, report] = split_report(record);
    // The links go in before the inspection so that the inspection's own INSERT can be the final
    // statement and carry the commit when `last` is set.
    write_orders(conn, rules, record, true);
    Params params = {doc["inspection_id"], text_or_null(field(doc, "report_number")), field(doc, "inspection_type"),
                     field(doc, "status"), field(doc, "result"), field(doc, "booking_date"), field(doc, "inspection_date"),
                     field(doc, "factory_code"), field(doc, "buyer"), field(doc, "style_group"), dump_json(doc),
                     report.is_object() ? Json(dump_json(report)) : Json(),
                     creation_time_param(conn, field(doc, "created_at"))};
    // After this call with `last` the transaction is over: audit rows and the report number must
    // have been written before it.
    if (last) conn.execute_and_commit(INSERT_INSPECTION, params);
    else conn.execute(INSERT_INSPECTION, params);
}

// `lines_changed` is about the set of production orders, not the content of the lines: the link
// table holds ids alone, so a new quantity in a line needs just record_json. The record passed in
// must carry its report, because a record without one sets report_json to NULL and so clears the
// stored report.
void update_inspection(Connection& conn, const QaRecordRules& rules, const Record& record, bool lines_changed) {
    const Record doc = without_report(record);
    const Json& report = report_of(record);
    conn.execute(UPDATE_INSPECTION, {field(doc, "inspection_type"), field(doc, "status"), field(doc, "result"),
                                     field(doc, "booking_date"), field(doc, "inspection_date"), field(doc, "factory_code"),
                                     field(doc, "buyer"), field(doc, "style_group"), dump_json(doc),
                                     report.is_object() ? Json(dump_json(report)) : Json(), doc["inspection_id"]});
    if (lines_changed) write_orders(conn, rules, record);
}

// The stored records that book any of the production orders, other than `except`.
std::vector<Record> related_inspections(Connection& conn, const std::set<std::string>& production_ids,
                                        const std::string& except) {
    // Returns early for an empty set, since there would be no marks to put into the IN list. The
    // rows come without their reports and in order of creation, with the id settling equal times.
    std::vector<Record> rows;
    if (production_ids.empty()) return rows;
    std::string marks;
    Params params;
    for (const auto& id : production_ids) {
        marks += marks.empty() ? "?" : ", ?";
        params.push_back(id);
    }
    // Bound last because its mark stands after the IN list. Without this exclusion an edited
    // inspection would be checked against its own stored copy.
    params.push_back(except);
    std::string sql = std::string(SELECT_INSPECTION) +
                      " WHERE inspection_id IN (SELECT inspection_id FROM qa_inspection_orders WHERE "
                      "production_record_id IN (" + marks + ")) AND inspection_id <> ? ORDER BY created_at, inspection_id";
    for (const auto& row : conn.execute(sql, params).fetchall()) rows.push_back(read_inspection(row, false));
    return rows;
}

// Asks the table of given numbers and not the inspections, so the number of a deleted inspection
// still counts as taken.
bool number_taken(Connection& conn, const std::string& number) {
    return conn.execute("SELECT report_number FROM qa_report_numbers WHERE report_number = ?", {number})
        .fetchone()
        .has_value();
}

// The next free number of the base, from the numbers given for it (read by
// its index; the numbers moved in from the older setting carry their base too).
std::string allocate_number(Connection& conn, const QaRecordRules& rules, const std::string& base) {
    // Picks a number but reserves nothing: take_number has to follow in the same transaction, and
    // create_qa_inspection holds the lock on the base across both steps. Otherwise two bookings
    // could read the same used numbers and arrive at the same next one.
    std::set<std::string> used;
    for (const auto& row :
         conn.execute("SELECT report_number FROM qa_report_numbers WHERE number_base = ?", {base}).fetchall())
        used.insert(column_text(row, "report_number"));
    return rules.next_report_number(base, used);
}

// The base of a number given before: without its "-02" suffix when it has one after the date.
std::string base_of_number(const std::string& number) {
    // "AB-12345678-02" splits into suffix "02" and head "AB-12345678"; the head ends in eight
    // digits, so the head is the base. "AB-12345678" has the suffix "12345678", but its head "AB"
    // holds no date, so it comes back whole. So does "AB-12345678-2", whose suffix is a single
    // digit, and "12345678-02", whose head has no dash before the digits.
    std::size_t dash = number.rfind('-');
    if (dash == std::string::npos || dash == 0) return number;
    std::string suffix = number.substr(dash + 1);
    if (suffix.size() < 2 || suffix.find_first_not_of("0123456789") != std::string::npos) return number;
    std::string head = number.substr(0, dash);
    std::size_t date_dash = head.rfind('-');
    std::string date = date_dash == std::string::npos ? std::string() : head.substr(date_dash + 1);
    if (date.size() != 8 || date.find_first_not_of("0123456789") != std::string::npos) return number;
    return head;
}

// The base is stored with the number so that allocate_number can find every number given for it by
// one equality test. The deletes in this code leave these rows standing, which keeps a number from
// being given twice.
void take_number(Connection& conn, const std::string& number, const std::string& base, const std::string& inspection_id) {
    conn.execute("INSERT INTO qa_report_numbers (report_number, number_base, inspection_id) VALUES (?, ?, ?)",
                 {number, base, inspection_id});
}

Record audit_row(const Record& record, const char* action, std::string summary, std::vector<std::string> details,
                 const QaActor& actor) {
    // The details are taken by value and moved into the list, because a delete passes the entire
    // record as one line. A blank report number falls back to the inspection id as label, and a
    // blank display name to the e-mail.
    Json lines = Json::array();
    for (auto& line : details) lines.push_back(std::move(line));
    std::string number = field(record, "report_number");
    return Record{{"history_id", new_hex_id()},
                  {"scope", "qa"},
                  {"entity_key", field(record, "inspection_id")},
                  {"entity_label", number.empty() ? field(record, "inspection_id") : number},
                  {"action", action},
                  {"user_email", actor.email},
                  {"user_display_name", actor.display_name.empty() ? actor.email : actor.display_name},
                  {"changed_at", now_local_text()},
                  {"summary", std::move(summary)},
                  {"details", std::move(lines)}};
}

// Each changed field "key: from -> to"; lines by their production order.
std::vector<std::string> changed_lines(const Record& before, const Record& after) {
    // The top fields alone: the lines and the report are told apart below.
    auto top = [](const Record& record) {
        // updated_at is left out because a new stamp alone is no change worth telling:
        // edit_qa_inspection_booking takes an empty result as nothing to save. The keys come from
        // an existing map and so are unique, which lets emplace_back append them without a search.
        Record copy = Record::object();
        if (!record.is_object()) return copy;
        auto& kept = copy.get_ref<Record::object_t&>();
        for (const auto& [key, value] : record.get_ref<const Record::object_t&>())
            if (key != "production_orders" && key != "inspection_report" && key != "updated_at") kept.emplace_back(key, value);
        return copy;
    };
    std::vector<std::string> lines = describe_changed_fields(top(before), top(after)).lines;
    // Lines are matched by production_record_id, so their order in the list is not compared. If
    // two lines share an id, the later one stands for both; lines without an id share the empty
    // key.
    auto by_order = [](const Record& record) {
        std::map<std::string, Json> lines_of;
        for (const auto& line : record.value("production_orders", Json::array()))
            if (line.is_object()) lines_of[field(line, "production_record_id")] = line;
        return lines_of;
    };
    auto old_lines = by_order(before), new_lines = by_order(after);
    // A line found on both sides is compared field by field, giving texts such as
    // "production_orders[P7].order_qty: 100 -> 120". A line found just in the new record is told
    // as added, without its fields.
    for (const auto& [id, line] : new_lines) {
        auto old = old_lines.find(id);
        if (old == old_lines.end()) {
            lines.push_back("production_orders[" + id + "]: added");
            continue;
        }
        for (const auto& text : describe_changed_fields(old->second, line).lines)
            lines.push_back("production_orders[" + id + "]." + text);
    }
    for (const auto& [id, line] : old_lines)
        if (!new_lines.count(id)) lines.push_back("production_orders[" + id + "]: removed");
    // By reference: a report of many defects is costly to copy.
    static const Json none;
    // The return type is spelled out because a lambda would otherwise return a copy. Unlike
    // report_of it also hands back a report that is no map, so a change from such a value is still
    // noticed.
    auto report_in = [](const Record& record) -> const Json& {
        auto it = record.find("inspection_report");
        return it != record.end() ? *it : none;
    };
    const Json& old_report = report_in(before);
    const Json& new_report = report_in(after);
    if (old_report != new_report) {
        // Each report field that changed by its name; the lists by their counts.
        std::set<std::string> keys;
        // Collects the keys of both reports, so that a field that was removed is told as well as
        // one that was added. The set puts them in alphabetical order and names each key once.
        for (const Json* report : {&old_report, &new_report})
            if (report->is_object())
                for (auto it = report->begin(); it != report->end(); ++it) keys.insert(it.key());
        bool named = false;
        for (const auto& key : keys) {
            if (key == "updated_at") continue;
            auto value_in = [&key](const Json& report) -> const Json& {
                if (!report.is_object()) return none;
                auto it = report.find(key);
                return it != report.end() ? *it : none;
            };
            const Json& was = value_in(old_report);
            const Json& now = value_in(new_report);
            if (was == now) continue;
            named = true;
            // A list counts as zero when the other side is no list: a first defect reads "0 -> 1
            // entries". An entry edited in place leaves the count alone, so it reads "3 -> 3
            // entries" and still shows that the list changed.
            if (was.is_array() || now.is_array())
                lines.push_back("inspection_report." + key + ": " + std::to_string(was.is_array() ? was.size() : 0) +
                                " -> " + std::to_string(now.is_array() ? now.size() : 0) + " entries");
            else if (was.is_object() || now.is_object())
                lines.push_back("inspection_report." + key + ": changed");
            else
                lines.push_back("inspection_report." + key + ": " + json_text(was) + " -> " + json_text(now));
        }
        // Reached when the reports differ but no field could be named, for example when only
        // updated_at moved or when an empty map replaced an absent report. The save then still
        // leaves a line.
        if (!named) lines.push_back("inspection_report: saved");
    }
    return lines;
}

void append_audit(Connection& conn, const Record& row) { append_entity_history_rows(conn, std::vector<Record>{row}); }

// A cell or entry of a booking edit names a booking field or a line's field.
void require_booking_paths(const RecordEdits& edits) {
    // Runs before the transaction opens, so a wrong path is refused without taking a lock. The
    // string test comes first because get_ref throws on a step of another type.
    auto known = [](const Json& step, const auto& names) {
        return step.is_string() &&
               std::find(std::begin(names), std::end(names), step.get_ref<const std::string&>()) != std::end(names);
    };
    if (!edits.changes.empty()) throw AppError("Booking changes travel as fields with the values they started from.");
    for (const auto& cell : edits.cells) {
        // A cell names either a booking field, as in ["buyer"], or one field of one line, as in
        // ["production_orders", id, "color"]. The middle step is not checked here; it is resolved
        // when the edits are applied to the stored record.
        const Json& path = cell.path;
        bool top = path.size() == 1 && known(path[0], BOOKING_FIELDS);
        bool line = path.size() == 3 && path[0] == "production_orders" && known(path[2], LINE_FIELDS);
        if (!top && !line) throw AppError("This field is not part of the booking: " + record_edit_path_text(path) + ".");
    }
    // An entry path is either the list itself or the list and one step into it. Anything deeper is
    // a field of a line and has to come as a cell.
    for (const auto& entry : edits.entries)
        if (!entry.path.is_array() || entry.path.empty() || entry.path[0] != "production_orders" || entry.path.size() > 2)
            throw AppError("Only the booking's production orders change as entries.");
}

std::string iso_now() { return now_local_iso(); }

}  // namespace

// ---------------------------------------------------------------- reads

RecordPage list_qa_inspections_page(const std::filesystem::path& db_path, const Json& after, std::size_t byte_cap,
                                    std::size_t max_rows) {
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        // The report column is not selected at all, which keeps the page small however many
        // defects the reports hold. The byte cap is measured on record_json alone, the document
        // that makes up nearly all that a row returns.
        RowPageQuery query;
        query.table = "qa_inspections";
        query.columns = "inspection_id, record_json";
        query.key = "inspection_id";
        query.sized_columns = {"record_json"};
        RowPage rows = read_row_page(conn, query, after, byte_cap, max_rows);
        RecordPage page;
        page.items.reserve(rows.rows.size());
        for (const auto& row : rows.rows) page.items.push_back(read_inspection(row, false));
        page.next_after = std::move(rows.next_after);
        return page;
    });
}

// Gives the same kind of page as JSON text, appended to whatever `out` already holds, and returns
// the key to continue after, or null at the end. Nothing is parsed as long as a stored text looks
// like a map.
Json append_qa_inspections_page_text(const std::filesystem::path& db_path, const Json& after, std::size_t byte_cap,
                                     std::size_t max_rows, std::string& out) {
    // A limit of zero would return no row and a null key, which a reader takes for the end of the
    // list.
    max_rows = std::max<std::size_t>(max_rows, 1);
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        Params params;
        std::string sql = "SELECT inspection_id, record_json FROM qa_inspections";
        if (!after.is_null()) {
            sql += " WHERE inspection_id > ?";
            params.push_back(Json(json_text(after)));
        }
        sql += " ORDER BY inspection_id LIMIT ?";
        params.push_back(static_cast<std::int64_t>(max_rows));
        std::size_t bytes = 0, taken = 0;
        bool cut = false;
        std::string last;
        out += '[';
        // The stored records are written as they are: only the store writes them, whole.
        conn.each_row_text(sql, params, [&](const RowTexts& row) {
            // The callback cannot stop the visit, so the rows after the cut are passed over.
            // Without the flag a later, smaller row could still fit and leave a hole that the next
            // page would not fill. With a cap of 100 and texts of 80, 30 and 10 bytes, the second
            // makes 110 and cuts; the third would make 90 and must be skipped too.
            if (cut) return;
            std::string_view text = row[1] ? *row[1] : std::string_view();
            // The first row is taken whatever its size. Otherwise a single document larger than
            // the cap would stop the paging for good.
            if (taken > 0 && bytes + text.size() > byte_cap) {
                cut = true;
                return;
            }
            bytes += text.size();
            if (taken++) out += ',';
            // Tests just the outer braces, which costs nothing per row. A text that fails the test
            // is parsed and written again, so that one odd row does not break the surrounding
            // list.
            if (text.size() >= 2 && text.front() == '{' && text.back() == '}') out += text;
            else out += dump_json(parse_record_json(text));
            last = row[0] ? std::string(*row[0]) : std::string();
        });
        out += ']';
        if (taken == 0) return Json();
        // After a cut more rows are known to exist. Without one the page may have ended at the row
        // limit or at the end of the table, so one look past the last id decides; a last page that
        // is exactly full then returns null instead of leading to an empty page.
        if (cut || conn.execute("SELECT 1 FROM qa_inspections WHERE inspection_id > ? LIMIT 1", {last}).fetchone())
            return Json(last);
        return Json();
    });
}

std::vector<Record> list_qa_inspections(const std::filesystem::path& db_path) {
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        std::vector<Record> rows;
        for (const auto& row : conn.execute("SELECT inspection_id, record_json FROM qa_inspections ORDER BY inspection_id")
                                   .fetchall())
            rows.push_back(read_inspection(row, false));
        return rows;
    });
}

// Unlike the lists, this returns the report with the record. The id is trimmed first, so blanks
// around it do not hide the inspection.
std::optional<Record> find_qa_inspection(const std::filesystem::path& db_path, const std::string& inspection_id) {
    std::string id = trim(inspection_id);
    return with_transaction(db_path, Access::Read, [&](Connection& conn) { return stored_inspection(conn, id); });
}

// ---------------------------------------------------------------- writes

Record create_qa_inspection(const std::filesystem::path& db_path, const QaRecordRules& rules, const Json& row,
                            const QaActor& actor) {
    // The booking is built and checked before the transaction starts, so an invalid one is refused
    // without any lock or read.
    Record record = rules.new_booking(row, actor, iso_now());
    rules.check_booking(record);
    const std::string id = record["inspection_id"].get<std::string>();
    return with_history_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        // Locks in one order everywhere: the inspection, its production orders, the number's base.
        conn.lock_key_with_next("qa_inspections", id);
        // A repeated create with an id that is stored already answers with the stored record: no
        // second number is used up, no second audit row is written, and the values sent this time
        // are not compared.
        if (auto stored = stored_inspection(conn, id)) return *stored;
        std::set<std::string> production_ids = rules.production_ids(record);
        lock_before_next(conn, "qa_inspection_orders.production_record_id", production_ids);
        // The rule sees the other inspections of the same production orders. Their ids were locked
        // just above, so a concurrent booking of one of these orders cannot slip in between this
        // check and the insert.
        std::string refusal = rules.type_refusal(record, related_inspections(conn, production_ids, id));
        if (!refusal.empty()) throw QaInspectionRefused(refusal);
        const std::string base = rules.report_base(record);
        conn.lock_key_with_next("qa_report_numbers", base);
        record["report_number"] = allocate_number(conn, rules, base);
        take_number(conn, record["report_number"].get<std::string>(), base, id);
        // The audit row has to come before the insert, because the insert also commits. The record
        // is compared with an empty map, so the history lists each field of the new booking.
        append_audit(conn, audit_row(record, "create", "Booked inspection " + record["report_number"].get<std::string>(),
                                     changed_lines(Record::object(), record), actor));
        insert_inspection(conn, rules, record, true);
        return record;
    });
}

Record edit_qa_inspection_booking(const std::filesystem::path& db_path, const QaRecordRules& rules,
                                  const std::string& inspection_id, const RecordEdits& edits, const QaActor& actor) {
    require_booking_paths(edits);
    const std::string id = trim(inspection_id);
    return with_history_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        // Locked before reading, so that the values the edits are compared with cannot change
        // before the write.
        conn.lock_key("qa_inspections", id);
        Record stored = required_inspection(conn, id);
        if (!rules.booking_editable(stored)) throw QaInspectionRefused(QA_BOOKING_LOCKED);
        // The edits are applied to the booking without its report. A conflict still carries the
        // full stored record, so the editor can show the present state.
        auto [bare, report] = split_report(stored);
        AppliedRecordEdits applied = apply_record_cell_edits(bare, edits);
        if (!applied.conflicts.empty()) throw RecordEditConflict(applied.conflicts, stored);
        Record record = rules.edited_booking(stored, applied.record, iso_now());
        rules.check_booking(record);
        std::set<std::string> before_ids = rules.production_ids(stored), after_ids = rules.production_ids(record);
        // Compares the ids and not the lines. A changed quantity leaves this false, which skips
        // the production order locks and the rewrite of the links.
        bool lines_changed = before_ids != after_ids;
        // The refusal depends on the inspection type and on the orders booked, so it is asked
        // again when either has changed.
        if (lines_changed || field(stored, "inspection_type") != field(record, "inspection_type")) {
            // Locks the orders that leave as well as those that join: going from A and B to B and
            // C locks A, B and C in that order. The refusal itself is then asked for the new set
            // alone.
            std::set<std::string> all = before_ids;
            all.insert(after_ids.begin(), after_ids.end());
            lock_keys(conn, "qa_inspection_orders.production_record_id", std::vector<std::string>(all.begin(), all.end()));
            std::string refusal = rules.type_refusal(record, related_inspections(conn, after_ids, id));
            if (!refusal.empty()) throw QaInspectionRefused(refusal);
        }
        std::vector<std::string> details = changed_lines(stored, record);
        // With nothing to tell, nothing is written: the stored record goes back with its old
        // updated_at, and the history gains no empty row.
        if (details.empty()) return stored;
        update_inspection(conn, rules, record, lines_changed);
        append_audit(conn, audit_row(record, "update", "Edited booking " + field(record, "report_number"),
                                     std::move(details), actor));
        return required_inspection(conn, id);
    });
}

namespace {

// The record with only these parts of its report and its plain values; with `like`, the
// parts that `like`'s report holds too, so that two views compare part for part.
Record report_part_view(const Record& record, const std::set<std::string>& named, const Record* like) {
    Record view = without_report(record);
    auto it = record.find("inspection_report");
    if (it == record.end()) return view;
    // A report that is no map has no parts to choose from, so it goes into the view whole.
    if (!it->is_object()) {
        view["inspection_report"] = *it;
        return view;
    }
    const Json* other = nullptr;
    // Covers a part that changed its kind: a plain value in the `like` view that is a list now
    // would otherwise drop out of this view and read as removed. Pass null for the first of the
    // two views.
    if (like)
        if (auto found = like->find("inspection_report"); found != like->end() && found->is_object()) other = &*found;
    Json part = Json::object();
    for (auto field_at = it->begin(); field_at != it->end(); ++field_at) {
        // Null counts as plain here. Lists and maps are the costly parts, and they are copied only
        // when named or held by the other view.
        const bool plain = !field_at->is_array() && !field_at->is_object();
        if (plain || named.count(field_at.key()) || (other && other->contains(field_at.key())))
            part[field_at.key()] = *field_at;
    }
    view["inspection_report"] = std::move(part);
    return view;
}

// Only an inspection in progress takes report changes; the refusal names the stored status.
void require_report_in_progress(const Record& stored) {
    // The status is compared letter for letter after trimming. Call it on the record read under
    // the lock; on an earlier copy a completion by someone else could go unnoticed.
    const std::string status = field(stored, "status");
    if (status == "Completed") throw QaInspectionRefused(QA_INSPECTION_COMPLETED);
    if (status != "In Progress")
        throw QaInspectionRefused("The inspection is " + (status.empty() ? std::string("(blank)") : status) +
                                  ": start it before saving its report.");
}

}  // namespace

Record start_qa_inspection(const std::filesystem::path& db_path, const QaRecordRules& rules,
                           const std::string& inspection_id, const QaActor& actor) {
    const std::string id = trim(inspection_id);
    return with_history_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        conn.lock_key("qa_inspections", id);
        Record stored = required_inspection(conn, id);
        const std::string status = field(stored, "status");
        // Started by someone else meanwhile: the start stands as it was.
        if (status == "In Progress") return stored;
        // These two get a wording of their own. Any other status must be one in which the booking
        // may still be edited, or the start is refused below.
        if (status == "Cancelled" || status == "Completed")
            throw QaInspectionRefused("Inspection cannot be started from status " + status + ".");
        if (!rules.booking_editable(stored))
            throw QaInspectionRefused("Inspection status " + (status.empty() ? std::string("(blank)") : status) +
                                      " is not valid for Start inspection.");
        // Works on a copy, because the untouched record is needed afterwards as the before side of
        // the history.
        Record record = stored;
        record["status"] = "In Progress";
        record["inspection_started_at"] = iso_now();
        record["inspection_started_by"] = actor.display_name.empty() ? actor.email : actor.display_name;
        // A start changes no production order, so the link rows stand as they are.
        update_inspection(conn, rules, record, false);
        append_audit(conn, audit_row(record, "update", "Started inspection " + field(record, "report_number"),
                                     changed_lines(stored, record), actor));
        return required_inspection(conn, id);
    });
}

// Replaces the whole report: a part that the sent report lacks is gone afterwards.
// save_qa_inspection_report_edits is the way to change single parts and keep the rest. Kind of
// report and result text are checked before the transaction opens.
Record save_qa_inspection_report(const std::filesystem::path& db_path, const QaRecordRules& rules,
                                 const std::string& inspection_id, const Json& report, const Json& result,
                                 const std::optional<Json>& report_base, bool complete, const QaActor& actor) {
    if (!report.is_object()) throw AppError("The inspection report is required.");
    std::string result_text = trim(json_text(result));
    if (result_text != "" && result_text != "Pass" && result_text != "Reject")
        throw AppError("The result must be Pass, Reject or empty.");
    const std::string id = trim(inspection_id);
    return with_history_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        conn.lock_key("qa_inspections", id);
        Record stored = required_inspection(conn, id);
        require_report_in_progress(stored);
        Json stored_report = stored.value("inspection_report", Json());
        // Three reports are compared: the one the editor started from, the stored one and the one
        // sent. Base A, stored B and sent C is a conflict. Base A with B both stored and sent goes
        // through, so repeating a save whose answer was lost is accepted. Without a base there is
        // no check at all.
        if (report_base && *report_base != stored_report && stored_report != report) {
            EditConflict conflict{Json::array({"inspection_report"}), "Inspection report", *report_base, stored_report,
                                  report};
            throw RecordEditConflict({conflict}, stored);
        }
        Record record = stored;
        record["inspection_report"] = report;
        record["result"] = result_text;
        // Once this is stored, require_report_in_progress refuses later report saves, so
        // completing is the last report change these functions accept.
        if (complete) record["status"] = "Completed";
        record["updated_at"] = iso_now();
        update_inspection(conn, rules, record, false);
        append_audit(conn, audit_row(record, "update",
                                     (complete ? "Completed inspection " : "Saved report of ") + field(record, "report_number"),
                                     changed_lines(stored, record), actor));
        return required_inspection(conn, id);
    });
}

Record save_qa_inspection_report_edits(const std::filesystem::path& db_path, const QaRecordRules& rules,
                                       const std::string& inspection_id, const RecordEdits& edits, bool complete,
                                       const QaActor& actor) {
    // Each cell has to reach at least one step into the report, as the code below reads path[1]
    // without testing for it. These checks need no stored data and so run ahead of the lock.
    for (const auto& cell : edits.cells)
        if (!cell.path.is_array() || cell.path.size() < 2 || cell.path[0] != "inspection_report")
            throw AppError("A report change names a field of the inspection report.");
    // Entries need the second step for the same reason. ReplaceSet is refused, so a list in the
    // report changes entry by entry and not as a whole.
    for (const auto& entry : edits.entries)
        if (!entry.path.is_array() || entry.path.size() < 2 || entry.path[0] != "inspection_report" ||
            entry.kind == EntryEdit::Kind::ReplaceSet)
            throw AppError("A report change names an entry of the inspection report.");
    if (!edits.changes.empty()) throw AppError("A report change names a field of the inspection report.");
    // The report's parts a save may change: those its edits name and the results worked out from them.
    std::set<std::string> named = {"check_items", "workmanship_result"};
    for (const auto& cell : edits.cells)
        if (cell.path[1].is_string()) named.insert(cell.path[1].get<std::string>());
    for (const auto& entry : edits.entries)
        if (entry.path[1].is_string()) named.insert(entry.path[1].get<std::string>());
    const std::string id = trim(inspection_id);
    return with_history_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        conn.lock_key("qa_inspections", id);
        Record record = required_inspection(conn, id);
        require_report_in_progress(record);
        // The history compares the parts named and the plain values; the rest (a report's many
        // defects, its photos) is left where it is, neither copied nor compared.
        const Record before = report_part_view(record, named, nullptr);
        // Has to be read before the next line, where the lookup adds a null report if there is
        // none.
        const bool had_report = record.contains("inspection_report");
        Json& report = record["inspection_report"];
        const bool report_was_object = report.is_object();
        // Keeps a stored value that is no map, so that a conflict can put it back and show the
        // record as it was.
        const Json replaced = report_was_object ? Json() : report;
        if (!report_was_object) report = Json::object();
        // The edits run on a small document that holds the named parts under the same path,
        // inspection_report. The large parts stay in the record, uncopied.
        Record scratch = Record::object();
        Json& scratch_report = scratch["inspection_report"] = Json::object();
        for (const auto& key : named)
            if (auto it = report.find(key); it != report.end()) scratch_report[key] = *it;
        // Maps that cells go into exist (the first check item of a report has somewhere to go).
        for (const auto& cell : edits.cells) {
            // For a cell at ["inspection_report", "check_items", "c1", "result"] this creates
            // check_items and c1 as empty maps when they are absent and leaves result itself to
            // the edit. The walk ends at a step that is no text or at a value that is no map, so
            // nothing stored is overwritten.
            Json* node = &scratch;
            for (std::size_t at = 0; at + 1 < cell.path.size() && cell.path[at].is_string(); ++at) {
                Json& next = (*node)[cell.path[at].get<std::string>()];
                if (next.is_null()) next = Json::object();
                if (!next.is_object()) break;
                node = &next;
            }
        }
        // Lists that entries go into exist, so that the first defect of a report has somewhere to go.
        for (const auto& entry : edits.entries) {
            const std::string list = json_text(entry.path[1]);
            if (!scratch_report[list].is_array()) scratch_report[list] = Json::array();
        }
        try {
            scratch = apply_record_cell_edits_or_throw(scratch, edits);
        } catch (const RecordEditConflict& conflict) {
            // Undoes the empty map put in above. Nothing has been merged back yet, so the record
            // is then as stored and can travel with the conflict in place of the small working
            // document.
            if (!had_report) record.erase("inspection_report");
            else if (!report_was_object) record["inspection_report"] = replaced;
            throw RecordEditConflict(conflict.conflicts(), record);
        }
        Json& edited = scratch["inspection_report"];
        // Moves the edited parts back. A named part that the edits removed is removed from the
        // report too; for a name that neither side holds, the erase does nothing.
        for (const auto& key : named) {
            if (auto it = edited.find(key); it != edited.end()) report[key] = std::move(*it);
            else report.erase(key);
        }
        // Runs after the merge so that the results are worked out from the edited parts.
        rules.report_results(record, complete);
        // Setting a key may add it and move the record's entries, so the reference `report` from
        // above must not be used from here on.
        record["updated_at"] = iso_now();
        update_inspection(conn, rules, record, false);
        append_audit(conn, audit_row(record, "update",
                                     (complete ? "Completed inspection " : "Saved report of ") + field(record, "report_number"),
                                     changed_lines(before, report_part_view(record, named, &before)), actor));
        // The record as written, laid out as a read gives it (the report last):
        // reading a report of many defects back cost as much as merging it.
        Json written;
        // Takes the report out and puts it back at the end, behind updated_at. A report that is no
        // map is dropped, just as update_inspection stored NULL for it and a read would not show
        // it.
        if (auto it = record.find("inspection_report"); it != record.end()) {
            if (it->is_object()) written = std::move(*it);
            record.erase(it);
        }
        if (written.is_object()) record["inspection_report"] = std::move(written);
        return record;
    });
}

namespace {

// Removes one inspection in the caller's transaction; nothing when it was gone already.
std::optional<Record> delete_one_inspection(Connection& conn, const QaRecordRules& rules, const std::string& id,
                                            const QaActor& actor) {
    // Call it with the id locked. The refusal is thrown before the first DELETE, and an inspection
    // that is gone already leaves no audit row.
    auto stored = stored_inspection(conn, id);
    if (!stored) return std::nullopt;
    if (rules.started(*stored) && !actor.administrator)
        throw QaInspectionForbidden("Only an administrator deletes an inspection that has started.");
    // Must not be left out: creating an inspection with this id again inserts its links without
    // clearing old ones first.
    conn.execute("DELETE FROM qa_inspection_orders WHERE inspection_id = ?", {id});
    conn.execute("DELETE FROM qa_inspections WHERE inspection_id = ?", {id});
    // The whole record stays in the audit row; its number stays taken.
    append_audit(conn, audit_row(*stored, "delete", "Deleted inspection " + field(*stored, "report_number"),
                                 {"record: " + dump_json(*stored)}, actor));
    return stored;
}

}  // namespace

std::optional<Record> delete_qa_inspection(const std::filesystem::path& db_path, const QaRecordRules& rules,
                                           const std::string& inspection_id, const QaActor& actor) {
    const std::string id = trim(inspection_id);
    return with_history_transaction(db_path, Access::WriteRecords, [&](Connection& conn) -> std::optional<Record> {
        conn.lock_key("qa_inspections", id);
        return delete_one_inspection(conn, rules, id, actor);
    });
}

std::vector<std::string> delete_qa_inspections(const std::filesystem::path& db_path, const QaRecordRules& rules,
                                               const std::vector<std::string>& inspection_ids, const QaActor& actor) {
    // The set trims, drops blanks and repeats, and sorts, so the keys are locked in one order
    // whichever way the caller listed them.
    std::set<std::string> ids;
    for (const auto& id : inspection_ids)
        if (!trim(id).empty()) ids.insert(trim(id));
    if (ids.empty()) return {};
    const std::vector<std::string> targets(ids.begin(), ids.end());
    return with_history_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        lock_keys(conn, "qa_inspections", targets);
        // A few statements for hundreds of targets: a statement per target made
        // a delete of 500 cost as much as reading them all.
        constexpr std::size_t IDS_PER_STATEMENT = 500;
        // Runs one statement per group of ids: 1200 targets give groups of 500, 500 and 200.
        // `head` must not have a WHERE of its own, since the condition is appended to it.
        auto in_chunks = [&](const std::string& head, const std::function<void(const std::string&, const Params&)>& run) {
            for (std::size_t at = 0; at < targets.size(); at += IDS_PER_STATEMENT) {
                const std::size_t count = std::min(IDS_PER_STATEMENT, targets.size() - at);
                std::string sql = head + " WHERE inspection_id IN (";
                Params params;
                params.reserve(count);
                for (std::size_t i = 0; i < count; ++i) {
                    sql += i ? ", ?" : "?";
                    params.push_back(targets[at + i]);
                }
                run(sql + ")", params);
            }
        };
        // The stored texts as they are: parsing hundreds of records and their
        // reports only to write them out again into the audit rows cost more
        // than the delete. The status column tells a started one.
        struct Stored {
            // `text` is the stored JSON of the record, extended by its report where there is one;
            // the other three are columns of the row.
            std::string id, number, status, text;
        };
        std::vector<Stored> stored;
        // Visited as texts: no value is built per column of hundreds of records.
        in_chunks("SELECT inspection_id, report_number, status, record_json, report_json FROM qa_inspections",
                  [&](const std::string& sql, const Params& params) {
                      conn.each_row_text(sql, params, [&](const RowTexts& row) {
                          auto text = [&](std::size_t at) { return row[at] ? trim(*row[at]) : std::string(); };
                          Stored one{text(0), text(1), text(2), text(3)};
                          const std::string report = text(4);
                          // Joins two JSON texts without parsing them: {"a":1} and {"x":2} become
                          // {"a":1,"inspection_report":{"x":2}}. An empty map leaves just its
                          // opening brace once the last one is removed, and then no comma is
                          // added.
                          if (!report.empty() && one.text.size() >= 2 && one.text.back() == '}') {
                              // The record with its report, as a read of it gives it.
                              one.text.pop_back();
                              if (one.text.size() > 1) one.text += ',';
                              // The quoted key with its colon takes 20 bytes and the closing brace
                              // one more, so 22 is enough for the appends below to need no further
                              // allocation.
                              one.text.reserve(one.text.size() + report.size() + 22);
                              one.text += "\"inspection_report\":";
                              one.text += report;
                              one.text += '}';
                          }
                          stored.push_back(std::move(one));
                      });
                  });
        // The rows of a group come back in no set order; sorting them gives the audit rows the
        // order of the ids.
        std::sort(stored.begin(), stored.end(), [](const Stored& a, const Stored& b) { return a.id < b.id; });
        // All targets are checked before the first DELETE. The rule is handed a record that holds
        // the status alone, so here it can decide by nothing else.
        if (!actor.administrator)
            for (const auto& one : stored)
                if (rules.started(Record{{"status", one.status}}))  // a refusal deletes none of them
                    throw QaInspectionForbidden("Only an administrator deletes an inspection that has started.");
        // Links first, in the same groups, for the reason given for a single delete: an id used
        // again has to start without links.
        in_chunks("DELETE FROM qa_inspection_orders", [&](const std::string& sql, const Params& params) { conn.execute(sql, params); });
        in_chunks("DELETE FROM qa_inspections", [&](const std::string& sql, const Params& params) { conn.execute(sql, params); });
        // The whole record stays in each audit row (as audit_row writes one);
        // the numbers stay taken. Written from the texts: a record made for
        // each of hundreds of rows cost a third of the delete.
        std::vector<EntityHistoryTexts> audit;
        audit.reserve(stored.size());
        const std::string changed_at = now_local_text();
        const std::string& shown_name = actor.display_name.empty() ? actor.email : actor.display_name;
        for (auto& one : stored) {
            EntityHistoryTexts& row = audit.emplace_back();
            row.scope = "qa";
            row.entity_key = trim(one.id);
            // Same fallback as in audit_row, so the rows of a bulk delete look like those of a
            // single one.
            row.entity_label = trim(one.number).empty() ? row.entity_key : trim(one.number);
            row.action = "delete";
            row.user_email = actor.email;
            row.user_display_name = shown_name;
            row.changed_at = changed_at;
            row.summary = "Deleted inspection " + trim(one.number);
            row.details.push_back("record: " + one.text);
        }
        if (!audit.empty()) append_entity_history_texts(conn, audit);
        return targets;  // one already gone counts as deleted
    });
}

// ---------------------------------------------------------------- defect library

namespace {

// The position gives the library its order; the code settles rows that share a position.
std::vector<Record> stored_defect_rows(Connection& conn) {
    std::vector<Record> rows;
    for (const auto& row : conn.execute("SELECT row_json FROM qa_defect_codes ORDER BY position, defect_code").fetchall()) {
        const Json& text = row["row_json"];
        rows.push_back(parse_record_json(text.is_string() ? std::string_view(text.get_ref<const std::string&>()) : ""));
    }
    return rows;
}

// Replaces the whole table and numbers the rows from 0 in the order given. Call it inside a
// transaction, as the table is empty between the delete and the first insert.
void write_defect_rows(Connection& conn, const std::vector<Record>& rows) {
    conn.execute("DELETE FROM qa_defect_codes");
    int position = 0;
    for (const auto& row : rows)
        conn.execute("INSERT INTO qa_defect_codes (defect_code, position, row_json, updated_at) "
                     "VALUES (?, ?, ?, CURRENT_TIMESTAMP)",
                     {row["defect_code"], position++, dump_json(row)});
}

// A value that is no map is passed on as an empty one, so that it ends in the same refusal as a
// row without a code. A wrapped list goes in because the rule normalises lists of rows.
Record one_defect_row(const QaRecordRules& rules, const Json& value) {
    auto rows = rules.defect_rows(Json::array({value.is_object() ? value : Json::object()}));
    if (rows.empty()) throw AppError("A defect code is required.");
    return rows.front();
}

}  // namespace

// With no stored row the rule receives null instead of an empty list and supplies the library
// itself; nothing is written by a read.
std::vector<Record> load_qa_defect_codes(const std::filesystem::path& db_path, const QaRecordRules& rules) {
    auto rows = with_transaction(db_path, Access::Read, [&](Connection& conn) { return stored_defect_rows(conn); });
    return rules.defect_library(rows.empty() ? Json() : Json(rows));
}

namespace {

// One change as sent: its operation and its rows normalised.
struct DefectChange {
    // `op` decides which rows are filled: an add has `row`, a delete has `base`, a change has
    // both. `base` is the row as the editor read it.
    std::string op;
    Record row, base;
    std::string code;
};

std::vector<DefectChange> read_defect_changes(const QaRecordRules& rules, const Json& changes) {
    std::vector<DefectChange> read;
    for (const auto& change : changes) {
        DefectChange one;
        // A change that is no map gets an empty operation and so ends in the refusal at the bottom
        // of the chain.
        one.op = change.is_object() ? trim(json_text(change.value("op", Json()))) : "";
        if (one.op == "add") {
            one.row = one_defect_row(rules, change.value("row", Json()));
            one.code = one.row["defect_code"];
        } else if (one.op == "change") {
            one.row = one_defect_row(rules, change.value("row", Json()));
            one.base = one_defect_row(rules, change.value("base", Json()));
            one.code = one.row["defect_code"];
            // The library is keyed by code, so a change can compare and replace just one code's
            // row; a rename would touch two.
            if (one.base["defect_code"] != one.code) throw AppError("A renamed defect code is a delete and an add.");
        } else if (one.op == "delete") {
            one.base = one_defect_row(rules, change.value("base", Json()));
            one.code = one.base["defect_code"];
        } else {
            throw AppError("A defect library change is an add, a change or a delete.");
        }
        read.push_back(std::move(one));
    }
    return read;
}

// Applies the changes in order to `library` (code -> row; nullopt: absent),
// noting each code whose row was removed on the way; gives the conflicts.
std::vector<EditConflict> apply_defect_changes(const std::vector<DefectChange>& changes,
                                               std::map<std::string, std::optional<Record>>& library,
                                               std::set<std::string>& removed) {
    // Each change sees the result of those before it, and a conflict does not stop the run, so the
    // refusal can name all codes in conflict at once. Deleting X and then adding X ends with the
    // new row in place and X noted in `removed`.
    std::vector<EditConflict> conflicts;
    auto conflict = [&](const std::string& code, const Json& base, const Json& now, const Json& mine) {
        conflicts.push_back({Json::array({"defect_codes", code}), code, base, now, mine});
    };
    for (const auto& change : changes) {
        // The lookup adds an empty entry for a code the library does not know, so an unknown code
        // and a deleted one are treated alike.
        std::optional<Record>& at = library[change.code];
        if (change.op == "add") {
            if (!at) at = change.row;
            else if (*at != change.row) conflict(change.code, Json(), *at, change.row);
        } else if (change.op == "change") {
            // A change fits when the stored row equals the base or already equals the wanted row,
            // so repeating a save is no conflict. A code that has been deleted meanwhile is one.
            if (!at) conflict(change.code, change.base, Json(), change.row);
            else if (*at != change.base && *at != change.row) conflict(change.code, change.base, *at, change.row);
            else at = change.row;
        } else if (at) {
            // A delete of a code that is gone already is accepted without a conflict; one whose
            // row has changed since it was read is not.
            if (*at != change.base) conflict(change.code, change.base, *at, Json());
            else {
                at.reset();
                removed.insert(change.code);
            }
        }
    }
    return conflicts;
}

// Call it before the first write. It sends the whole library as loaded, so the editor can show the
// present rows beside its own.
[[noreturn]] void refuse_defect_changes(const std::vector<EditConflict>& conflicts, const std::vector<Record>& as_loaded) {
    std::vector<std::string> codes;
    for (const auto& c : conflicts) codes.push_back(c.label);
    throw RecordEditConflict(conflicts, Json(as_loaded),
                             "Another user changed these defect codes meanwhile: " + join(codes, ", ") +
                                 ". Nothing was saved.");
}

// Visited as texts: a value built for each of thousands of rows cost more than the save's write.
std::vector<std::string> stored_defect_codes(Connection& conn) {
    std::vector<std::string> codes;
    conn.each_row_text("SELECT defect_code FROM qa_defect_codes", {},
                       [&](const RowTexts& row) { codes.push_back(row[0] ? trim(*row[0]) : std::string()); });
    return codes;
}

}  // namespace

QaDefectCodeChanges change_qa_defect_codes(const std::filesystem::path& db_path, const QaRecordRules& rules,
                                           const Json& changes) {
    if (!changes.is_array()) throw AppError("Changes must be a list.");
    const std::vector<DefectChange> wanted = read_defect_changes(rules, changes);
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        // One key for the whole library makes saves wait for each other. The comparison with the
        // base, the highest position and the rows written therefore all belong to one state.
        conn.lock_key("qa_defect_codes", "library");
        QaDefectCodeChanges result;
        // A row of today's form: while none is stored, the library reads as the
        // built-in codes or converts an earlier one, so it is written whole once.
        auto anchor = conn.execute("SELECT defect_code, row_json FROM qa_defect_codes WHERE defect_code NOT LIKE 'DEF-%' "
                                   "ORDER BY defect_code LIMIT 1")
                          .fetchone();
        // This branch runs when no stored code lies outside the pattern DEF-%, which includes an
        // empty table. It works on the library as the rules read it and writes it out whole; later
        // saves then find a row of today's form and take the shorter way below.
        if (!anchor) {
            std::vector<Record> stored = stored_defect_rows(conn);
            const std::vector<Record> as_loaded = rules.defect_library(stored.empty() ? Json() : Json(stored));
            std::map<std::string, std::optional<Record>> library;
            for (const auto& row : as_loaded) library[row["defect_code"]] = row;
            std::set<std::string> removed;
            auto conflicts = apply_defect_changes(wanted, library, removed);
            if (!conflicts.empty()) refuse_defect_changes(conflicts, as_loaded);
            // In the library's order; a code removed and added again goes to the end, as new codes do.
            std::vector<Record> rows;
            std::set<std::string> placed;
            // With A, B and C loaded, deleting B and adding D gives the rows A, C, D and reports B
            // as deleted. A code that was removed and added again is neither kept here nor
            // reported as deleted; the next loop appends it.
            for (const auto& row : as_loaded) {
                const std::string code = row["defect_code"];
                if (library[code] && !removed.count(code)) {
                    rows.push_back(*library[code]);
                    placed.insert(code);
                } else if (!library[code]) {
                    result.deleted.push_back(code);
                }
            }
            // Several changes may name one code; the insert into `placed` succeeds once, so its
            // final row is appended once.
            for (const auto& change : wanted)
                if (library[change.code] && placed.insert(change.code).second) rows.push_back(*library[change.code]);
            write_defect_rows(conn, rows);
            // Here the answer holds the whole library, read through the rules as a load would give
            // it. The branch below answers with just the rows that were named.
            result.rows = rules.defect_library(rows.empty() ? Json() : Json(rows));
            for (const auto& row : result.rows) result.codes.push_back(row["defect_code"]);
            return result;
        }

        // The rows the changes name, read as the whole library reads them (the
        // stored row of today's form keeps the earlier-library rule out).
        std::set<std::string> named;
        for (const auto& change : wanted) named.insert(change.code);
        const std::string anchor_code = column_text(*anchor, "defect_code");
        std::string marks;
        Params params;
        for (const auto& code : named) {
            marks += marks.empty() ? "?" : ", ?";
            params.push_back(code);
        }
        Json stored = Json::array();
        stored.push_back(parse_record_json(json_text((*anchor)["row_json"])));
        // The anchor row is in the list already. Skipping it here keeps it from appearing twice
        // when a change names it.
        for (const auto& row : conn.execute("SELECT defect_code, row_json FROM qa_defect_codes WHERE defect_code IN (" +
                                                marks + ")",
                                            params)
                                   .fetchall())
            if (column_text(row, "defect_code") != anchor_code) stored.push_back(parse_record_json(json_text(row["row_json"])));
        std::map<std::string, std::optional<Record>> library;
        // Gives each named code an entry, empty until a stored row is found, so that the lookups
        // with at() further down cannot throw.
        for (const auto& code : named) library[code] = std::nullopt;
        for (auto& row : rules.defect_library(stored)) {
            const std::string code = row["defect_code"];
            // Drops the anchor unless a change names it; it was there just for the rules to
            // recognise the form of the library.
            if (named.count(code)) library[code] = std::move(row);
        }
        const auto before = library;
        std::set<std::string> removed;
        auto conflicts = apply_defect_changes(wanted, library, removed);
        if (!conflicts.empty()) {
            // The whole library is read only now, when the refusal needs it; a save that goes
            // through does without it.
            std::vector<Record> rows = stored_defect_rows(conn);
            refuse_defect_changes(conflicts, rules.defect_library(Json(rows)));
        }
        // Only the rows that changed are written; an added code goes after the last.
        std::optional<long long> next;
        std::set<std::string> answered;
        for (const auto& change : wanted) {
            const std::string& code = change.code;
            // Each code is written once, from its state before all changes to its state after
            // them. Two changes of one row become a single UPDATE.
            if (!answered.insert(code).second) continue;
            const std::optional<Record>& was = before.at(code);
            const std::optional<Record>& now = library.at(code);
            // A row that was removed and added again is deleted here and inserted below, which
            // moves it to the end. Without the delete the insert would meet the old row.
            if (was && (!now || removed.count(code))) conn.execute("DELETE FROM qa_defect_codes WHERE defect_code = ?", {code});
            if (now && (!was || removed.count(code))) {
                if (!next) {
                    // Read once and then counted on: a highest position of 41 gives 42 to the
                    // first added code and 43 to the second. With no row left MAX gives null,
                    // which becomes -1 and then position 0.
                    auto last = conn.execute("SELECT MAX(position) FROM qa_defect_codes").fetchone();
                    next = last ? static_cast<long long>(json_number((*last)[0]).value_or(-1)) + 1 : 0;
                }
                conn.execute("INSERT INTO qa_defect_codes (defect_code, position, row_json, updated_at) "
                             "VALUES (?, ?, ?, CURRENT_TIMESTAMP)",
                             {code, (*next)++, dump_json(*now)});
            } else if (now && *now != *was) {
                // Leaves the position alone, so a changed code keeps its place in the library.
                conn.execute("UPDATE qa_defect_codes SET row_json = ?, updated_at = CURRENT_TIMESTAMP WHERE defect_code = ?",
                             {dump_json(*now), code});
            }
            // A row that was already as wanted is returned though nothing was written. A code
            // added and deleted within the same request appears in neither list.
            if (now) result.rows.push_back(*now);
            else if (was) result.deleted.push_back(code);
        }
        result.codes = stored_defect_codes(conn);
        return result;
    });
}

// ---------------------------------------------------------------- older settings

namespace {

// The stored value of a setting: nothing without a row; null for a text that
// is not JSON.
std::optional<Json> setting_value(Connection& conn, const char* key) {
    // The callers need the two empty answers apart: no row means there is nothing to move, while
    // null fails their list test, so the setting is reported and kept.
    auto row = conn.execute("SELECT value_json FROM app_settings WHERE setting_key = ?", {std::string(key)}).fetchone();
    if (!row) return std::nullopt;
    const Json& text = (*row)[0];
    Json value = text.is_string() ? Json::parse(text.get<std::string>(), nullptr, false) : Json();
    if (value.is_discarded()) return Json();
    return value;
}

}  // namespace

// Runs inside the caller's transaction, so rows and the removal of the setting take effect
// together. A setting is deleted once its content has been handled, and a second run then finds
// nothing to do. The texts returned name the settings that could not be moved.
std::vector<std::string> move_qa_settings_into_tables(Connection& conn, const QaRecordRules& rules) {
    std::vector<std::string> reports;
    auto delete_setting = [&](const char* key) {
        conn.execute("DELETE FROM app_settings WHERE setting_key = ?", {std::string(key)});
    };
    if (auto inspections = setting_value(conn, "qa_inspection_records")) {
        if (!inspections->is_array()) {
            reports.push_back("The setting qa_inspection_records does not hold a list of inspections; "
                              "it was left where it is and no inspection was moved.");
        } else {
            for (const auto& item : *inspections) {
                if (!item.is_object()) continue;
                // An id now, once: the normaliser would make a new one at every read.
                Record record = rules.inspection(item);
                const std::string id = record["inspection_id"].get<std::string>();
                // An inspection that is in the table already wins over the copy in the setting and
                // keeps its number.
                if (stored_inspection(conn, id, false)) continue;
                std::string number = field(record, "report_number");
                // A number given twice by the older clients: the later record takes the next free one.
                std::string base = base_of_number(number);
                // allocate_number sees just the numbers stored under this base, so its answer may
                // still be taken under another one. The loop then counts up from the base:
                // "AB-12345678-02", "-03" and so on, with no leading zero from 10 onwards.
                if (!number.empty() && number_taken(conn, number)) {
                    number = allocate_number(conn, rules, base);
                    for (int suffix = 2; number_taken(conn, number); ++suffix)
                        number = base + "-" + (suffix < 10 ? "0" : "") + std::to_string(suffix);
                    record["report_number"] = number;
                }
                // A blank number reserves nothing, and insert_inspection stores NULL for it.
                if (!number.empty()) take_number(conn, number, base, id);
                insert_inspection(conn, rules, record);
            }
            delete_setting("qa_inspection_records");
        }
    }
    if (auto defects = setting_value(conn, "qa_defect_codes")) {
        if (!defects->is_array()) {
            reports.push_back("The setting qa_defect_codes does not hold a list of defect codes; "
                              "it was left where it is.");
        } else {
            // Fills the table only when it is empty. If it holds rows already, those stand and the
            // older list is dropped with its setting.
            if (stored_defect_rows(conn).empty()) write_defect_rows(conn, rules.defect_library(*defects));
            delete_setting("qa_defect_codes");
        }
    }
    for (const auto& report : reports) append_debug_log("store_debug.log", report);
    return reports;
}

}  // namespace moravel::store
