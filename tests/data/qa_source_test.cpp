// Inspections and the defect library through the data source: the server's
// routes, online and in local mode through the local server; without a server
// nothing is read from the file, and an unreachable server fails the load with
// its text and nothing falls back.
#include "data/quality/inspection_source.h"

#include "data_fixture.h"
#include "net/server_api.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::data;

namespace {

// A booking with one order line. The group, factory and date are the same for each call, so two
// bookings differ only in their ids and ask for the same report number.
Json qa_source_booking(const char* id, const char* production_id) {
    return Json{{"inspection_id", id},
                {"inspection_type", "Final"},
                {"style_group", "ABC123"},
                {"factory_code", "F01"},
                {"booking_date", "2026-03-05"},
                {"production_orders",
                 {{{"production_record_id", production_id}, {"style", "ABC123"}, {"inspection_qty", "500"}}}}};
}

class QaSource : public test::DataServerTest {};

}  // namespace

TEST_P(QaSource, OnlineAndLocalModeRunTheSameRulesOnTheServer) {
    // Online has to run first. Both rounds book into the same store, and the second one's report
    // number and the row count after the loop depend on the first booking still being there.
    for (bool server : {true, false}) {
        if (server) use_server(base_url());
        else use_local_server();
        SCOPED_TRACE(server ? "online" : "local mode");
        std::string id = server ? "S1" : "L1";
        Record booked = data::quality::create_qa_inspection_in_source(ctx(), qa_source_booking(id.c_str(), id.c_str()));
        // The number is built from group, factory and the date without dashes: ABC123, F01 and
        // 20260305. The second booking has the same three parts, so it gets -02.
        EXPECT_EQ(booked["report_number"], server ? "ABC123-F01-20260305" : "ABC123-F01-20260305-02");
        EXPECT_EQ(booked["created_by"], "editor@x.com") << "the server names the signed-in account";
        RecordEdits edits;
        edits.cells.push_back({Json::array({"status"}), "Booked", "Confirmed", "Status"});
        // The status edit has to come before the start, because booking information is locked from
        // then on.
        EXPECT_EQ(data::quality::edit_qa_inspection_booking_in_source(ctx(), id, edits)["status"], "Confirmed");
        data::quality::start_qa_inspection_in_source(ctx(), id);
        Json report = {{"defects", Json::array()}};
        Record done = data::quality::save_qa_inspection_report_in_source(ctx(), id, report, "Pass", std::nullopt, true);
        EXPECT_EQ(done["status"], "Completed");
        // A completed inspection's booking stays as it was.
        RecordEdits late;
        late.cells.push_back({Json::array({"buyer"}), nullptr, "X", "Buyer"});
        try {
            data::quality::edit_qa_inspection_booking_in_source(ctx(), id, late);
            // This records a failure without throwing, so the handler below sees only what the
            // edit itself threw.
            ADD_FAILURE() << "the edit of a completed inspection went through";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find("Booking information is locked after the inspection starts."),
                      std::string::npos)
                << error.what();
        }
        auto one = data::quality::load_qa_inspection_from_source(ctx(), id);
        ASSERT_TRUE(one);
        EXPECT_EQ((*one)["inspection_report"], report);
        EXPECT_EQ(data::quality::load_qa_defect_codes_from_source(ctx()).size(), 71u);
    }
    // Back online, the list holds S1 and L1, so the booking made in local mode is visible here and
    // can be deleted here too.
    use_server(base_url());
    auto rows = data::quality::load_qa_inspection_rows_from_source(ctx());
    ASSERT_EQ(rows.size(), 2u);
    // List rows come without the report, although loading S1 or L1 singly returned it. Code that
    // needs the report must load the one inspection.
    for (const auto& row : rows) EXPECT_FALSE(row.contains("inspection_report"));
    data::quality::delete_qa_inspection_from_source(ctx(), "L1");
    EXPECT_FALSE(data::quality::load_qa_inspection_from_source(ctx(), "L1"));

    use_no_server();
    EXPECT_THROW(data::quality::load_qa_inspection_rows_from_source(ctx()), std::exception)
        << "without a server nothing is read from this computer's file";
    use_refused_server();
    try {
        data::quality::load_qa_inspection_rows_from_source(ctx());
        ADD_FAILURE() << "an unreachable server gave rows";
    } catch (const std::exception& error) {
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix and leaves the rest of the text open.
        EXPECT_EQ(std::string(error.what()).rfind("Connection failed: ", 0), 0u) << error.what();
    }
}

MORAVEL_STORE_TEST_SUITE(QaSource);
