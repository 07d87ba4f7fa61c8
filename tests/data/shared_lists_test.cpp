/*
 * Checks how shared lists, their group details and the measurement translations are normalised,
 * and how they are changed and read back through a server. The rule tests are plain calls on
 * literal input and need no server. The source tests write through ctx() and then compare either a
 * fresh read or the store file itself, which shows what was really saved. Where a test moves to a
 * refusing server it does so last, since the earlier steps need the working one.
 */
#include "data/shared_lists.h"
#include "store/shared_lists.h"

#include "data_fixture.h"
#include "store/app_settings.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::data;

TEST(SharedListRules, GroupKeys) {
    // A run of spaces and signs becomes one underscore, so " / " gives a single "_". Input with no
    // usable character falls back to "group". With "qa" and "qa_2" taken, counting goes on to the
    // first free number, 3.
    EXPECT_EQ(normalize_shared_list_group_key("Cutting Room / QC"), "cutting_room_qc");
    EXPECT_EQ(normalize_shared_list_group_key(" !!/-- "), "group");
    EXPECT_EQ(normalize_shared_list_group_key("QA", {"qa", "qa_2"}), "qa_3");
}

TEST(SharedListRules, ListsNormalisation) {
    // The flag true fills in built-in groups missing from the input, such as mr. A group given as
    // empty stays empty, and a deleted one is left out even though the input has members for it.
    Record lists = normalize_shared_lists(Record{{"sewer", Json::array({" Lan ", "lan", "", "Hoa"})},
                                                 {"pattern", Json::array()},
                                                 {" custom ", Json::array({"X"})},
                                                 {"costing", Json::array({"Kim"})}},
                                          true, {"costing"});
    EXPECT_FALSE(lists["mr"].empty());
    EXPECT_TRUE(lists["pattern"].empty());
    // Members are trimmed, blanks dropped, and "lan" counts as a repeat of "Lan"; the first
    // spelling is kept.
    EXPECT_EQ(lists["sewer"], Json::array({"Lan", "Hoa"}));
    EXPECT_FALSE(lists.contains("costing"));
    EXPECT_EQ(lists["custom"], Json::array({"X"}));
    EXPECT_EQ(lists["sample_type"][0], "Proto");
    std::vector<std::string> keys;
    // Built-in groups come first in their own order and custom ones after them, although "custom"
    // stood before "costing" in the input.
    for (auto it = lists.begin(); it != lists.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys.front(), "mr");
    EXPECT_EQ(keys.back(), "custom");
    // Without the flag no built-in group is added. A value that is not an array becomes an empty
    // list, and its key stays.
    EXPECT_EQ(normalize_shared_lists(Record{{"x", 1}}, false), (Record{{"x", Json::array()}}));
}

TEST(SharedListRules, MetaNormalisation) {
    Record meta = normalize_shared_list_group_meta(
        Record{{"order", Json::array({"cutting", "mr", "mr", " ", "costing"})},
               {"groups", Record{{"cutting", Record{{"label", " Cutting "}, {"leader", nullptr}}},
                                 {"mr", Record{{"manager", " Kim "}, {"custom", 0}}}}},
               {"deleted_groups", Json::array({"sewer", "costing", " "})}},
        Record{{"extra", Json::array()}});
    // The given order is kept without its repeat, its blank and the deleted costing. Built-in
    // groups it did not name follow, and a group known only from the lists, "extra", comes last.
    std::vector<std::string> order = meta["order"];
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], "cutting");
    EXPECT_EQ(order[1], "mr");
    EXPECT_EQ(order[2], "pattern");
    EXPECT_EQ(order.back(), "extra");
    EXPECT_EQ(std::count(order.begin(), order.end(), "sewer"), 0);
    // The deleted keys do not keep their input order, and the blank one is gone.
    EXPECT_EQ(meta["deleted_groups"], Json::array({"costing", "sewer"}));
    // Null and missing names both become empty text. With no flag given, a group that is not built
    // in counts as custom; for mr the stored 0 becomes a real false.
    EXPECT_EQ(meta["groups"]["cutting"], (Record{{"label", "Cutting"}, {"leader", ""}, {"manager", ""}, {"custom", true}}));
    EXPECT_EQ(meta["groups"]["mr"]["manager"], "Kim");
    EXPECT_EQ(meta["groups"]["mr"]["custom"], false);
    EXPECT_EQ(meta["groups"]["pattern"]["custom"], false);
}

TEST(SharedListRules, EnrichmentFromSampleRecords) {
    Record lists{{"sewer", Json::array({"Lan"})}, {"sample_type", Json::array({"PP"})}};
    Record enriched = enrich_shared_lists_with_sample_data(
        lists, {Record{{"sewer_pic", "Hoa, Mai"}, {"sample_type", "pp"}, {"mr_pic", "Linh"}},
                Record{{"sewer_pic", " LAN "}, {"sample_type", "SMS"}}});
    // "Hoa, Mai" is added as one member and not split at the comma, while " LAN " matches the
    // existing "Lan".
    EXPECT_EQ(enriched["sewer"], Json::array({"Lan", "Hoa, Mai"}));
    EXPECT_EQ(enriched["sample_type"], Json::array({"PP", "SMS"}));
    // Sample data only extends groups already in the lists, so mr_pic does not create an mr group.
    EXPECT_FALSE(enriched.contains("mr"));
}

TEST(PomTranslationRules, Keys) {
    EXPECT_EQ(normalize_tech_pack_pom_translation_key(" waist  width\n(relaxed) "), "WAIST WIDTH (RELAXED)");
    EXPECT_EQ(normalize_tech_pack_pom_translation_key("\r\n"), "");
    // A curly quote whose UTF-8 was read as Windows-1252 three times over.
    std::string damaged_left =
        "\xc3\x83\xc6\x92\xc3\x82\xc2\xa2\xc3\x83\xc2\xa2\xc3\xa2\xe2\x82\xac\xc5\xa1\xc3\x82\xc2\xac\xc3\x83"
        "\xe2\x80\xa6\xc3\xa2\xe2\x82\xac\xc5\x93";
    // The repaired mark becomes a plain ASCII quote, unlike an undamaged curly one, which is kept.
    EXPECT_EQ(normalize_tech_pack_pom_translation_key("6" + damaged_left + " drop"), "6\" DROP");
    std::string damaged_right_single =
        "\xc3\x83\xc6\x92\xc3\x82\xc2\xa2\xc3\x83\xc2\xa2\xc3\xa2\xe2\x82\xac\xc5\xa1\xc3\x82\xc2\xac\xc3\x83"
        "\xc2\xa2\xc3\xa2\xe2\x82\xac\xc5\xbe\xc3\x82\xc2\xa2";
    // This one passes through a byte that Windows-1252 leaves undefined (0x9D).
    std::string damaged_right_double =
        "\xc3\x83\xc6\x92\xc3\x82\xc2\xa2\xc3\x83\xc2\xa2\xc3\xa2\xe2\x82\xac\xc5\xa1\xc3\x82\xc2\xac\xc3\x83"
        "\xe2\x80\x9a\xc3\x82\xc2\x9d";
    EXPECT_EQ(normalize_tech_pack_pom_translation_key("men" + damaged_right_single + "s " + damaged_right_double),
              "MEN'S \"");
    // Correct curly marks stay.
    EXPECT_EQ(normalize_tech_pack_pom_translation_key("a \xE2\x80\x9C b"), "A \xE2\x80\x9C B");
    // Three spellings fold into the key WAIST. " Eo " is taken first, the blank text does not
    // erase it, and the later "Vong eo" replaces it. The entry for hip is not an object and is
    // dropped.
    Record map = normalize_tech_pack_pom_translations(Record{{"waist", Record{{"vi", " Eo "}}},
                                                             {" WAIST ", Record{{"vi", " "}}},
                                                             {"hip", "text"},
                                                             {"Waist", Record{{"vi", "Vong eo"}}}});
    EXPECT_EQ(map, (Record{{"WAIST", Record{{"vi", "Vong eo"}}}}));
}

class SharedListSource : public test::DataServerTest {};

TEST_P(SharedListSource, ListsAndMetaThroughTheServer) {
    // The replace below has to state the list its sender saw, so it is read first.
    const Json sewer_seen = load_shared_lists_from_source(ctx()).value["sewer"];
    // Changes apply in order: the group "new" must exist before a member is added to it.
    Json changes = Json::array({
        {{"op", "replace"}, {"group", "sewer"}, {"base", sewer_seen}, {"value", Json::array({"Lan", "LAN"})}},
        {{"op", "create_group"}, {"group", "new"}, {"label", "New"}},
        {{"op", "add"}, {"group", "new"}, {"member", "A"}},
        {{"op", "delete_group"}, {"group", "mr"}, {"base", Json::array({"Linh", "Trang", "Mai"})}},
    });
    Json stored = change_shared_lists_in_source(ctx(), changes);
    Record saved = store::shared_lists_of_state(stored);
    // The stored state holds only the groups that were changed. Built-in members are filled in on
    // loading, as pattern shows further down.
    EXPECT_EQ(saved, (Record{{"sewer", Json::array({"Lan"})}, {"new", Json::array({"A"})}}));
    Record meta = load_shared_list_group_meta_from_source(ctx()).value;
    // A deletion has to be remembered, or the built-in mr group would return with the next load.
    EXPECT_EQ(meta["deleted_groups"], Json::array({"mr"}));

    auto loaded = load_shared_lists_from_source(ctx(), [] { return RecordList{Record{{"sewer_pic", "Thu"}}}; });
    EXPECT_FALSE(loaded.value.contains("mr"));
    EXPECT_EQ(loaded.value["sewer"], Json::array({"Lan", "Thu"}));
    EXPECT_EQ(loaded.value["new"], Json::array({"A"}));
    EXPECT_FALSE(loaded.value["pattern"].empty());

    // While the server fails nothing is read from the store file: the reads say so.
    use_refused_server();
    EXPECT_THROW(load_shared_lists_from_source(ctx()), std::exception);
    EXPECT_THROW(change_shared_lists_in_source(
                     ctx(), Json::array({{{"op", "add"}, {"group", "sewer"}, {"member", "Mai"}}})),
                 std::exception);
    EXPECT_THROW(load_shared_list_group_meta_from_source(ctx()), std::exception);
}

TEST_P(SharedListSource, TranslationsMergeAndNeverLoseOne) {
    PomTranslations translations(ctx());
    EXPECT_FALSE(translations.in_memory());
    translations.save_tech_pack_pom_translations_to_source(Record{{"waist width", Record{{"vi", "Rong eo"}}}});
    // The double space and capitals lead to the same key as before, and the blank text must not
    // wipe the saved translation.
    translations.save_tech_pack_pom_translations_to_source(
        Record{{"Waist  Width", Record{{"vi", " "}}}, {"hip", Record{{"vi", "Mong"}}}});
    Json stored = store::get_app_setting(db_path_, "tech_pack_pom_translations");
    EXPECT_EQ(stored, (Record{{"WAIST WIDTH", Record{{"vi", "Rong eo"}}}, {"HIP", Record{{"vi", "Mong"}}}}));
    EXPECT_EQ(translations.get_tech_pack_pom_translation("waist width"), "Rong eo");

    // A second object starts with no map in memory, so its answer has to come from the server.
    PomTranslations fresh(ctx());
    EXPECT_EQ(fresh.get_tech_pack_pom_translation(" hip "), "Mong");
    EXPECT_EQ(fresh.get_tech_pack_pom_translation("knee"), "");

    // The merge reads the store it writes to; when that read fails nothing is written.
    use_refused_server();
    EXPECT_THROW(fresh.save_tech_pack_pom_translations_to_source(Record{{"knee", Record{{"vi", "Goi"}}}}),
                 std::exception);
    EXPECT_EQ(store::get_app_setting(db_path_, "tech_pack_pom_translations").size(), 2u);
    // A failed read leaves the map as last read; one never read stays empty and asks again.
    EXPECT_EQ(fresh.load_tech_pack_pom_translations_from_source().size(), 2u);
    PomTranslations unread(ctx());
    EXPECT_TRUE(unread.load_tech_pack_pom_translations_from_source().empty());
    EXPECT_FALSE(unread.in_memory());
}

TEST_P(SharedListSource, ConcurrentTranslationSavesOfOneClientKeepBoth) {
    PomTranslations translations(ctx());
    // Each save reads, merges and writes the whole map. If two of them overlapped, the later write
    // would drop the other's key and fewer than six would remain.
    std::vector<std::jthread> writers;
    for (int i = 0; i < 6; ++i)
        writers.emplace_back([&, i] {
            translations.save_tech_pack_pom_translations_to_source(
                Record{{"pom " + std::to_string(i), Record{{"vi", "v" + std::to_string(i)}}}});
        });
    // Destroying the jthreads joins them, so every save is finished before the count.
    writers.clear();
    EXPECT_EQ(store::get_app_setting(db_path_, "tech_pack_pom_translations").size(), 6u);
}

MORAVEL_STORE_TEST_SUITE(SharedListSource);

TEST(SharedListRules, GroupLabels) {
    // Built-in groups have a readable label and a custom key is returned as it stands. A
    // translation callback is asked with the prefixed key, here shared_lists_group_mr.
    EXPECT_EQ(shared_list_group_label("sample_type"), "Sample Type");
    EXPECT_EQ(shared_list_group_label("custom_1"), "custom_1");
    EXPECT_EQ(shared_list_group_label("mr", [](const std::string& key) { return "<" + key + ">"; }),
              "<shared_lists_group_mr>");
}
