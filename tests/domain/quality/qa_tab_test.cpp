// The quality tab's rules and the booking window's: how a row answers a
// filter, the sort keys of its cells, the progress cells brought in step,
// the checks of a save, the booking it sends and the fields an edit sends.
#include "domain/quality/booking_form.h"
#include "domain/quality/records.h"
#include "domain/quality/tab.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace moravel;
using namespace moravel::quality;

namespace {

// The number serves as id and report number alike. An empty date leaves its key out of the record,
// so the filters are tested on a missing date and not on an empty text.
Record tab_record(const char* number, const char* type, const char* booking, const char* inspection) {
    Record record{{"inspection_id", number}, {"report_number", number}, {"inspection_type", type},
                  {"status", "Booked"},      {"po_summary", "PO1\nPO2"}, {"style_summary", "AB100"}};
    if (*booking) record["booking_date"] = booking;
    if (*inspection) record["inspection_date"] = inspection;
    return record;
}

// The parent column carries the style group: "Lead" marks the leading style itself, and a further
// style names the leading one. The buyer can be changed alone for the case with two buyers.
Record order_row(const char* id, const char* style, const char* parent, const char* qty, const char* buyer = "Harbor") {
    return Record{{"record_id", id}, {"style", style},   {"parent", parent}, {"factory", "Orlan Apparel Vietnam"},
                  {"buyer", buyer},  {"po_number", std::string("PO-") + id}, {"production_order", std::string("PROD-") + id},
                  {"color", "Navy"}, {"season", "FW26"}, {"image_path", ""}, {"order_qty", qty}};
}

// A form that passes the checks of a save as it stands, so a case has to break just the one thing
// it tests. The blanks around the buyer are there to show that the payload trims them.
QaBookingForm booking_form(std::vector<Record> rows) {
    QaBookingForm form;
    for (const auto& row : rows) form.entries.push_back(qa_progress_entry(row));
    form.inspection_id = "0123456789abcdef0123456789abcdef";
    form.booking_date = "2026-03-05";
    form.inspection_date = "2026-03-06";
    form.factory_name = "Orlan Apparel Vietnam";
    form.factory_codes = {{"Orlan Apparel Vietnam", "ORL-VN01"}};
    form.buyer = " Harbor ";
    form.style_group = "AB100";
    form.created_by = "Editor";
    form.now = "2026-03-05T08:00:00";
    return form;
}

}  // namespace

TEST(QaTabRules, FiltersReadTheStoredTexts) {
    const std::vector<Record> records = {tab_record("R1", "Final", "2026-01-05", "2026-01-09"),
                                         tab_record("R2", "Re-Final", "2026-01-04", "2026-02-02"),
                                         tab_record("R3", "Inline", "", "2025-12-30"),
                                         tab_record("R4", "re-final", "2026-02-01", "")};
    struct Case {
        // The braces fill the field, the query, and the first and last date, in that order. The
        // field "__all__" searches the whole row.
        ListFilter filter;
        std::vector<std::string> shown;
    } cases[] = {
        {{"booking_date", "", "5-Jan-2026", ""}, {"R1", "R4"}},   // from the picker; no booking date: out
        {{"booking_date", "", "2026-01-05", ""}, {"R1", "R4"}},   // typed
        {{"booking_date", "", "", "2026-01-05"}, {"R1", "R2"}},
        {{"booking_date", "", "5-Jan-2026", "5-Jan-2026"}, {"R1"}},  // both bounds count
        {{"booking_date", "", "not a date", ""}, {}},
        {{"booking_date", "", "", ""}, {"R1", "R2", "R3", "R4"}},
        {{"__all__", "re-final", "", ""}, {"R2", "R4"}},
        {{"__all__", "2026-01", "", ""}, {"R1", "R2"}},  // booking or inspection date in January 2026
        {{"__all__", "po2", "", ""}, {"R1", "R2", "R3", "R4"}},
        {{"inspection_type", "  FINAL ", "", ""}, {"R1", "R2", "R4"}},
        {{"inspection_date", "", "2026-01-01", "2026-01-31"}, {"R1"}},
        {{"report_number", "", "", ""}, {"R1", "R2", "R3", "R4"}},
    };
    // From 5 January, R1 counts on the day itself and R4 after it, while R2 is a day early and R3
    // has no booking date. A bound that is not a date lets no row through, whereas two empty
    // bounds do not filter, so R3 is shown again.
    for (const auto& c : cases) {
        std::vector<std::string> shown;
        for (const auto& record : records)
            if (qa_row_matches(record, c.filter)) shown.push_back(record["report_number"]);
        EXPECT_EQ(shown, c.shown) << c.filter.field << " " << c.filter.query << " " << c.filter.from << ".." << c.filter.to;
    }
}

TEST(QaTabRules, QuantitiesSortByValueAndTextsWithoutCase) {
    struct Case {
        const char* key;
        // As plain text "125" would come before "8", and a capital C before a small b. The lists
        // are chosen so that such a comparison fails. An empty value comes first.
        std::vector<const char*> values;  // in ascending order
    } cases[] = {
        {"total_qty", {"", "300", "1,200", "12,000"}},  // as text 1,200 came before 300
        {"sample_size", {"8", "80", "125", "1,250"}},
        {"accept", {"0", "2", "10", "21"}},
        {"reject", {"1", "3", "11", "22"}},
        {"status", {"booked", "Cancelled", "Completed", "In Progress"}},
        {"updated_at", {"", "2026-01-05T09:00:00", "2026-01-05T10:00:00", "2026-02-01T00:00:00"}},
        {"booking_date", {"", "2025-12-31", "2026-01-04", "2026-01-05"}},
    };
    // Comparing neighbours strictly is enough to prove the order of a whole list, and it also
    // fails when two values get equal keys.
    for (const auto& c : cases)
        for (std::size_t i = 1; i < c.values.size(); ++i)
            EXPECT_TRUE(qa_sort_value(c.key, c.values[i - 1]) < qa_sort_value(c.key, c.values[i]))
                << c.key << ": " << c.values[i - 1] << " before " << c.values[i];
}

TEST(QaTabRules, LabelsAndCells) {
    // Underscores become blanks and each word gets a capital, so an abbreviation such as aql comes
    // out as "Aql".
    EXPECT_EQ(qa_field_label_fallback("po_summary"), "Po Summary");
    EXPECT_EQ(qa_field_label_fallback("aql_value"), "Aql Value");
    EXPECT_EQ(QA_COLUMNS().size(), 22u);
    EXPECT_EQ(QA_COLUMNS().front().key, "select_flag");
    EXPECT_EQ(QA_COLUMNS().back().key, "updated_at");
    Record record = tab_record("R1", "Final", "2026-01-05", "");
    record["total_qty"] = "1,200";
    record["result"] = nullptr;
    auto cells = qa_row_cells(record);
    // One cell fewer than there are columns: the leading select_flag column has no text, so a
    // cell's index is one below that of its column.
    ASSERT_EQ(cells.size(), 21u);
    EXPECT_EQ(cells[0], "R1");
    EXPECT_EQ(cells[3], "2026-01-05") << "dates show as stored";
    EXPECT_EQ(cells[4], "");
    // The cell keeps the line break between the orders.
    EXPECT_EQ(cells[10], "PO1\nPO2");
    EXPECT_EQ(cells[11], "1,200");
    EXPECT_EQ(cells[18], "") << "a null result shows nothing";
}

TEST(QaBookingWindowRules, TypedCellsAndTheirPairsInStep) {
    struct Case {
        const char* field;
        const char* typed;
        const char* stored;
    } typed[] = {
        {"inspection_qty", "-5", ""},  {"sewing_qty", "-5", ""},        {"sewing_percent", "-5", ""},
        {"packing_percent", "150", "100"}, {"sewing_qty", "150", "150"}, {"packing_qty", "abc", "0"},
        {"inspection_qty", " 1,200 ", "1,200"}, {"inspection_qty", "1.200", "1.2"}, {"sewing_percent", "33.333", "33.33"},
        {"inspection_qty", "", ""},
    };
    // A negative entry is cleared and an unreadable one becomes 0. Percentages stop at 100 but
    // quantities do not. The dot is a decimal point, so "1.200" is stored as "1.2", which the save
    // later refuses as not a whole number of pieces.
    for (const auto& c : typed) EXPECT_EQ(qa_committed_progress_text(c.field, c.typed), c.stored) << c.field << " " << c.typed;

    // 500 to inspect, 250 sewn: 50 %; 80 % sewn: 400 pieces; 400 to inspect: 100 %.
    QaProgressEntry entry = qa_progress_entry(order_row("1", "AB100", "Lead", "500"));
    EXPECT_EQ(entry.cell("inspection_qty"), "500") << "the order quantity to start with";
    EXPECT_EQ(entry.cell("sewing_qty"), "");
    // The steps work on one entry, each starting from the state the step before left, so they
    // cannot be reordered.
    struct Step {
        const char* field;
        const char* value;
        const char* sewing_qty;
        const char* sewing_percent;
        const char* packing_percent;
    } steps[] = {
        {"sewing_qty", "250", "250", "50", ""},
        {"sewing_percent", "80", "400", "80", ""},
        {"inspection_qty", "400", "400", "100", ""},
        {"packing_qty", "", "400", "100", "0"},  // a cleared quantity: 0 %
        {"inspection_qty", "0", "400", "", ""},  // no base: no percentages
        {"sewing_percent", "50", "", "50", ""},
    };
    for (const auto& step : steps) {
        entry.cells[step.field] = step.value;
        // The field just edited decides which side gives way. A new quantity recalculates its
        // percentage, 250 of 500 being 50, and a new percentage its quantity, 80 % of 500 being
        // 400. A new inspection quantity keeps the sewn pieces and changes the percentage.
        qa_bring_progress_in_step(entry, step.field);
        EXPECT_EQ(entry.cell("sewing_qty"), step.sewing_qty) << step.field << "=" << step.value;
        EXPECT_EQ(entry.cell("sewing_percent"), step.sewing_percent) << step.field << "=" << step.value;
        // Packing stays empty through the first three steps: a pair that was not filled in is not
        // set to 0 by edits elsewhere. Once the base is 0, its percentage is cleared again.
        EXPECT_EQ(entry.cell("packing_percent"), step.packing_percent) << step.field << "=" << step.value;
    }
    // An edit shows the stored line values.
    Record line = order_row("2", "AB100", "Lead", "700");
    // The stored 650 has to win over the order quantity of 700, which is a starting value for new
    // bookings alone.
    line["inspection_qty"] = "650";
    line["packing_percent"] = "20";
    QaProgressEntry stored = qa_progress_entry(line);
    EXPECT_EQ(stored.cell("inspection_qty"), "650");
    EXPECT_EQ(stored.cell("packing_percent"), "20");
}

TEST(QaBookingWindowRules, DatesAndTheReportNumberPreview) {
    struct Case {
        const char* text;
        const char* iso;  // empty: not a date
    } cases[] = {{"5-Mar-2026", "2026-03-05"}, {"2026-03-05", "2026-03-05"}, {"15-dec-2025", "2025-12-15"},
                 {"31-Feb-2026", ""},          {"2026-3-5", ""},            {"05/03/2026", ""},
                 {"", ""},                     {"5-March-2026", ""}};
    // The accepted forms are day, three-letter month in any case and year, or the ISO form with
    // two-digit month and day. A day that the month does not have is refused, not moved into the
    // next month.
    for (const auto& c : cases) {
        auto date = qa_booking_date(c.text);
        EXPECT_EQ(date ? qa_iso_date(*date) : std::string(), c.iso) << c.text;
    }
    EXPECT_EQ(qa_report_number_preview("AB100", "ORL-VN01", "5-Mar-2026"), "AB100-ORL-VN01-20260305");
    // Without a factory code its hyphen is left out too.
    EXPECT_EQ(qa_report_number_preview("AB100", "", "2026-03-05"), "AB100-20260305");
    // The preview also has to cope with a date still being typed: text that is no date goes in as
    // it is, less its hyphens.
    EXPECT_EQ(qa_report_number_preview("AB100", "F1", "soon-ish"), "AB100-F1-soonish");
}

TEST(QaBookingWindowRules, ASaveIsCheckedInOrderThenSendsTheBooking) {
    struct Case {
        const char* name;
        // Changes a freshly built form, so no case sees what another one did.
        std::function<void(QaBookingForm&)> change;
        // The text key of the refusal, or empty when the booking may be sent.
        const char* refusal;
    } cases[] = {
        {"as opened", [](QaBookingForm&) {}, ""},
        {"same day", [](QaBookingForm& f) { f.inspection_date = "5-Mar-2026"; }, ""},
        {"a day early", [](QaBookingForm& f) { f.inspection_date = "4-Mar-2026"; }, "qa_inspection_date_warning"},
        {"typed date", [](QaBookingForm& f) { f.booking_date = "March 5"; }, "qa_date_invalid"},
        {"factory not listed", [](QaBookingForm& f) { f.factory_name = "Somewhere Else"; }, "qa_factory_required"},
        {"no factory", [](QaBookingForm& f) { f.factory_name = ""; }, "qa_factory_required"},
        {"zero to inspect", [](QaBookingForm& f) { f.entries[1].cells["inspection_qty"] = "0"; }, "qa_qty_required"},
        {"a Vietnamese thousands dot", [](QaBookingForm& f) { f.entries[1].cells["inspection_qty"] = "1.2"; },
         "qa_qty_whole"},
        {"over 100 %", [](QaBookingForm& f) { f.entries[0].cells["sewing_percent"] = "120"; }, "qa_percent_range"},
        {"two buyers",
         [](QaBookingForm& f) { f.entries[1] = qa_progress_entry(order_row("2", "AB101", "AB100", "700", "Alder")); },
         "qa_booking_buyer_warning"},
    };
    for (const auto& c : cases) {
        QaBookingForm form = booking_form({order_row("1", "AB100", "Lead", "500"), order_row("2", "ab-101", "AB100", "700")});
        c.change(form);
        // The check returns either a refusal with the values its message needs or the payload to
        // send, so the caller has to look at refusal_key first.
        QaBookingCheck check = qa_booking_payload(form);
        EXPECT_EQ(check.refusal_key, c.refusal) << c.name;
        if (check.refusal_key == "qa_qty_whole") {
            EXPECT_EQ(check.values["po"], "PO-2") << "the refusal names the order";
            EXPECT_EQ(qa_booking_form_text(check.refusal_key, check.values),
                      "Inspection Qty must be a whole number of pieces: 1.2 for PO PO-2.");
        }
    }
    QaBookingForm form = booking_form({order_row("1", "AB100", "Lead", "500"), order_row("2", "ab-101", "AB100", "700")});
    // Given in the picker's form here; the payload must carry the ISO form.
    form.booking_date = "5-Mar-2026";
    form.inspection_level = "General II";
    form.entries[0].cells["sewing_qty"] = "250";
    // A cell set directly does not update its pair, so the percentage of 250 from 500 has to be
    // worked out before the payload is read.
    qa_bring_progress_in_step(form.entries[0], "sewing_qty");
    Record booking = qa_booking_payload(form).payload;
    EXPECT_EQ(booking["inspection_id"], form.inspection_id) << "the id made when the window opened";
    EXPECT_EQ(booking["status"], "Booked");
    EXPECT_EQ(booking["booking_date"], "2026-03-05");
    EXPECT_EQ(booking["factory_code"], "ORL-VN01");
    EXPECT_EQ(booking["buyer"], "Harbor");
    // 500 + 700 = 1,200 pieces, the upper end of the lot range for J at General II, with a sample
    // of 80.
    EXPECT_EQ(booking["total_qty"], "1,200");
    EXPECT_EQ(booking["code_letter"], "J");
    EXPECT_EQ(booking["sample_size"], "80");
    EXPECT_EQ(booking["season"], "FW26");
    EXPECT_EQ(booking["created_by"], "Editor");
    ASSERT_EQ(booking["production_orders"].size(), 2u);
    const Json& second = booking["production_orders"][1];
    EXPECT_EQ(second["production_record_id"], "2");
    // The style was given as "ab-101" and is sent in capitals without the hyphen.
    EXPECT_EQ(second["style"], "AB101");
    EXPECT_EQ(second["sewing_qty"], "") << "nothing shown, nothing stored";
    EXPECT_EQ(booking["production_orders"][0]["sewing_percent"], "50");
    // One piece more crosses the lot range: J becomes K at General II.
    form.entries[1].cells["inspection_qty"] = "701";
    EXPECT_EQ(qa_booking_payload(form).payload["code_letter"], "K");
}

TEST(QaBookingWindowRules, AnEditSendsOnlyWhatChangedWithTheValuesItOpenedWith) {
    QaBookingForm form = booking_form({order_row("1", "AB100", "Lead", "500"), order_row("2", "AB101", "AB100", "700")});
    // The opened record is made from the same form, so its texts have the form a payload gives
    // them, and a difference found below is a real edit.
    Record opened = qa_booking_payload(form).payload;
    opened["report_number"] = "AB100-ORL-VN01-20260305";
    opened["status"] = "Booked";
    opened["inspection_report"] = Json::object();

    QaBookingForm edit = form;
    // Setting the opened record turns the form into an edit; its report number is then carried
    // into the payload and not made anew.
    edit.opened = opened;
    edit.status = "Booked";
    // The report number and the inspection report, which this window does not edit, must not show
    // up as changes either.
    EXPECT_TRUE(qa_booking_edits(opened, qa_booking_payload(edit).payload).cells.empty()) << "nothing changed, nothing sent";

    edit.inspection_date = "2026-03-09";
    edit.status = "Confirmed";
    edit.entries[1].cells["inspection_qty"] = "650";
    Record payload = qa_booking_payload(edit).payload;
    EXPECT_EQ(payload["report_number"], "AB100-ORL-VN01-20260305");
    // The last argument gives the labels to show for the fields, by key.
    RecordEdits edits = qa_booking_edits(opened, payload, {{"inspection_date", "Inspection Date"}});
    std::vector<std::string> paths;
    for (const auto& cell : edits.cells) paths.push_back(cell.path.dump());
    // The edits follow an order of their own and not the order in which the form was changed. A
    // line is addressed by its production record id and not by its position. The total falls from
    // 1,200 to 1,150 as well, but as a derived value it is not among the edits.
    EXPECT_EQ(paths, (std::vector<std::string>{
                         R"(["status"])", R"(["inspection_date"])",
                         R"(["production_orders",{"match":{"production_record_id":"2"}},"inspection_qty"])"}));
    // The base is the value the window opened with, sent next to the new one.
    EXPECT_EQ(edits.cells[1].base, "2026-03-06");
    EXPECT_EQ(edits.cells[1].value, "2026-03-09");
    EXPECT_EQ(edits.cells[1].label, "Inspection Date");
    EXPECT_EQ(edits.cells[2].base, "700");
    EXPECT_EQ(edits.cells[2].value, "650");
    // No production line was added or removed; a changed quantity inside a line is a cell edit.
    EXPECT_TRUE(edits.entries.empty());
}
