#pragma once
// The booking window's rules without a window: the progress of each
// production order (an edited cell brought in step with its pair), the checks
// of a save, the booking it sends, and, for an edit, only the fields the user
// changed, each with the value the window opened with.
#include "core/display.h"
#include "core/record.h"
#include "core/record_edits.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::quality {

// The table's editable columns, in order.
inline constexpr std::array<std::string_view, 5> QA_PROGRESS_FIELDS = {"inspection_qty", "sewing_qty", "sewing_percent",
                                                                       "packing_qty", "packing_percent"};

// One production order of the window and the texts of its five editable cells.
struct QaProgressEntry {
    Record row = Record::object();
    std::map<std::string, std::string, std::less<>> cells;
    const std::string& cell(std::string_view field) const;
};
// The order's first texts: the stored line values of an edit, else the order
// quantity as the inspection quantity and empty progress.
QaProgressEntry qa_progress_entry(const Record& row);

// A typed cell text as it is stored: trimmed; negative -> empty; a percentage
// above 100 -> 100; a text that is no number -> 0; else its number text.
std::string qa_committed_progress_text(std::string_view field, std::string_view typed);
// Brings the entry in step after `field` changed, with the inspection
// quantity as the base (see the window's description of the table).
void qa_bring_progress_in_step(QaProgressEntry& entry, std::string_view field);
// The number text of the sum of the inspection quantities.
std::string qa_progress_total_text(const std::vector<QaProgressEntry>& entries);

// A date field's text in the form YYYY-MM-DD or the date picker's (5-Mar-2026).
std::optional<CalendarDate> qa_booking_date(std::string_view text);
std::string qa_iso_date(const CalendarDate& date);
// The report-number preview: style group, factory code and booking date as
// YYYYMMDD (or the text without hyphens when it is no date), empty parts left out.
std::string qa_report_number_preview(std::string_view style_group, std::string_view factory_code,
                                     std::string_view booking_date_text);

// What the window holds when Create or Save is pressed.
struct QaBookingForm {
    std::vector<QaProgressEntry> entries;
    std::optional<Record> opened;  // the record of an edit
    std::string inspection_id;     // the opened record's, else the one made when the window opened
    std::string inspection_type = "Final";
    std::string status = "Booked";
    std::string result;
    std::string booking_date;
    std::string inspection_date;
    std::string factory_name;
    std::map<std::string, std::string, std::less<>> factory_codes;  // name -> code of the loaded factories
    std::string buyer;
    std::string style_group;
    std::string inspection_level = "General I";
    std::string aql_value = "4.0";
    std::string created_by;  // the signed-in user's name, else e-mail
    std::string now;         // local time, YYYY-MM-DDTHH:MM:SS
};

struct QaBookingCheck {
    std::string refusal_key;  // empty when the booking may be sent
    Record values = Record::object();  // the refusal text's named values
    Record payload = Record::object();
};
// The checks of a save in order, then the booking payload (without its
// picture, which the save finds on its worker).
QaBookingCheck qa_booking_payload(const QaBookingForm& form);

// The English text of a refusal or a window text, with its values.
std::string qa_booking_form_text(std::string_view key, const Json& values = Json::object());

// An edit's change: each booking field and line field (lines by their
// production order) whose text differs from the opened record's, with that
// value as its base; `labels` names the fields.
RecordEdits qa_booking_edits(const Record& opened, const Record& payload,
                             const std::map<std::string, std::string, std::less<>>& labels = {});

}  // namespace moravel::quality
