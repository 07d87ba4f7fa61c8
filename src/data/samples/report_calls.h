#pragma once
// The sample report's import and the sample room's attendance through the
// server: report rows in batches of 500, each batch one transaction on the
// server; the month's attendance read whole and saved entry by entry.
#include "core/record.h"
#include "data/context.h"
#include "domain/samples/attendance_rules.h"
#include "domain/samples/options.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace moravel::data::samples {

inline constexpr std::size_t SAMPLE_IMPORT_BATCH = 500;

struct SampleReportImportOutcome {
    std::vector<Record> stored;  // every row as stored, of the batches that went through
    int created = 0, changed = 0, unchanged = 0;
    std::string error;           // the failing batch's reason; empty when all went through
    bool server_unreachable = false;
    std::size_t rows_total = 0;
};
// Never throws: a failing batch ends the import with its reason, the rows
// stored before it kept in `stored`. `batch_done` gets each batch's stored
// rows as it lands (on this thread).
SampleReportImportOutcome import_sample_report_rows(
    const DataContext& ctx, const std::vector<Record>& rows,
    const std::function<void(const std::vector<Record>&)>& batch_done = {});

// The people of each role: the shared lists (when they can be read) and the
// names the given samples hold, as the editor offers them.
std::map<std::string, std::vector<std::string>, std::less<>> load_sample_people_options(const DataContext& ctx,
                                                                                       const std::vector<Record>& samples);

// The month's stored attendance (an empty map when unset). Throws with a text for the user.
Json load_sample_room_attendance(const DataContext& ctx, int year, int month);
// The month as stored after the merge. A 409 names the entries changed meanwhile.
Json save_sample_room_attendance(const DataContext& ctx, int year, int month,
                                 const std::vector<domain::samples::AttendanceEntryChange>& changes);

}  // namespace moravel::data::samples
