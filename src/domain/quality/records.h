#pragma once
// An inspection record: its constant tables, the number texts of its
// quantities, its normaliser, the merge of a booking edit and the two status
// tests that decide what may still be done with it.
#include "core/record.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::quality {

inline constexpr std::array<const char*, 3> QA_INSPECTION_TYPES = {"Inline", "Final", "Re-Final"};
inline constexpr std::array<const char*, 5> QA_STATUS_OPTIONS = {"Booked", "Confirmed", "In Progress", "Completed",
                                                                  "Cancelled"};
// The column order of the code-letter table.
inline constexpr std::array<const char*, 7> QA_INSPECTION_LEVELS = {"General I", "General II", "General III", "S1",
                                                                     "S2",        "S3",         "S4"};
// Matched as text by the sampling plan: "0.10", not 0.1.
inline constexpr std::array<const char*, 11> QA_AQL_VALUES = {"0.065", "0.10", "0.15", "0.25", "0.40", "0.65",
                                                               "1.0",   "1.5",  "2.5",  "4.0",  "6.5"};
inline constexpr const char* QA_AQL_PLAN_VERSION = "ansi-z14-2008-v2";
inline constexpr const char* QA_AQL_STANDARD = "ANSI/ASQ Z1.4-2008";
inline constexpr const char* QA_INSPECTION_APP_SETTING_KEY = "qa_inspection_records";
inline constexpr const char* QA_DEFECT_CODE_APP_SETTING_KEY = "qa_defect_codes";

// The text of a record's key; empty when it is missing or null.
std::string qa_field_text(const Json& record, const char* key);

// A quantity text as a number: "," and "%" removed, blanks trimmed; 0 for
// anything that is not a finite decimal number. Never reads the locale.
double _number(const Json& value);
// 1234 -> "1,234"; other numbers to two decimals with the trailing zeros and
// point dropped (1234.567 -> "1,234.57", 0.001 -> "0").
std::string _number_text(double value);
std::string _number_text(const Json& value);

// The normalised record, or nothing when the payload is not a map.
std::optional<Record> normalize_qa_inspection(const Json& payload);
// The normalised records of the list's maps, in order; not a list: none.
std::vector<Record> _normalize_qa_rows(const Json& payload);
// The stored record with the booking's keys laid over it; the stored report
// stays (and none appears where none was stored).
Record merge_qa_booking_update(const Json& latest, const Json& booking_payload);

// "In Progress" or "Completed".
bool qa_inspection_has_started(const Json& record);
// "Booked" or "Confirmed".
bool qa_inspection_booking_is_editable(const Json& record);
// "Completed": a record of fact that no route changes.
bool qa_inspection_is_completed(const Json& record);

// The plan fields of the record worked out from its total, level and AQL
// (`code_letter`, `sample_size`, `accept`, `reject`, `aql_plan_version`).
void apply_qa_sampling_plan(Record& record);

}  // namespace moravel::quality
