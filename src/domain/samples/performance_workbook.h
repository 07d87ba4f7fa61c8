#pragma once
// The sample room's performance workbook: "Query" (one row per sample and
// sewer, with its picture), "Weekly" (days, quantities, running totals and
// output per day, with the month's summaries) and "Tracking performance by
// month" (each sewer over the year, with a line chart). Every formula carries
// its computed value, so a viewer that does not compute shows the figures.
#include "docs/xlsx/workbook.h"
#include "domain/common/report_workbook.h"
#include "domain/samples/report_data.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace moravel::domain::samples {

inline constexpr int SAMPLE_ROOM_PICTURE_PX = 76;

// Baseline figures per worker and month 1 to 7 (none: the report months show their own totals).
using SampleRoomBaseline = std::map<std::string, std::map<int, double>>;
const SampleRoomBaseline& sample_room_monthly_baseline();

// A picture for an image reference, scaled into 76 x 76; none when it cannot be had.
using SampleRoomPictureOf = std::function<std::optional<ScaledPicture>(const std::string& reference)>;

void write_sample_room_report_query_sheet(docs::Sheet& sheet, const SampleRoomReportData& data,
                                          const SampleRoomPictureOf& picture_of = {});
void write_sample_room_report_weekly_sheet(docs::Sheet& sheet, const SampleRoomReportData& data);
void write_sample_room_report_month_sheet(docs::Sheet& sheet, const SampleRoomReportData& data,
                                          const SampleRoomBaseline& baseline = sample_room_monthly_baseline());
docs::Workbook build_sample_room_performance_workbook(const SampleRoomReportData& data,
                                                      const SampleRoomPictureOf& picture_of = {},
                                                      const SampleRoomBaseline& baseline = sample_room_monthly_baseline());

// The row of the "Weekly" summary (two empty rows below the last week block).
int sample_room_weekly_summary_row(const SampleRoomReportData& data);
// "Sample room performance - Aug 2026.xlsx"
std::string sample_room_report_file_name(int year, int month);

}  // namespace moravel::domain::samples
