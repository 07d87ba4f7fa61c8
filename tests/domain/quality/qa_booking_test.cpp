// Booking rules: style groups, factories and buyers of one booking, the
// inspection type against the history, and report numbers.
#include "domain/quality/booking.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::quality;

namespace {
// Factory and buyer default to blank, so cases about styles alone cannot fail on them.
Record production_row(const char* style, const char* parent, const char* factory = "", const char* buyer = "") {
    return Record{{"style", style}, {"parent", parent}, {"factory", factory}, {"buyer", buyer}};
}
Record booked(const char* type, const char* status, const char* result, const char* updated,
              std::initializer_list<const char*> ids) {
    // Each id becomes one line of the booking; the history check finds a booking's Production
    // Orders through these lines.
    Json lines = Json::array();
    for (const char* id : ids) lines.push_back({{"production_record_id", id}});
    return Record{{"inspection_type", type}, {"status", status}, {"result", result},
                  {"updated_at", updated},   {"production_orders", lines}};
}
}  // namespace

TEST(QaBookingRules, StyleGroupsFactoriesAndBuyers) {
    // An empty key means the rows may be booked together. A null value_key means that only the key
    // is checked.
    struct Case {
        std::vector<Record> rows;
        const char* key;
        const char* value_key;
        const char* value;
    } cases[] = {
        {{production_row("A1", "Lead"), production_row("A2", "A1")}, "", "style_group", "A1"},
        {{production_row("A1", "Lead"), production_row("B1", "Lead")}, "qa_booking_style_group_warning", "styles", "A1, B1"},
        {{production_row("a-1", "A1")}, "", "style_group", "A1"},
        {{production_row("A1", "LEAD"), production_row("A3", " a1 ")}, "", "style_group", "A1"},
        {{production_row("A1", "lead"), production_row("", "")}, "", "style_group", "A1"},
        {{production_row("", ""), production_row("", "")}, "qa_booking_style_group_warning", "styles", ""},
        {{}, "qa_booking_select_po_warning", nullptr, nullptr},
        {{production_row("A1", "Lead", "F1"), production_row("A2", "A1", "")}, "", "style_group", "A1"},
        {{production_row("A1", "Lead", "F2"), production_row("A2", "A1", "F1")}, "qa_booking_factory_warning", "factories",
         "F1, F2"},
        {{production_row("A1", "Lead", "F1", "X"), production_row("A2", "A1", "F1", "W")}, "qa_booking_buyer_warning",
         "buyers", "W, X"},
    };
    // A row whose parent is Lead, in any case, stands for its own style, another for its parent:
    // A2 under A1 joins A1, while A1 and B1 under Lead stay two groups. Codes match without case,
    // outer spaces or hyphens. A blank row beside a good one is ignored, but blank rows alone are
    // refused.
    for (const auto& c : cases) {
        auto check = validate_inspection_booking_rows(c.rows);
        SCOPED_TRACE(Json(c.rows).dump());
        // A blank factory does not conflict with F1; two different ones do. The names in a warning
        // come sorted, so rows with F2 then F1 read "F1, F2".
        EXPECT_EQ(check.valid, std::string(c.key).empty());
        EXPECT_EQ(check.message_key, c.key);
        if (c.value_key) EXPECT_EQ(check.values[c.value_key], c.value);
    }
    // The key is also read from records that use these other field names, and the parent B1 wins
    // over the style's own b7.
    EXPECT_EQ(qa_style_group_key(Json{{"style_code", "b7"}, {"parent_summary", "B1"}}), "B1");
}

TEST(QaBookingRules, InspectionTypeAgainstTheHistory) {
    // The selected Production Order is P1 in each case, so a history entry counts only if one of
    // its lines holds P1.
    struct Case {
        const char* type;
        std::vector<Record> history;
        const char* key;
    } cases[] = {
        {"Final", {booked("Final", "In Progress", "", "2026-03-01T10:00:00", {"P1"})}, "qa_final_active_warning"},
        {"Final", {booked("Final", "Booked", "", "2026-03-01T10:00:00", {"P9", " P1 "})}, "qa_final_active_warning"},
        {"Final", {booked("Final", "Completed", "Pass", "2026-03-01T10:00:00", {"P1"})}, ""},
        {"Final", {booked("Final", "Cancelled", "", "2026-03-01T10:00:00", {"P1"})}, ""},
        {"Final", {booked("Re-Final", "Booked", "", "2026-03-01T10:00:00", {"P1"})}, ""},
        {"Final", {booked("Final", "Booked", "", "2026-03-01T10:00:00", {"P2"})}, ""},
        {"Inline", {booked("Final", "Booked", "", "2026-03-01T10:00:00", {"P1"})}, ""},
        {"Re-Final", {}, "qa_refinal_requires_reject"},
        {"Re-Final", {booked("Final", "Completed", "Pass", "2026-03-01T10:00:00", {"P1"})}, "qa_refinal_requires_reject"},
        {"Re-Final", {booked("Final", "In Progress", "", "2026-03-01T10:00:00", {"P1"})}, "qa_refinal_requires_reject"},
        {"Re-Final",
         {booked("Final", "Completed", "Pass", "2026-03-01T10:00:00", {"P1"}),
          booked("Re-Final", "Completed", " reject ", "2026-03-02T10:00:00", {"P1"})},
         ""},
        {"Re-Final",
         {booked("Final", "Completed", "Reject", "2026-03-02T10:00:00", {"P1"}),
          booked("Final", "Completed", "Pass", "2026-03-01T10:00:00", {"P1"})},
         ""},
        {"Re-Final",
         {booked("Final", "Completed", "Reject", "2026-03-01T10:00:00", {"P1"}),
          booked("Re-Final", "Completed", "Pass", "2026-03-03T10:00:00", {"P1"})},
         "qa_refinal_requires_reject"},
        {"Other", {booked("Final", "Booked", "", "2026-03-01T10:00:00", {"P1"})}, ""},
    };
    // A Final is refused while another Final for P1 is Booked or In Progress; a completed or
    // cancelled one does not block it. A Re-Final needs the latest completed result to be a
    // reject. Latest goes by updated_at, not list order: a Reject of 2 March listed before a Pass
    // of 1 March allows it, while a Pass of 3 March after a Reject of 1 March does not.
    for (const auto& c : cases)
        EXPECT_EQ(validate_inspection_type_history(c.type, {"P1"}, c.history), c.key) << c.type << " " << Json(c.history).dump();
    // Keys about the inspection type and keys about the chosen rows lead to different sentences.
    EXPECT_EQ(qa_booking_message_text("qa_final_active_warning"),
              "The inspection type is not valid for the selected PO history.");
    EXPECT_EQ(qa_booking_message_text("qa_booking_factory_warning"),
              "The selected Production Orders cannot be booked together.");
}

TEST(QaBookingRules, ReportNumbers) {
    // The date loses its hyphens, so that the hyphens left part the style, the factory, the date
    // and a later suffix.
    const std::string base = qa_report_number_base("ABC123", "F01", "2026-03-05");
    EXPECT_EQ(base, "ABC123-F01-20260305");
    // The plain base counts as the first number and suffixes start at -02. The first free one is
    // taken: with only -02 used, the base itself is still given out.
    struct Case {
        std::set<std::string> used;
        const char* number;
    } cases[] = {
        {{}, "ABC123-F01-20260305"},
        {{"ABC123-F01-20260305", "ABC123-F01-20260305-02"}, "ABC123-F01-20260305-03"},
        {{"ABC123-F01-20260305-02"}, "ABC123-F01-20260305"},
        {{"ABC123-F01-20260305"}, "ABC123-F01-20260305-02"},
    };
    for (const auto& c : cases) EXPECT_EQ(next_qa_report_number(base, c.used), c.number);
    std::set<std::string> full = {base};
    // The set holds the base and -02 to -99, padded as the numbers are: 2 gives -02 and 10 gives
    // -10.
    for (int i = 2; i <= 99; ++i) full.insert(base + (i < 10 ? "-0" : "-") + std::to_string(i));
    // Two digits are a minimum width, so numbering goes on with three instead of failing or
    // starting again.
    EXPECT_EQ(next_qa_report_number(base, full), base + "-100");
}
