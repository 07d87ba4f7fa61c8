// The production order's rules as tables of cases: plans, cartons, over/short,
// batches, number texts, shared values, overlays and factories.
#include "core/record_edits.h"
#include "core/text.h"
#include "domain/production/liquidation_rules.h"
#include "domain/production/overlays.h"
#include "domain/production/record.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain::production;

namespace {

// When the fields give no row, the EXPECT notes the failure and the empty record lets the test go
// on; reading the empty optional directly would be undefined.
Record production_order(Json fields) {
    auto row = normalize_production_order_row(fields);
    EXPECT_TRUE(row.has_value());
    return row.value_or(Record::object());
}

}  // namespace

TEST(ProductionRecord, NormalisedOrderHasItsFieldsInOrderAndFillsIdentity) {
    EXPECT_EQ(PRODUCTION_ORDER_FIELDS().size(), 46u);
    EXPECT_FALSE(normalize_production_order_row(Json::array()).has_value());
    // No record id is given, so one of 32 characters is made, and its first 8 give the production
    // order number. The number 0 and false both become empty text, and extra is no field of an
    // order and is dropped.
    Record row = production_order({{"style", "ab-12 c"}, {"status", " Shipped "}, {"order_qty", 0}, {"extra", "x"},
                                   {"notes", false}});
    EXPECT_EQ(row.size(), 46u);
    EXPECT_EQ(row.begin().key(), "record_id");
    EXPECT_EQ(json_text(row["record_id"]).size(), 32u);
    EXPECT_EQ(row["style"], "AB12C");
    EXPECT_EQ(row["status"], "shipped");
    EXPECT_EQ(row["order_qty"], "");
    EXPECT_EQ(row["notes"], "");
    EXPECT_FALSE(row.contains("extra"));
    EXPECT_EQ(row["production_order"], "PROD-" + to_upper_ascii(json_text(row["record_id"]).substr(0, 8)));
    EXPECT_EQ(row["updated_at"], row["created_at"]);
    EXPECT_EQ(production_order({{"status", "done"}})["status"], "draft");
}

TEST(ProductionRecord, PlannedExFactoryDate) {
    struct Case {
        const char* ship_date;
        const char* stored_plan;
        // The plan is the ship date less 40 days: 2026-09-10 goes back 10 days to 31 August and 30
        // more to 1 August. A text that is no date, or a day that does not exist such as 30
        // February, gives no plan.
        const char* plan;
    } cases[] = {
        {"2026-09-10", "", "2026-08-01"},
        {"03/04/2026", "", "2026-01-23"},   // month first
        {"25/04/2026", "", "2026-03-16"},   // day first when the month cannot be 25
        {"10-Sep-2026", "", "2026-08-01"},
        {"10-september-2026", "", "2026-08-01"},
        {"2026-09-10 00:00:00", "", ""},    // a time part reads as no date
        {"soon", "", ""},
        {"2026-02-30", "", ""},
        {"2026-09-10", "2026-07-01", "2026-07-01"},  // a stored plan stays
    };
    for (const auto& c : cases) {
        Record row = production_order({{"ship_date", c.ship_date}, {"ex_fty_date_plan", c.stored_plan}});
        EXPECT_EQ(row["ex_fty_date_plan"], c.plan) << c.ship_date;
    }
}

TEST(ProductionRecord, Cartons) {
    // 1000 / 24 is 41 full cartons with 16 units left over. The rest goes into an odd carton, 25
    // cm high when it is at least half full (12 of 24) and 15 cm when less (2 of 48). Without a
    // rest the dimension is emptied; a zero ship quantity or zero units per carton leaves the
    // three values as they were.
    struct Case {
        const char* ship;
        const char* per_carton;
        const char* cartons;
        const char* odd;
        const char* odd_dimension;
    } cases[] = {
        {"1000", "24", "41", "16", "60 x 48 x 25 (cm)"},
        {"1010", "48", "21", "2", "60 x 48 x 15 (cm)"},
        {"36", "24", "1", "12", "60 x 48 x 25 (cm)"},  // exactly half
        {"960", "48", "20", "0", ""},
        {"0", "24", "7", "3", "keep"},  // nothing changes
        {"100", "0", "7", "3", "keep"},
    };
    for (const auto& c : cases) {
        Record row = default_production_order_payload();
        row["ship_qty"] = c.ship;
        row["unit_per_carton"] = c.per_carton;
        // None of the calculated rows gives 7, 3 or keep, so a field left alone is told apart from
        // one that was set.
        row["carton_qty"] = "7";
        row["odd_carton_qty"] = "3";
        row["odd_carton_dimension"] = "keep";
        recalculate_production_packing(row);
        EXPECT_EQ(row["carton_qty"], c.cartons) << c.ship << "/" << c.per_carton;
        EXPECT_EQ(row["odd_carton_qty"], c.odd) << c.ship << "/" << c.per_carton;
        EXPECT_EQ(row["odd_carton_dimension"], c.odd_dimension) << c.ship << "/" << c.per_carton;
    }
}

TEST(ProductionRecord, OverShortShipment) {
    // Shipped less ordered, and that difference as a share of the order: 1 of 3 is -2 and
    // -66.6667%, with four decimals. An order quantity of 0 cannot be divided by, so the percent
    // stays as it was; with both 0 the quantity stays too.
    struct Case {
        const char* order;
        const char* ship;
        const char* qty;
        const char* percent;
    } cases[] = {
        {"1000", "980", "-20", "-2%"},
        {"3", "1", "-2", "-66.6667%"},
        {"0", "50", "50", "old%"},
        {"0", "0", "old", "old%"},
        {"1,000", "1,250", "250", "25%"},
    };
    for (const auto& c : cases) {
        Record row = default_production_order_payload();
        row["order_qty"] = c.order;
        row["ship_qty"] = c.ship;
        row["over_short_ship_qty"] = "old";
        row["over_short_ship_percent"] = "old%";
        recalculate_production_balance(row);
        EXPECT_EQ(row["over_short_ship_qty"], c.qty) << c.order << "/" << c.ship;
        EXPECT_EQ(row["over_short_ship_percent"], c.percent) << c.order << "/" << c.ship;
    }
    // An in-house date and no shipment: every figure 0, so the order is 1200 short.
    Record row = production_order({{"ship_date", "2026-09-10"}, {"order_qty", "1200"}});
    for (const char* key : {"ship_qty", "carton_qty", "odd_carton_qty", "cbm", "net_weight", "gross_weight"})
        EXPECT_EQ(row[key], "0") << key;
    // 0 - 1200, worked out during normalising, as no recalculation is called here.
    EXPECT_EQ(row["over_short_ship_qty"], "-1200");
    EXPECT_EQ(row["over_short_ship_percent"], "-100%");
}

TEST(ProductionRecord, NumberAndDateTexts) {
    struct Case {
        Json value;
        const char* number_text;
    } numbers[] = {
        {"12", "12"},       {"-1200", "-1200"},  {"2.50", "2.5"},     {"-66.666666", "-66.6667"},
        {"1,234.5%", "1234.5"}, {"abc", ""},     {"", ""},            {"0", "0"},
        {"0.00004", "0"},   {"1e3", "1000"},     {Json(2.25), "2.25"}, {" 7 ", "7"},
        {"0.00005", "0.0001"}, {"12abc", "0"},
    };
    // At most four decimals are kept, without trailing zeros: 0.00005 rounds to 0.0001 and 0.00004
    // to 0. Commas, a percent sign and outer spaces are taken off. The text abc, which has no
    // digits, gives empty text, but 12abc, which has some and is still no number, gives 0.
    for (const auto& c : numbers) EXPECT_EQ(production_number_text(c.value), c.number_text) << c.value.dump();
    // Rounding would leave a minus zero here, and its sign must not show. In the table below 1e300
    // * 1e300 overflows to infinity, which is written as 0 too.
    EXPECT_EQ(production_format_number(-0.00001), "0");
    // Whole numbers near and past where their digits are written straight.
    for (const auto& [value, text] : std::vector<std::pair<double, const char*>>{
             {-0.0, "0"}, {-42.0, "-42"}, {999999999999999.0, "999999999999999"},
             {1e15, "1000000000000000"}, {-1e15, "-1000000000000000"}, {2.00001, "2"}, {1e300 * 1e300, "0"}})
        EXPECT_EQ(production_format_number(value), text) << value;
    EXPECT_EQ(production_excel_number("1,000.00004"), 1000.0);
    EXPECT_EQ(production_excel_number("2.5"), 2.5);
    EXPECT_EQ(production_date_text(" 00:00:00 "), "");
    EXPECT_EQ(production_date_text("0"), "");
    EXPECT_EQ(production_date_text(" 2026-01-02 "), "2026-01-02");
    // Among the texts that read as dates the greatest wins, and a time behind the same day makes
    // it the later. The word later loses to them, although it sorts after the digits.
    EXPECT_EQ(production_latest_date_text({"2026-01-02", "", "2026-03-01 10:00", "2026-03-01", "later"}),
              "2026-03-01 10:00");
    // With no date in the list the last text that is not empty is taken, and not the greatest,
    // which would be soon.
    EXPECT_EQ(production_latest_date_text({"soon", "later", ""}), "later");
    EXPECT_EQ(production_latest_date_text({}), "");
    // The first word ab-12, which has digits, gives the key alone. Style no 7, whose first word
    // has none, gives its words joined.
    EXPECT_EQ(production_shipment_style_key("  ab-12   Navy dress "), "AB12");
    EXPECT_EQ(production_shipment_style_key("Style no 7"), "STYLENO7");
    EXPECT_EQ(production_shipment_color_key(" Navy   Blue (410) "), "navy blue");
}

TEST(ProductionRecord, Batches) {
    // Three elements, the second empty: batches 1 and 3, written back as 1 and 2.
    Record row = default_production_order_payload();
    row["ex_factory_schedule_json"] =
        R"([{"ship_qty":"100","ex_fty_date_plan":"2026-05-01","color":"Navy"},{"cbm":""},)"
        R"({"ship_qty":"50.5","ex_fty_date_plan":"2026-06-01","net_weight":"x1"}])";
    auto batches = load_production_ex_factory_schedule(row);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0]["batch_no"], "1");
    EXPECT_EQ(batches[1]["batch_no"], "3");
    EXPECT_EQ(batches[1]["net_weight"], "0");
    std::vector<Json> as_json(batches.begin(), batches.end());
    EXPECT_EQ(dump_production_ex_factory_schedule(as_json),
              R"([{"batch_no":"1","color":"Navy","ex_fty_date_plan":"2026-05-01","ship_qty":"100"},)"
              R"({"batch_no":"2","ex_fty_date_plan":"2026-06-01","ship_qty":"50.5","net_weight":"0"}])");
    // Batches that hold nothing are dropped, and with none left the text is empty, not "[]".
    EXPECT_EQ(dump_production_ex_factory_schedule({Json::object(), Json{{"color", " "}}}), "");
    // A colour with quotes, a tab and Vietnamese letters is written as the JSON writer writes it.
    const std::string odd = "Navy \"Deep\"\tXanh \xC4\x91\xE1\xBA\xADm";
    EXPECT_EQ(dump_production_ex_factory_schedule(std::vector<Json>{Json{{"ship_qty", 3}, {"color", odd}}}),
              dump_json(Json::array({Json{{"batch_no", "1"}, {"color", odd}, {"ship_qty", "3"}}})));

    row["unit_per_carton"] = "10";
    row["carton_qty"] = "99";
    // The batches override the order's own figures: 100 + 50.5 = 150.5 shipped, and the later of
    // the two dates. No batch holds a carton quantity, so it becomes 0 in place of 99, and in
    // place of the 15 that 150.5 / 10 would give.
    Record normalised = production_order(row);
    EXPECT_EQ(normalised["ship_qty"], "150.5");
    EXPECT_EQ(normalised["ex_fty_date_plan"], "2026-06-01");
    EXPECT_EQ(normalised["carton_qty"], "0");  // the batches' total, not recalculated

    // Unreadable batches: no totals, and no cartons either.
    Record broken = production_order({{"ex_factory_schedule_json", "[oops"}, {"ship_qty", "100"},
                                      {"unit_per_carton", "10"}, {"carton_qty", "4"}});
    // A recalculation would have given 100 / 10 = 10, so the 4 shows that the cartons were left
    // alone.
    EXPECT_EQ(broken["carton_qty"], "4");
    // No batches stored: the order itself is batch 1.
    auto own = load_production_ex_factory_schedule(production_order({{"ship_qty", "5"}, {"color", "Red"}}));
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0]["color"], "Red");
}

// An order without a schedule text is its own one batch: its totals are the
// totals of that batch as read, whatever its figures hold.
TEST(ProductionRecord, AnOrdersOwnFiguresTotalAsItsOneBatch) {
    const std::vector<Record> cases = {
        {{"ship_qty", "1,200"}, {"unit_per_carton", "50"}},
        {{"ship_qty", "12.34567"}, {"cbm", "0.5"}, {"net_weight", "x1"}, {"gross_weight", ""}},
        {{"actual_ex_fty", "2026-05-01"}, {"final_inspection_date", "bad date"}, {"color", "Navy"}},
        {{"color", "Red"}},  // a colour alone is no figure
        {{"ship_qty", " "}, {"carton_qty", Json()}},
        {{"odd_carton_qty", 3}, {"ex_fty_date_plan", "05/06/2026"}, {"ship_qty", -2}},
        {{"carton_qty", "abc"}},
        Record::object(),
    };
    for (const auto& given : cases) {
        // The expected record is worked out the long way: read the order as its batch, take the
        // totals, and copy those that are not empty. An order that reads as no batch stays as it
        // is. The direct function must reach the same result in place.
        Record expected = given;
        if (auto batches = load_production_ex_factory_schedule(given); !batches.empty()) {
            const Record totals = production_ex_factory_schedule_totals(batches);
            for (const auto& [key, value] : totals.items())
                if (!json_text(value).empty()) expected[key] = value;
        }
        Record row = given;
        apply_production_ex_factory_schedule_totals(row);
        EXPECT_EQ(row, expected) << given.dump();
    }
}

TEST(ProductionRecord, SharedValuesPerStyleAndSeason) {
    // The style loses its spaces and turns upper case; the season turns lower case with one space
    // for a run of blanks, so that different spellings meet in one key.
    EXPECT_EQ(production_style_season_key(Json{{"style", "ab 1"}, {"season", "  Spring \t 26 "}}),
              StyleSeasonKey("AB1", "spring 26"));
    EXPECT_EQ(production_style_season_text(production_style_season_key(Json{{"season", "x"}})), "");

    Record row = production_order({{"style", "A1"}, {"ship_qty", "100"}, {"factory", "Old"}, {"mr_pic", "Ann"}});
    // The shared values are applied as a set: mr_pic is missing from them, so Ann is cleared and
    // not kept. The new units per carton then bring the packing up to date: 100 / 30 is 3 cartons
    // with 10 left over.
    Record shared = apply_production_shared_fields(row, Json{{"factory", "New"}, {"unit_per_carton", "30"}},
                                                   "2026-01-01 10:00:00");
    EXPECT_EQ(shared["factory"], "New");
    EXPECT_EQ(shared["mr_pic"], "");
    EXPECT_EQ(shared["carton_qty"], "3");
    EXPECT_EQ(shared["odd_carton_qty"], "10");
    EXPECT_EQ(shared["updated_at"], "2026-01-01 10:00:00");

    // Two overlays of one style and season: the newer with a factory and an
    // empty merchandiser gives all three values.
    std::vector<Record> saved = {
        Record{{"record_id", "po-2-A1"}, {"style", "A1"}, {"season", "Fall"}, {"factory", "F2"},
               {"updated_at", "2026-02-01 00:00:00"}},
        Record{{"record_id", "po-1-A1"}, {"style", "A1"}, {"season", "fall"}, {"factory", "F1"}, {"mr_pic", "Ann"},
               {"updated_at", "2026-01-01 00:00:00"}},
        Record{{"record_id", "po-3-A1"}, {"style", "A1"}, {"season", "fall"}, {"notes", "newest, no shared value"},
               {"updated_at", "2026-03-01 00:00:00"}},
        Record{{"record_id", "po-4"}, {"style", ""}, {"factory", "F9"}, {"updated_at", "2027-01-01 00:00:00"}},
    };
    auto by_key = production_saved_shared_fields_by_style_season(saved);
    // Fall and fall are one season, and the overlay without a style has no key, although it is the
    // newest of the four.
    ASSERT_EQ(by_key.size(), 1u);
    Record values = by_key.at({"A1", "fall"});
    EXPECT_EQ(values["factory"], "F2");
    EXPECT_EQ(values["mr_pic"], "");
}

// A field set on a stored overlay gives what setting it and compacting
// again gives, whether the overlay is in its stored form or not.
TEST(ProductionRecord, AFieldSetOnAStoredOverlayIsWhatCompactingAgainGives) {
    const Json stored = compact_production_overlay(Json{{"record_id", "po-1-A1"}, {"style", "A1"}, {"season", "Fall"},
                                                        {"factory", "Old"}, {"notes", "keep"},
                                                        {"updated_at", "2026-01-01 08:00:00"}});
    struct Case {
        const char* what;
        // Some overlays are not in stored form: padded values, keys out of order, a key that is
        // not stored, a number, an empty text. Setting one field must bring the others into form
        // as well, since compacting would.
        Json overlay;
        const char* key;
        const char* text;
    } cases[] = {
        {"held key, new text", stored, "factory", "Orlan BD"},
        {"held key, padded text", stored, "factory", "  Orlan BD "},
        {"held key emptied", stored, "factory", " "},
        {"key it lacks", stored, "mr_pic", "Lan"},
        {"key it lacks, empty", stored, "mr_pic", ""},
        {"key it lacks, padded", stored, "ship_qty", "  1200 "},
        {"key it lacks, after every other", stored, "materials_json", "[]"},
        {"key it lacks, the id alone held", Json{{"record_id", "po-9"}}, "ship_qty", "5"},
        {"the stamp", stored, "updated_at", "2026-02-02 09:00:00"},
        {"first key before the others", Json{{"record_id", "po-2"}, {"notes", "n"}}, "source_type", "purchase_order"},
        {"padded value stored", Json{{"record_id", "po-3"}, {"factory", " F "}, {"notes", "n"}}, "factory", "F2"},
        {"keys out of order", Json{{"record_id", "po-4"}, {"notes", "n"}, {"factory", "F"}}, "factory", "F2"},
        {"a key not stored", Json{{"record_id", "po-5"}, {"buyer", "B"}, {"factory", "F"}}, "factory", "F2"},
        {"a number", Json{{"record_id", "po-6"}, {"unit_per_carton", 12}}, "unit_per_carton", "20"},
        {"an empty text kept", Json{{"record_id", "po-7"}, {"mr_pic", ""}, {"factory", "F"}}, "factory", "F2"},
        {"record id not first", Json{{"factory", "F"}, {"record_id", "po-8"}}, "factory", "F2"},
    };
    for (const auto& c : cases) {
        Record expected = c.overlay;
        expected[c.key] = c.text;
        expected = compact_production_overlay(expected);
        Record set = c.overlay;
        set_stored_production_overlay_field(set, c.key, c.text);
        // Compared as text, so the place of a key and the difference between 12 and "12" count,
        // not just the values.
        EXPECT_EQ(set.dump(), expected.dump()) << c.what;
    }
}

TEST(ProductionRecord, OverlaysCompactAndMerge) {
    EXPECT_EQ(PRODUCTION_SAVED_DETAIL_KEYS().size(), 30u);
    Record order = production_order({{"record_id", "po-7-A1"}, {"style", "A1"}, {"season", "Fall"},
                                     {"order_qty", "100"}, {"status", "approved"}, {"buyer", "B"},
                                     {"updated_at", "2026-01-01 00:00:00"}});
    Record overlay = compact_production_overlay(order);
    // buyer is not among the stored keys and notes is empty, so neither is kept. The record id
    // stays even when it is empty, as the overlay made from nothing shows.
    EXPECT_FALSE(overlay.contains("buyer"));
    EXPECT_FALSE(overlay.contains("notes"));
    EXPECT_EQ(compact_production_overlay(Json::object()), Record({{"record_id", ""}}));

    Json saved = {{"record_id", "po-7-A1"}, {"ship_qty", "90"}, {"style", "ZZ"}, {"notes", " "},
                  {"updated_at", "2026-02-02 00:00:00"}};
    Record merged = merge_production_overlay(order, &saved);
    EXPECT_EQ(merged["ship_qty"], "90");
    EXPECT_EQ(merged["style"], "A1");  // identity never from the overlay
    EXPECT_EQ(merged["status"], "approved");
    // The balance is worked out again after the overlay's ship quantity is in: 90 - 100 = -10.
    EXPECT_EQ(merged["over_short_ship_qty"], "-10");
    EXPECT_EQ(merged["updated_at"], "2026-02-02 00:00:00");
    EXPECT_EQ(merge_production_overlay(order, nullptr), order);
}

TEST(ProductionRecord, LabelsByTextKey) {
    // Acts as a text table with one entry: an unknown key comes back as itself. The label then
    // falls back to the English one, as for actual_cut_qty, and a field without that, such as
    // materials_json, shows its own name.
    auto t = [](std::string_view key) { return key == "production_ship_qty_column" ? std::string("SL xuat") : std::string(key); };
    EXPECT_EQ(production_field_label("ship_qty", t), "SL xuat");
    EXPECT_EQ(production_field_label("actual_cut_qty", t), "Actual Cut Qty");
    EXPECT_EQ(production_field_label("materials_json", t), "materials_json");
    EXPECT_EQ(production_field_english_label("ship_qty"), "Ship Qty");
}

TEST(ProductionFactories, NormaliseDemoAndNames) {
    Record blocked = *normalize_production_factory_row(Json{{"factory_code", "vn-1"}, {"status", "blocked"}});
    EXPECT_EQ(blocked["status"], "Blocked");
    EXPECT_EQ(blocked["factory_code"], "VN-1");
    EXPECT_EQ(json_text(blocked["factory_id"]).size(), 32u);
    EXPECT_EQ((*normalize_production_factory_row(Json{{"status", "gone"}}))["status"], "Active");
    auto demo = production_demo_factory_rows();
    ASSERT_EQ(demo.size(), 3u);
    EXPECT_EQ(demo[1]["factory_name"], "Orlan Garment Shenzhen");
    // The status is compared without regard to case, and short_name stands in for a missing
    // factory_name. beta and BETA are one name, kept in its first spelling, and the result is
    // sorted.
    EXPECT_EQ(production_active_factory_names({Json{{"factory_name", "beta"}, {"status", "ACTIVE"}},
                                               Json{{"short_name", "Alpha"}, {"status", "Active"}},
                                               Json{{"factory_name", "BETA"}, {"status", "Active"}},
                                               Json{{"factory_name", "Off"}, {"status", "Inactive"}}}),
              (std::vector<std::string>{"Alpha", "beta"}));
}

TEST(ProductionFactories, ChangesByEntry) {
    std::vector<Record> stored = production_demo_factory_rows();
    // The factory as a client read it. It is the base of the changes below: what has moved in
    // stored since then is found by comparing with it.
    Record loaded = stored[0];
    // Another user changed the phone: my city change goes in beside it.
    stored[0]["phone"] = "999";
    Record mine = loaded;
    mine["city"] = "Da Nang";
    // The change is the difference between mine and loaded, here the city. Writing mine whole
    // would put the old phone back over 999.
    auto saved = apply_production_factory_change(stored, production_factory_save_change(mine, loaded), "2026-01-01 00:00:00");
    EXPECT_TRUE(saved.changed);
    EXPECT_EQ(saved.factory["phone"], "999");
    EXPECT_EQ(saved.factory["city"], "Da Nang");
    // The same field: a conflict naming it.
    Record other = loaded;
    other["phone"] = "111";
    // Caught by hand because EXPECT_THROW would check the type of the exception but not the label
    // of the field in conflict.
    try {
        apply_production_factory_change(saved.factories, production_factory_save_change(other, loaded), "now");
        FAIL() << "no conflict";
    } catch (const RecordEditConflict& conflict) {
        EXPECT_EQ(conflict.conflicts().at(0).label, "Phone");
    }
    // A delete of a changed factory is refused; of the one as stored, taken.
    EXPECT_THROW(apply_production_factory_change(saved.factories,
                                                 production_factory_delete_change(json_text(loaded["factory_id"]), loaded),
                                                 "now"),
                 RecordEditConflict);
    auto deleted = apply_production_factory_change(
        saved.factories, production_factory_delete_change(json_text(loaded["factory_id"]), saved.factory), "now");
    EXPECT_TRUE(deleted.deleted);
    EXPECT_EQ(deleted.factories.size(), 2u);
    // A new factory sent twice (a retry after a lost answer) is kept once; a
    // different factory under a stored id is another user's add.
    Record added = stored[1];
    added["factory_id"] = "F-NEW";
    // A null base marks an add. The second call finds F-NEW stored with the same content and
    // changes nothing, so there are 2 + 1 = 3 factories.
    auto first = apply_production_factory_change(deleted.factories, production_factory_save_change(added, nullptr), "now");
    auto again = apply_production_factory_change(first.factories, production_factory_save_change(added, nullptr), "now");
    EXPECT_TRUE(first.changed);
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(again.factories.size(), 3u);
    added["factory_name"] = "Someone else's";
    EXPECT_THROW(apply_production_factory_change(again.factories, production_factory_save_change(added, nullptr), "now"),
                 RecordEditConflict);
}

namespace moravel::domain::production {
namespace {

// The short answer of a liquidation save leaves out what was stored as sent;
// the client puts the sent values back. A value emptied after it was sent
// (a later order of the same save cleared it) must come back empty.
TEST(ProductionLiquidationAnswer, TheShortAnswerFilledWithWhatWasSentIsTheStoredOverlay) {
    const RecordEdits sent = record_cell_edits_from_json(
        Json::object(), Json{{"cells", Json::array({Json{{"path", {"factory"}}, {"value", "X"}, {"base", ""}},
                                                    Json{{"path", {"ship_qty"}}, {"value", "1200"}, {"base", ""}}})}});
    struct Case {
        const char* what;
        Json stored;
    } cases[] = {
        {"both stored as sent", Json{{"record_id", "R1"}, {"factory", "X"}, {"ship_qty", "1200"}, {"notes", "B's"}}},
        {"the factory emptied after", Json{{"record_id", "R1"}, {"ship_qty", "1200"}, {"notes", "B's"}}},
        {"the factory stored otherwise", Json{{"record_id", "R1"}, {"factory", "Y"}, {"ship_qty", "1200"}}},
    };
    for (const auto& c : cases) {
        // The two calls are a pair and need the same sent edits: the first leaves out the values
        // stored as sent, the second puts them back in place. With Y stored, the factory must stay
        // in the answer and not be overwritten with X. With the factory emptied, the answer has to
        // tell so, or the fill would bring X back.
        Json filled = production_liquidation_overlay_unsent(c.stored, sent);
        production_liquidation_fill_sent(filled, sent);
        // The identity comes from the order the client holds, as in the route's answer.
        for (const auto& key : PRODUCTION_OVERLAY_IDENTITY_KEYS())
            if (!c.stored.contains(key)) filled.erase(key);
        // Compared by key: the order of fields is the fill's own business.
        EXPECT_EQ(nlohmann::json::parse(Json(filled).dump()), nlohmann::json::parse(c.stored.dump()))
            << c.what << ": " << Json(filled).dump();
    }
}

}  // namespace
}  // namespace moravel::domain::production
