/*
 * Carries sample report imports, people choices and room attendance between the app and the
 * server. An import goes out in consecutive batches and gathers counts and stored records in one
 * outcome, which also carries the error if a batch fails. Attendance calls let their exceptions
 * through, while the people lists manage without the shared names.
 */
#include "data/samples/report_calls.h"

#include "data/shared_lists.h"
#include "net/operations_common.h"
#include "net/server_api.h"

namespace moravel::data::samples {

// Stops at the first batch that fails and returns normally, so the caller has to look at the error
// text. Counts and stored records of earlier batches are kept. Empty input sends nothing.
SampleReportImportOutcome import_sample_report_rows(const DataContext& ctx, const std::vector<Record>& rows,
                                                    const std::function<void(const std::vector<Record>&)>& batch_done) {
    SampleReportImportOutcome outcome;
    outcome.rows_total = rows.size();
    for (std::size_t from = 0; from < rows.size(); from += SAMPLE_IMPORT_BATCH) {
        // The last batch may be short: with a batch size of 100, 250 rows would go as 0-99,
        // 100-199 and 200-249.
        const std::size_t to = std::min(rows.size(), from + SAMPLE_IMPORT_BATCH);
        Json batch = Json::array();
        // A row's empty fields stay out: the server reads a missing field as empty.
        for (std::size_t at = from; at < to; ++at) {
            // Only empty strings are dropped; null, zero and false are sent. A row with nothing
            // left still goes as an empty object, so the batch keeps one entry per input row.
            Json row = Json::object();
            for (const auto& [key, value] : rows[at].items())
                if (!(value.is_string() && value.get_ref<const std::string&>().empty())) row[key] = value;
            batch.push_back(std::move(row));
        }
        Record reply;
        try {
            reply = net::operation_detail::post(ctx.record_server(), "/api/samples/records/import", Json{{"rows", batch}});
        } catch (const std::exception& failure) {
            outcome.error = failure.what();
            // Tells a server that could not be reached from other failures, such as an error
            // reply. The exception is caught by reference, which preserves the type this cast
            // tests.
            outcome.server_unreachable = dynamic_cast<const net::ServerUnreachableError*>(&failure) != nullptr;
            return outcome;
        }
        std::vector<Record> landed;
        // The answer's records are moved out of it, not copied.
        if (auto items = reply.find("items"); items != reply.end() && items->is_array())
            for (auto& entry : *items) {
                // An entry without a record object is neither counted nor stored, so the three
                // counts add up to the number of stored records and can be less than rows_total.
                if (!entry.is_object()) continue;
                auto item = entry.find("item");
                if (item == entry.end() || !item->is_object()) continue;
                // Read before the record is moved out of the reply. A missing or unfamiliar status
                // counts as unchanged.
                const std::string status = json_text(entry.value("status", Json()));
                if (status == "created") ++outcome.created;
                else if (status == "changed") ++outcome.changed;
                else ++outcome.unchanged;
                landed.push_back(std::move(*item));
            }
        // Must run before the loop below, which moves the records away and leaves their shells
        // behind. It is also called when no record came back.
        if (batch_done) batch_done(landed);
        for (auto& row : landed) outcome.stored.push_back(std::move(row));
    }
    return outcome;
}

// Shared names are collected by group and passed on with the samples. If reading breaks off, names
// gathered up to then are still used.
std::map<std::string, std::vector<std::string>, std::less<>> load_sample_people_options(const DataContext& ctx,
                                                                                       const std::vector<Record>& samples) {
    domain::samples::SharedNameLists shared;
    try {
        const SharedValueLoad loaded = load_shared_lists_from_source(ctx);
        for (const auto& [group, names] : loaded.value.items()) {
            if (!names.is_array()) continue;
            for (const auto& name : names)
                if (name.is_string()) shared[group].push_back(name.get<std::string>());
        }
    } catch (const std::exception&) {
        // The people of the loaded samples still make the lists.
    }
    return domain::samples::sample_pic_options_by_role(shared, samples);
}

// A missing "value" and one that is not an object both give an empty object, so callers can read
// fields without checking the type.
Json load_sample_room_attendance(const DataContext& ctx, int year, int month) {
    const Record reply = net::operation_detail::get(
        ctx.record_server(), net::operation_detail::with_query("/api/samples/attendance", {{"year", std::to_string(year)},
                                                                                           {"month", std::to_string(month)}}));
    const Json value = reply.value("value", Json::object());
    return value.is_object() ? value : Json::object();
}

// Sends only the given changes, not the whole month, and returns the server's answer rather than
// the entries sent. That answer is held to an object in the same way as in the load.
Json save_sample_room_attendance(const DataContext& ctx, int year, int month,
                                 const std::vector<domain::samples::AttendanceEntryChange>& changes) {
    const Record reply = net::operation_detail::post(
        ctx.record_server(), "/api/samples/attendance",
        Json{{"year", year}, {"month", month}, {"entries", domain::samples::attendance_changes_json(changes)}});
    const Json value = reply.value("value", Json::object());
    return value.is_object() ? value : Json::object();
}

}  // namespace moravel::data::samples
