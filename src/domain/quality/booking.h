#pragma once
// What may be booked together, which inspection type the earlier inspections
// of the same production orders allow, and the report number of a booking.
#include "core/record.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::quality {

// The style code of the row's lead style: its own for a lead (parent "Lead"
// or itself), else its parent's; empty when it has neither.
std::string qa_style_group_key(const Json& row);

struct QaBookingRowsCheck {
    bool valid = false;
    std::string message_key;          // empty when valid
    Record values = Record::object();  // the message's named values; `style_group` when valid
};
QaBookingRowsCheck validate_inspection_booking_rows(const std::vector<Record>& rows);

// The message key of the broken type rule, or empty when the type is allowed,
// given the stored records other than the one being saved.
std::string validate_inspection_type_history(std::string_view inspection_type,
                                             const std::set<std::string>& production_record_ids,
                                             const std::vector<Record>& existing_rows);

// The production orders a record books: the trimmed, non-empty
// `production_record_id`s of its lines.
std::set<std::string> qa_production_record_ids(const Json& record);

// A refusal's text for the user: the key's fallback with its values.
std::string qa_booking_message_text(std::string_view message_key, const Json& values = Json::object());

// "ABC123-F01-20260305": style group, factory code and booking date (YYYYMMDD).
std::string qa_report_number_base(std::string_view style_group, std::string_view factory_code,
                                  std::string_view booking_date);
// The base when free, else the base with -02, -03, ... (-100 after -99).
std::string next_qa_report_number(std::string_view base, const std::set<std::string>& used);

}  // namespace moravel::quality
