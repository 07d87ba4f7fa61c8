// The quality tab's rows as a worker builds them from copies of the
// production orders and the tech-pack records: the season each inspection
// shows and its lead style's picture.
#include "data/quality/inspection_rows.h"

#include <gtest/gtest.h>

using namespace moravel;
using moravel::data::quality::QaRowIndex;

namespace {

// Builds by hand the kind of snapshot a load would give: the rows in order, and the places that
// lead from an id to a row. The field holding the id is a parameter because orders go by record_id
// and tech packs by style_code.
data::Snapshot qa_rows_snapshot(std::vector<Record> rows, const char* id_field) {
    auto snapshot = std::make_shared<data::RecordSnapshot>();
    for (auto& row : rows) {
        // The id has to be read and the place taken before the push. The size is then the index
        // this row is about to get, 0 for the first, and the move on the next line empties the
        // row.
        snapshot->positions.place(json_text(row[id_field]), snapshot->rows.size());
        snapshot->rows.push_back(std::make_shared<const Record>(std::move(row)));
    }
    snapshot->loaded = true;
    return snapshot;
}

// Each order line takes the group as its style, whatever style the order itself has, so a case
// that needs another line style must overwrite it afterwards.
Record qa_rows_inspection(const char* group, std::vector<const char*> orders, const char* season = "",
                          const char* image = "", const char* image_style = "") {
    // Starting from an array keeps production_orders an empty list, not null, when a case names no
    // orders.
    Json lines = Json::array();
    for (const char* id : orders) lines.push_back({{"production_record_id", id}, {"style", group}});
    Record record{{"inspection_id", "I1"}, {"style_group", group}, {"style_summary", group},
                  {"season", season},      {"image_path", image},  {"image_style", image_style},
                  {"production_orders", lines}};
    return record;
}

// The orders come first, then the tech packs. Orders p1 and p2 share style AB100, but only p2 has
// a picture. p3 has a blank image_path and a padded preview path. EF300 and GH400 are tech-pack
// styles without an order.
data::quality::QaRowSources qa_rows_sources() {
    return {qa_rows_snapshot({Record{{"record_id", "p1"}, {"style", "AB100"}, {"season", "FW26"}, {"image_path", ""}},
                              Record{{"record_id", "p2"}, {"style", "AB100"}, {"season", "SS27"},
                                     {"image_path", "/pics/ab100-order.png"}},
                              Record{{"record_id", "p3"}, {"style", "CD200"}, {"season", "FW26"}, {"image_path", ""},
                                     {"preview_image_path", " /pics/cd200-preview.png "}}},
                             "record_id"),
            qa_rows_snapshot({Record{{"style_code", "EF300"}, {"season", "Spring"}, {"season_year", "2027"},
                                     {"image_path", "/pics/ef300-pack.png"}},
                              Record{{"style_code", "GH400"}, {"season", "Fall 2026"}}},
                             "style_code")};
}

}  // namespace

TEST(QaRows, SeasonsShownForEachInspection) {
    // The same cases run with the index on and off, so a difference between the two ways of
    // looking up shows as a failure under its trace.
    for (bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "indexed" : "read as asked");
        QaRowIndex index(qa_rows_sources(), indexed);
        // In the first case p1, p2 and p3 give FW26, SS27 and FW26: the repeat is dropped and two
        // lines are left. EF300 has its season and year in separate fields, and Spring with 2027
        // becomes Spring-27.
        struct Case {
            Record inspection;
            const char* season;
        } cases[] = {
            {qa_rows_inspection("AB100", {"p1", "p2", "p3"}), "FW26\nSS27"},   // its loaded orders, one per line
            {qa_rows_inspection("AB100", {"p1", "gone"}), "FW26"},             // an order not loaded is skipped
            {qa_rows_inspection("AB100", {"p1"}, "Stored 26"), "Stored 26"},   // a stored season stays
            {qa_rows_inspection("EF300", {"gone"}), "Spring-27"},              // else its single style's
            {qa_rows_inspection("XY999", {"gone"}), ""},
        };
        for (const auto& c : cases) EXPECT_EQ(index.display_season(c.inspection), c.season) << c.inspection.dump();
        Record several = qa_rows_inspection("EF300", {"gone"});
        // The group alone would still give Spring-27, as in the case above. Only the second line
        // in the summary makes the season empty.
        several["style_summary"] = "EF300\nGH400";
        EXPECT_EQ(index.display_season(several), "") << "a summary of several styles names no one season";
    }
}

TEST(QaRows, TheLeadStylesPictureComesFromTheOrdersThenTheTechPacksThenTheBooking) {
    for (bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "indexed" : "read as asked");
        QaRowIndex index(qa_rows_sources(), indexed);
        // The first case lists only p1, whose picture is blank, yet expects p2's: orders are
        // searched by style, not just by the inspection's own lines. In the second, cd-200 finds
        // CD200 and the preview path comes back without its spaces.
        struct Case {
            Record inspection;
            const char* picture;
            const char* lead;
        } cases[] = {
            // A production picture wins over a stored snapshot of another picture.
            {qa_rows_inspection("AB100", {"p1"}, "", "/pics/old.png", "AB100"), "/pics/ab100-order.png", "AB100"},
            {qa_rows_inspection("cd-200", {"p3"}), "/pics/cd200-preview.png", "CD200"},
            {qa_rows_inspection("EF300", {}), "/pics/ef300-pack.png", "EF300"},
            // The booking's own picture, when it was taken for this style or for none.
            {qa_rows_inspection("XY999", {}, "", "/pics/xy.png", "XY999"), "/pics/xy.png", "XY999"},
            {qa_rows_inspection("XY999", {}, "", "/pics/xy.png", ""), "/pics/xy.png", "XY999"},
            // A snapshot taken for another style is not used.
            {qa_rows_inspection("XY999", {}, "", "/pics/other.png", "AB100"), "", "XY999"},
            {qa_rows_inspection("", {}), "", ""},
        };
        for (const auto& c : cases) {
            auto [picture, lead] = index.lead_style_image(c.inspection);
            EXPECT_EQ(picture, c.picture) << c.inspection.dump();
            EXPECT_EQ(lead, c.lead) << c.inspection.dump();
        }
        // Without a group or summary the first line's style leads.
        Record lines_only = qa_rows_inspection("", {"p9"});
        // The helper wrote the empty group into the line, so the style is set here. It comes back
        // as EF300, capitalised and without the dash.
        lines_only["production_orders"][0]["style"] = "ef-300";
        EXPECT_EQ(index.lead_style_image(lines_only).second, "EF300");

        // The finished row puts both lookups together: p2's picture with the style it belongs to,
        // but only p1's season, since p1 is the one order listed.
        Record row = index.display_row(qa_rows_inspection("AB100", {"p1"}));
        EXPECT_EQ(row["image_path"], "/pics/ab100-order.png");
        EXPECT_EQ(row["image_style"], "AB100");
        EXPECT_EQ(row["style"], "AB100");
        EXPECT_EQ(row["season"], "FW26");
    }
}
