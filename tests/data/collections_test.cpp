/*
 * Checks how collection rows are cleaned and filled up with the built-in ones, how season and
 * parent texts are built, and where a style's season or parent is looked up. The first tests call
 * plain functions on literal records. The lookup tests count the reads of a library callback, so
 * they show both the answer and the place it came from. The CollectionSource tests save and load
 * the registry through a server that is reachable, refused or in local mode.
 */
#include "data/collections.h"

#include "data/main_ui_cache.h"
#include "data_fixture.h"
#include "store/app_settings.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::data;

namespace {

// Keeps the order of the rows, so a comparison with a list checks the order too, not just which
// prefixes are there.
std::vector<std::string> prefixes_of(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row["prefix"]);
    return out;
}

}  // namespace

TEST(CollectionRegistry, NormalisationKeepsEveryBuiltInPrefix) {
    Json rows = normalize_collection_registry(Json::array(
        {Record{{"prefix", "BRL"}, {"collection", "Brisas Swim"}, {"gender", "LADY"}, {"active", false}}}));
    // The one given row comes first and the ten missing built-in rows follow: 1 + 10 = 11. BRL is
    // itself built in, so it is not added again and stays inactive as given.
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[0], (Record{{"active", false}, {"collection", "Brisas Swim"}, {"prefix", "BRL"}, {"gender", "lady"}}));
    EXPECT_EQ(prefixes_of(rows), (std::vector<std::string>{"BRL", "CBL", "CGL", "DKL", "EEL", "LGL", "RLL", "SVL",
                                                           "MHM", "RLM", "SVM"}));

    // Dropped are br1 with its digit, BRLX with four letters, QQQ with a blank collection, the
    // second XYZ and the value that is no map. ABC, MHM and XYZ remain, and ten built-in rows
    // other than MHM follow them.
    Json mixed = normalize_collection_registry(Json::array({
        Record{{"prefix", "br1"}, {"collection", "Bad"}},
        Record{{"prefix", "BRLX"}, {"collection", "Bad"}},
        Record{{"prefix", " abc "}, {"collection", " New "}, {"active", "no"}},
        Record{{"prefix", "MHM"}, {"collection", "Hook"}, {"gender", "kids"}, {"active", 0}},
        Record{{"prefix", "XYZ"}, {"collection", "First"}, {"gender", "kids"}},
        Record{{"prefix", "XYZ"}, {"collection", "Second"}},
        Record{{"prefix", "QQQ"}, {"collection", "  "}},
        Json("not a map"),
    }));
    // The text "no" does not switch a row off, while the number 0 on MHM does.
    EXPECT_EQ(mixed[0], (Record{{"active", true}, {"collection", "New"}, {"prefix", "ABC"}, {"gender", "lady"}}));
    // An unknown gender falls back by prefix: kids becomes men for MHM but lady for XYZ.
    EXPECT_EQ(mixed[1], (Record{{"active", false}, {"collection", "Hook"}, {"prefix", "MHM"}, {"gender", "men"}}));
    EXPECT_EQ(mixed[2]["collection"], "First");
    EXPECT_EQ(mixed[2]["gender"], "lady");
    EXPECT_EQ(mixed.size(), 3u + 10u);
    EXPECT_EQ(mixed[3]["prefix"], "BRL");
    EXPECT_EQ(normalize_collection_registry("nonsense"), default_collection_registry());
}

TEST(CollectionRegistry, StyleBuyerFollowsTheActivePrefixes) {
    std::set<std::string> active = {"RLL", "BRL"};
    EXPECT_EQ(get_style_buyer("rll-1234", active), "Duvidu");
    EXPECT_EQ(get_style_buyer("xyz-1", active), "");
    EXPECT_EQ(get_style_buyer("  ", active), "");
    active.erase("RLL");
    EXPECT_EQ(get_style_buyer("rll-1234", active), "");
}

TEST(SeasonDisplay, FormsOfSeasonsAndIdentities) {
    struct Case {
        Json season, year;
        std::string display;
    };
    // The year is cut to its last two digits and joined with a dash. It is left out when the
    // season already ends in it, as Fall-26 with 2026 does, but SS-24 with 2025 ends in another
    // year and becomes SS-24-25. A blank season or a lone dash gives an empty text, even with a
    // year.
    for (const auto& c : std::vector<Case>{{"Spring", "2025", "Spring-25"},
                                           {"Spring-25", nullptr, "Spring-25"},
                                           {"SS-24", 2025, "SS-24-25"},
                                           {"FALL", "7", "FALL-7"},
                                           {"-", nullptr, ""},
                                           {"", "2025", ""},
                                           {"Fall-26", "2026", "Fall-26"}})
        EXPECT_EQ(build_season_display(c.season, c.year), c.display) << c.season << " " << c.year;
    // The split is at the last dash, so 2025 stays in the season and 2026 is cut to 26.
    auto [season, year] = split_season_display("HOLIDAY 2025-2026");
    EXPECT_EQ(season, "HOLIDAY 2025");
    EXPECT_EQ(year, "26");
    // Only the digits count: 2,0 2 5 reads as 2025, then its last two are kept.
    EXPECT_EQ(normalize_season_year(" FY 2,0 2 5 "), "25");
    EXPECT_EQ(normalize_season_year("x"), "");
    EXPECT_EQ(build_style_identity("ab-1234", "Fall", "2026"), "AB1234 Fall-26");
    EXPECT_EQ(build_style_identity("ab-1234", "", nullptr), "AB1234");
    EXPECT_EQ(tech_pack_record_season_display(Record{{"overview_data", Record{{"season", "SUMMER"}, {"season_year", "2024"}}},
                                                     {"season", "OTHER"}}),
              "SUMMER-24");
    EXPECT_EQ(tech_pack_record_season_display(Record{{"season_year", "2024"}}, "Fall"), "Fall-24");
}

TEST(ParentSummary, LeadAndBabyStyles) {
    auto record = [](const char* code, const char* lead) {
        return Record{{"style_code", code}, {"overview_data", Record{{"lead_style_no", lead}}}};
    };
    EXPECT_EQ(tech_pack_record_parent_summary(record("AB-12", "LEAD")), "Lead");
    // ab-12 and AB12 are the same style once normalised, and a style that is its own lead shows as
    // Lead.
    EXPECT_EQ(tech_pack_record_parent_summary(record("AB12", "ab-12")), "Lead");
    EXPECT_EQ(tech_pack_record_parent_summary(record("AB12", "cd-34")), "CD34");
    EXPECT_EQ(tech_pack_record_parent_summary(record("AB12", "")), "");
    EXPECT_EQ(tech_pack_record_parent_summary(Record{{"parent_summary", " Lead "}}, "AB12"), "Lead");
    // With no style code in the record or the argument, even a stored Lead gives an empty text.
    EXPECT_EQ(tech_pack_record_parent_summary(Record{{"parent_summary", "Lead"}}), "");
}

TEST(StyleLookups, InMemoryCacheAndSourceInOrder) {
    test::TempDir dir;
    DataContext ctx(dir / "db.sqlite3", Record{{"data_mode", "local"}, {"api_base_url", ""}});
    MainUiCache cache(ctx, dir.path(), "ann@x.com");
    cache.init_main_ui_local_cache_db();
    int source_reads = 0;
    RecordList library = {Record{{"style_code", "SRC1"}, {"season", "Winter"}, {"season_year", "2027"}}};
    StyleLookups lookups(&cache, [&] {
        ++source_reads;
        return library;
    });

    StyleLookupSources during_preload;
    // While the preload runs, a miss gives an empty text without a read of the source.
    during_preload.startup_preload_running = true;
    EXPECT_EQ(lookups.get_style_season(during_preload, "src-1"), "");
    EXPECT_EQ(source_reads, 0);

    StyleLookupSources none;
    EXPECT_EQ(lookups.get_style_season(none, "src-1"), "Winter-27");
    EXPECT_EQ(source_reads, 1);
    EXPECT_EQ(lookups.get_style_season(none, "src-1"), "Winter-27");
    EXPECT_EQ(source_reads, 1);  // cached now

    cache.save_main_ui_session_cache(
        "tech_pack", Record{{"tech_pack_rows", Json::array({Record{{"style_code", "CAC1"}, {"season", "Spring"}}})},
                            {"costing_items", Json::array({Record{{"style_code", "COS1"}, {"season", "Fall"},
                                                                  {"season_year", "2025"}}})}});
    cache.save_main_ui_local_cache_records("samples", {Record{{"style", "smp-1"}, {"season", "Resort"}}});
    // Drops the seasons looked up so far, so that the caches saved above are taken in. The count
    // below stays at 1: they answer before the source is asked.
    lookups.invalidate_style_season_lookup_cache();
    EXPECT_EQ(lookups.get_style_season(none, "CAC1"), "Spring");
    EXPECT_EQ(lookups.get_style_season(none, "cos1"), "Fall-25");
    EXPECT_EQ(lookups.get_style_season(none, "SMP1"), "Resort");
    EXPECT_EQ(source_reads, 1);

    // The cache still says Spring for CAC1; rows in memory win over it. The sources hold plain
    // pointers, so rows and parents must outlive the lookups.
    RecordList rows = {Record{{"style_code", "CAC1"}, {"season_display", " Summer-26 "}}};
    StyleLookupSources memory;
    memory.tech_pack_rows = &rows;
    EXPECT_EQ(lookups.get_style_season(memory, "CAC1"), "Summer-26");

    RecordList parents = {Record{{"style_code", "BABY1"}, {"overview_data", Record{{"lead_style_no", "lead-9"}}}},
                          Record{{"style_code", "BABY1"}, {"parent_summary", "OTHER"}}};
    memory.tech_pack_library = &parents;
    EXPECT_EQ(lookups.get_style_parent_summary(memory, "baby-1"), "LEAD9");
}

class CollectionSource : public test::DataServerTest {};

// Tech packs without seasons: one read of the library answers every order's
// style; a library that could not be read is tried again.
TEST(StyleLookups, ALibraryReadWithoutSeasonsIsNotReadAgainForEveryStyle) {
    struct Case {
        const char* name;
        bool fails;
        int reads;
    };
    // Three styles are asked for. One good read settles them, even OTHER3, which the library
    // lacks; a failed read is not remembered, so each style causes another, three in all.
    for (const Case c : {Case{"read, no season", false, 1}, Case{"the read fails", true, 3}}) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        StyleLookups lookups(nullptr, [&]() -> RecordList {
            ++reads;
            if (c.fails) throw AppError("HTTP 503");
            return {Record{{"style_code", "NOSEASON1"}}, Record{{"style_code", "NOSEASON2"}}};
        });
        const StyleLookupSources none;
        for (const char* style : {"NOSEASON1", "NOSEASON2", "OTHER3"})
            EXPECT_EQ(lookups.get_style_season(none, Json(style)), "") << style;
        EXPECT_EQ(reads, c.reads);
    }
}

TEST_P(CollectionSource, RegistryThroughTheServerAndItsFallback) {
    Json saved = save_collection_registry_to_source(
        ctx(), Json::array({Record{{"prefix", "abc"}, {"collection", "Alpha"}, {"gender", "men"}}}));
    EXPECT_EQ(saved.size(), 12u);
    EXPECT_EQ(store::get_app_setting(db_path_, "collection_registry")[0]["prefix"], "ABC");
    auto loaded = load_collection_registry_from_source(ctx());
    EXPECT_FALSE(loaded.local_fallback);
    EXPECT_EQ(loaded.rows, saved);
    EXPECT_EQ(get_style_buyer(ctx(), "abc-1"), "Duvidu");

    // A failed read gives the built-in rows, marked, not the store file's copy.
    use_refused_server();
    auto fallback = load_collection_registry_from_source(ctx());
    EXPECT_TRUE(fallback.local_fallback);
    EXPECT_EQ(fallback.rows, default_collection_registry());
    // Saving has no fallback: a refused server must surface as an error, or the rows would be lost
    // unnoticed.
    EXPECT_THROW(save_collection_registry_to_source(ctx(), fallback.rows), std::exception);

    use_local_server();
    // An empty list that was read well is filled with the built-in rows and is not marked as a
    // fallback.
    store::set_app_setting(db_path_, "collection_registry", Json::array());
    auto local = load_collection_registry_from_source(ctx());
    EXPECT_FALSE(local.local_fallback);
    EXPECT_EQ(local.rows, default_collection_registry());
}

TEST_P(CollectionSource, UnsetRegistryGivesTheBuiltInRows) {
    EXPECT_EQ(load_collection_registry_from_source(ctx()).rows, default_collection_registry());
    EXPECT_EQ(get_active_collection_prefixes(ctx()).size(), 11u);
}

MORAVEL_STORE_TEST_SUITE(CollectionSource);
