/*
 * Builds a sample room's monthly report: quantities per worker and week, totals per buyer and
 * sample type, detail rows and warnings. The build function takes each sample whose finishing date
 * falls in the month, works out its total, shares it among its sewers and books what no listed
 * worker covers under an unassigned worker. The text helpers feed it and return no date, a
 * catch-all bucket or 0 for text they can't read. The getters and the review line only read the
 * finished result.
 */
#include "domain/samples/report_data.h"

#include "core/number_text.h"
#include "core/pattern.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/samples/records.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace moravel::domain::samples {

namespace {

// The calendar check catches days a month lacks: 2026-02-30 passes the range tests but fails ok().
std::optional<CalendarDate> valid_date(int year, int month, int day) {
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    if (month < 1 || month > 12 || day < 1 || !date.ok()) return std::nullopt;
    return CalendarDate{year, month, day};
}

// Hitting the pattern limit counts as no match, so the date parser moves on to its next form
// instead of throwing.
bool matches(const Pattern& pattern, std::string_view text, PatternMatch& match) {
    try {
        return pattern.full_match(text, &match);
    } catch (const PatternLimitError&) {
        return false;
    }
}

// std::stoi throws on empty text, so pass only groups that must have matched digits. The time
// groups of `full` are optional, which is why its caller reads just groups 1 to 3.
int group_number(const PatternMatch& match, std::size_t group) { return std::stoi(match.str(group)); }

// Takes three consecutive groups as hour, minute and second. Seconds up to 61 pass, which leaves
// room for leap seconds.
bool valid_time(const PatternMatch& match, std::size_t from) {
    return group_number(match, from) < 24 && group_number(match, from + 1) < 60 && group_number(match, from + 2) < 62;
}

std::string bucket_total_text(double value) { return format_sample_quantity_total(value); }

}  // namespace

std::optional<CalendarDate> parse_sample_report_date_value(std::string_view value) {
    std::string text = trim(value);
    if (text.empty()) return std::nullopt;
    // "2026-08-05T23:30:00+07:00" becomes "2026-08-05 23:30:00". The offset is cut off, not
    // applied, so the day stays as written.
    std::replace(text.begin(), text.end(), 'T', ' ');
    if (auto plus = text.find('+'); plus != std::string::npos) text.erase(plus);
    text = trim(text);
    if (text.empty()) return std::nullopt;
    // The stored form "2026-08-05..." gives its date whatever follows: read without a pattern.
    auto digits = [&](std::size_t from, std::size_t count) {
        int value = 0;
        for (std::size_t at = from; at < from + count; ++at) {
            // -1 marks a non-digit; it can't be confused with a value, since digits alone give 0
            // or more.
            if (text[at] < '0' || text[at] > '9') return -1;
            value = value * 10 + (text[at] - '0');
        }
        return value;
    };
    // The length test has to come first: the two dash tests and the digit reads up to index 9 rely
    // on it. A day that doesn't exist falls through to the patterns below.
    if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
        const int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
        if (y >= 0 && m >= 0 && d >= 0)
            if (auto date = valid_date(y, m, d)) return date;
    }
    static const Pattern stamp(R"(([0-9]{4})-([0-9]{1,2})-([0-9]{1,2}) ([0-9]{1,2}):([0-9]{1,2}):([0-9]{1,2}))");
    static const Pattern iso(R"(([0-9]{4})-([0-9]{1,2})-([0-9]{1,2}))");
    static const Pattern slashed(R"(([0-9]{1,2})/([0-9]{1,2})/([0-9]{4}))");
    static const Pattern full(R"(([0-9]{4})-([0-9]{2})-([0-9]{2})(?: ([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\.[0-9]+)?)?)?)");
    PatternMatch match;
    // The prefixes must match in full, so only text beyond the 19th or 10th character is ignored.
    // "2026-8-5" fits the iso form, but "2026-8-5 x" does not, because its tail still lies within
    // the ten characters.
    const std::string head19 = text.substr(0, 19), head10 = text.substr(0, 10);
    if (matches(stamp, head19, match) && valid_time(match, 4))
        if (auto date = valid_date(group_number(match, 1), group_number(match, 2), group_number(match, 3))) return date;
    if (matches(iso, head10, match))
        if (auto date = valid_date(group_number(match, 1), group_number(match, 2), group_number(match, 3))) return date;
    if (matches(slashed, head10, match)) {
        // Day first, then month first as a second try: "05/08/2026" is 5 August, while
        // "08/25/2026" has no month 25 and so becomes 25 August.
        if (auto date = valid_date(group_number(match, 3), group_number(match, 2), group_number(match, 1))) return date;
        if (auto date = valid_date(group_number(match, 3), group_number(match, 1), group_number(match, 2))) return date;
    }
    if (matches(full, text, match))
        return valid_date(group_number(match, 1), group_number(match, 2), group_number(match, 3));
    return std::nullopt;
}

// The whole trimmed name has to match, ignoring case; a longer name that merely contains a brand
// goes to "Other brand". The results must equal the bucket names seeded in the build, or the
// sample is missing from the buyer summary.
std::string sample_room_buyer_bucket(std::string_view buyer) {
    const std::string folded = fold_case(trim(buyer));
    if (folded == "duvidu") return "Duvidu";
    if (folded == "npg") return "NPG";
    return "Other brand";
}

std::string sample_room_report_type_bucket(std::string_view sample_type) {
    const std::string type = to_upper_text(trim(sample_type));
    auto has = [&](const char* part) { return type.find(part) != std::string::npos; };
    // The first hit wins, so the order of these tests matters: "Proto fit" is counted as FIT.
    if (has("FIT")) return "FIT";
    if (has("PROTO")) return "Proto";
    if (has("PP")) return "PP";
    if (has("TOP") || has("AD")) return "TOP-AD";
    if (has("TEST") || has("SHIP")) return "Test - Shipping";
    return "Other";
}

double sample_room_first_number(std::string_view text) {
    // Commas are taken as thousands marks, so "1,200 pcs" gives 1200. A leading minus is dropped
    // below, and text without a number gives 0.
    std::string plain = replace_all(std::string(text), ",", "");
    auto [at, length] = first_decimal_run(plain);
    if (length == 0) return 0.0;
    std::string run = plain.substr(at, length);
    if (!run.empty() && run.front() == '-') run.erase(run.begin());
    return parse_leading_decimal(run).value_or(0.0);
}

bool sample_finished_in_month(const Record& record, int year, int month) {
    const auto date = parse_sample_report_date_value(record_text(record, "finishing_date"));
    return date && date->year == year && date->month == month;
}

// Weeks count from 1, while the vector counts from 0. A week out of range or an unknown worker
// gives 0, and the lookup adds no entry.
double SampleRoomReportData::week_quantity(int week, const std::string& worker) const {
    if (week < 1 || week > static_cast<int>(weekly_qty.size())) return 0;
    auto it = weekly_qty[week - 1].find(worker);
    return it == weekly_qty[week - 1].end() ? 0 : it->second;
}

double SampleRoomReportData::month_total(const std::string& worker) const {
    auto it = worker_month_totals.find(worker);
    return it == worker_month_totals.end() ? 0 : it->second;
}

// Sums over report_workers, not over the totals map, so a worker has to be in that list to count.
// This is why the build appends the unassigned worker there.
double SampleRoomReportData::total_quantity() const {
    double total = 0;
    for (const auto& worker : report_workers) total += month_total(worker);
    return total;
}

SampleRoomReportData build_sample_room_report_data(int year, int month, const std::vector<std::string>& workers,
                                                   const Json& attendance, const std::vector<Record>& samples,
                                                   const SampleRoomReportFacts& facts) {
    SampleRoomReportData data;
    data.year = year;
    data.month = month;
    data.weeks = sample_room_month_weeks(year, month);
    data.report_workers = workers;
    data.weekly_qty.resize(data.weeks.size());
    // Zero entries give each listed worker a value in each week, even without any finished sample.
    for (auto& week : data.weekly_qty)
        for (const auto& worker : workers) week[worker] = 0;
    for (const auto& worker : workers) data.worker_month_totals[worker] = 0;
    for (const char* bucket : {"Duvidu", "NPG", "Other brand"}) data.buyer_summary.push_back({bucket, 0, 0});
    for (const char* bucket : {"FIT", "Proto", "PP", "TOP-AD", "Test - Shipping"}) data.type_summary.push_back({bucket, 0, 0});
    data.attendance = attendance;
    std::map<std::string, std::string> folded_workers;
    // Maps the case-folded name to the spelling in the list, so a sewer "LAN" is booked under
    // "Lan". If two names differ only by case, the first one takes the quantities.
    for (const auto& worker : workers) folded_workers.try_emplace(fold_case(worker), worker);
    bool unassigned_listed = false;
    auto add = [&](int week, const std::string& worker, double quantity) {
        // A week index outside the table skips the weekly figure, but the quantity still counts
        // for the month.
        if (week >= 1 && week <= static_cast<int>(data.weekly_qty.size())) data.weekly_qty[week - 1][worker] += quantity;
        data.worker_month_totals[worker] += quantity;
    };

    for (const auto& record : samples) {
        const auto date = parse_sample_report_date_value(record_text(record, "finishing_date"));
        if (!date || date->year != year || date->month != month) continue;
        std::string style = normalize_style_identifier(record.value("style_code", Json("")));
        if (style.empty()) style = normalize_style_identifier(record.value("style", Json("")));
        std::string reference = record_trimmed(record, "request_number");
        if (reference.empty()) reference = style;
        double total = 0;
        const std::string total_text = record_trimmed(record, "total_quantity");
        // A filled total field wins over the quantity lines, even when it reads "0"; the lines are
        // summed only when it is blank.
        if (!total_text.empty()) {
            total = sample_room_first_number(total_text);
        } else {
            std::vector<std::string> lines;
            for (const auto& line : split_sample_multiline_field(record.value("quantity", Json(""))))
                if (!trim(line).empty()) lines.push_back(line);
            total = sample_room_first_number(calculate_sample_quantity_total(lines));
        }
        std::vector<SewerAssignment> sewers =
            normalize_sample_sewer_assignments(record.value("sewer_assignments", Json("")), record_text(record, "sewer_pic"));
        // A lone sewer without a quantity made the whole sample. This has to happen before
        // `assigned` is summed, or the full total would also be booked as unassigned.
        if (sewers.size() == 1 && trim(sewers.front().quantity).empty())
            sewers.front().quantity = format_sample_quantity_total(total);
        double assigned = 0;
        for (const auto& sewer : sewers) assigned += sample_room_first_number(sewer.quantity);
        const bool blank_quantity = std::any_of(sewers.begin(), sewers.end(),
                                                [](const SewerAssignment& s) { return trim(s.quantity).empty(); });
        // At most one of these three warnings is given per sample. The last compares with a small
        // tolerance because the quantities are floating point, and stays silent when either side
        // is 0.
        if (sewers.empty()) {
            data.warnings.push_back(reference + ": missing Sewer P.I.C.");
        } else if (sewers.size() > 1 && blank_quantity) {
            data.warnings.push_back(reference + ": multiple Sewer P.I.C rows need quantity allocation.");
        } else if (total != 0 && assigned != 0 && std::fabs(total - assigned) > 0.001) {
            data.warnings.push_back(reference + ": sewer quantity total " + format_sample_quantity_total(assigned) +
                                    " differs from sample total " + format_sample_quantity_total(total) + ".");
        }
        const int week = sample_room_week_index(date->day, data.weeks);
        double unassigned = sewers.empty() ? total : 0;
        std::vector<std::pair<std::string, double>> worker_rows;
        std::vector<std::string> names;
        for (const auto& sewer : sewers) {
            const std::string name = normalize_sample_room_worker_name(sewer.sewer);
            if (name.empty()) continue;
            double quantity = sample_room_first_number(sewer.quantity);
            if (quantity == 0 && sewers.size() == 1) quantity = total;
            worker_rows.emplace_back(name, quantity);
            if (auto it = folded_workers.find(fold_case(name)); it != folded_workers.end()) {
                add(week, it->second, quantity);
            } else if (quantity != 0) {
                // The quantity of a sewer outside the list moves to the unassigned worker, so the
                // month total keeps it.
                unassigned += quantity;
                data.warnings.push_back(reference + ": Sewer P.I.C '" + name + "' is not included in this report.");
            }
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
        // With a total of 20 and listed sewers at 12 and 5, the remaining 3 become unassigned.
        // Samples without sewers are left out here because `unassigned` already started at their
        // full total.
        if (!sewers.empty() && total > assigned) unassigned += total - assigned;
        if (unassigned > 0) {
            // The unassigned worker joins the report only once a quantity needs it. Registering
            // the name in folded_workers lets later samples that name it as a sewer find it.
            if (!unassigned_listed && !folded_workers.count(fold_case(SAMPLE_ROOM_UNASSIGNED_WORKER))) {
                data.report_workers.push_back(SAMPLE_ROOM_UNASSIGNED_WORKER);
                for (auto& w : data.weekly_qty) w[SAMPLE_ROOM_UNASSIGNED_WORKER] += 0;
                data.worker_month_totals[SAMPLE_ROOM_UNASSIGNED_WORKER] += 0;
                folded_workers.try_emplace(fold_case(SAMPLE_ROOM_UNASSIGNED_WORKER), SAMPLE_ROOM_UNASSIGNED_WORKER);
            }
            unassigned_listed = true;
            add(week, SAMPLE_ROOM_UNASSIGNED_WORKER, unassigned);
            worker_rows.emplace_back(SAMPLE_ROOM_UNASSIGNED_WORKER, unassigned);
        }
        // A sample with no sewers and a total of 0 has no row yet; this gives it one, so it still
        // appears in the query rows.
        if (worker_rows.empty())
            worker_rows.emplace_back(names.empty() ? std::string(SAMPLE_ROOM_UNASSIGNED_WORKER) : join(names, ", "), total);

        const std::string buyer = record_trimmed(record, "buyer");
        const std::string buyer_bucket = sample_room_buyer_bucket(buyer);
        // Buyer figures use the sample's own total, not the sewers' quantities, and count each
        // sample as one style.
        for (auto& bucket : data.buyer_summary)
            if (bucket.name == buyer_bucket) bucket.qty += total, bucket.styles += 1;
        if (buyer_bucket == "Duvidu") {
            const std::string type_bucket = sample_room_report_type_bucket(record_text(record, "sample_type"));
            auto it = std::find_if(data.type_summary.begin(), data.type_summary.end(),
                                   [&](const SampleRoomBucket& b) { return b.name == type_bucket; });
            // "Other" is not seeded, so it appears last and only when needed. The iterator is
            // fetched again because push_back may invalidate the old one.
            if (it == data.type_summary.end()) {
                data.type_summary.push_back({type_bucket, 0, 0});
                it = std::prev(data.type_summary.end());
            }
            it->qty += total;
            it->styles += 1;
        }
        std::string parent = record_trimmed(record, "parent_summary");
        if (parent.empty() && facts.parent_of) parent = facts.parent_of(record);
        // When image_of is set, its result is used even if empty; the record's own field serves
        // only when there is no callback.
        const std::string image = facts.image_of ? facts.image_of(record) : record_trimmed(record, "image");
        for (const auto& [worker, quantity] : worker_rows)
            data.query_rows.push_back({*date, image, record_trimmed(record, "request_number"), style, parent, buyer,
                                       record_trimmed(record, "sample_type"), record_trimmed(record, "size"),
                                       record_trimmed(record, "remark"), quantity,
                                       worker.empty() ? std::string(SAMPLE_ROOM_UNASSIGNED_WORKER) : worker});
    }
    // Stable sorting keeps rows of equal date and style in input order, so one sample's worker
    // rows stay in sewer order.
    std::stable_sort(data.query_rows.begin(), data.query_rows.end(),
                     [](const SampleRoomQueryRow& a, const SampleRoomQueryRow& b) {
                         if (a.date != b.date) return a.date < b.date;
                         return fold_case(a.style) < fold_case(b.style);
                     });
    return data;
}

// Counts query rows, not samples: a sample split between two sewers counts twice.
std::string sample_room_review_line(const SampleRoomReportData& data) {
    return std::to_string(data.query_rows.size()) + " sample rows, total qty " + bucket_total_text(data.total_quantity()) +
           ", warnings " + std::to_string(data.warnings.size()) + ".";
}

}  // namespace moravel::domain::samples
