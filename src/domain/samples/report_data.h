#pragma once
// The sample room's month in figures: the quantity of every sample finished
// in the month given to its sewers and weeks, the warnings the allocation
// raises and the summaries by buyer and sample type. Plain functions over
// copies of the rows; nothing here reads a store.
#include "core/display.h"
#include "core/record.h"
#include "domain/samples/attendance_rules.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::samples {

std::optional<CalendarDate> parse_sample_report_date_value(std::string_view value);
std::string sample_room_buyer_bucket(std::string_view buyer);
std::string sample_room_report_type_bucket(std::string_view sample_type);
// The first number of a text once every comma is removed; 0 without one.
double sample_room_first_number(std::string_view text);
// Whether the record's finishing date lies in the month.
bool sample_finished_in_month(const Record& record, int year, int month);

struct SampleRoomQueryRow {
    CalendarDate date;
    std::string image, request_number, style, parent, buyer, sample_type, size, remark;
    double quantity = 0;
    std::string worker;
};
struct SampleRoomBucket {
    std::string name;
    double qty = 0;
    int styles = 0;
};

struct SampleRoomReportData {
    int year = 0, month = 0;
    std::vector<MonthWeek> weeks;
    std::vector<std::string> report_workers;
    std::vector<std::map<std::string, double>> weekly_qty;  // [week - 1] worker -> quantity
    std::map<std::string, double> worker_month_totals;
    std::vector<SampleRoomQueryRow> query_rows;
    std::vector<std::string> warnings;
    std::vector<SampleRoomBucket> buyer_summary;  // Duvidu, NPG, Other brand
    std::vector<SampleRoomBucket> type_summary;   // FIT, Proto, PP, TOP-AD, Test - Shipping[, Other]
    Json attendance = Json::object();
    double week_quantity(int week, const std::string& worker) const;
    double month_total(const std::string& worker) const;
    double total_quantity() const;
};

// What the rows need beside their own fields: each sample's parent and picture.
struct SampleRoomReportFacts {
    std::function<std::string(const Record& sample)> parent_of;  // when the row holds no parent_summary
    std::function<std::string(const Record& sample)> image_of;   // else the row's image
};

// `samples`: the loaded records as the list shows them (with buyer and parent_summary).
SampleRoomReportData build_sample_room_report_data(int year, int month, const std::vector<std::string>& workers,
                                                   const Json& attendance, const std::vector<Record>& samples,
                                                   const SampleRoomReportFacts& facts = {});

// "{rows} sample rows, total qty {quantity}, warnings {count}."
std::string sample_room_review_line(const SampleRoomReportData& data);

}  // namespace moravel::domain::samples
