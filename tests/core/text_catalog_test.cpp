/*
 * Checks the built-in texts, the lookup and formatting built on them, and the language files on
 * disk. The first tests hold the built-in maps against tables of expected keys, placeholders and
 * wordings; the next build small LanguageTexts maps by hand and follow a lookup from the asked
 * language to English to the key itself. The file tests run load_language_texts on a temporary
 * folder, some of them twice, and look both at the maps it returns and at the files it leaves. The
 * last ones cover the startup language code and the label, code and file name mappings.
 */
#include "core/text_catalog.h"

#include "core/paths.h"
#include "core/pattern.h"

#include "support/temp_dir.h"
#include "text_catalog_expected.h"

#include <gtest/gtest.h>

#include <set>

using namespace moravel;
using moravel::test::read_file_text;
using moravel::test::TempDir;
using moravel::test::write_file;

namespace {

// Returns a set, so a name used twice in a text counts once and the order of the names does not
// matter. Vietnamese may therefore place its placeholders differently from English.
std::set<std::string> placeholder_names(const std::string& text) {
    // Only lower-case letters and underscores make a name: "{po_no}" gives "po_no", while "{PO1}"
    // gives nothing.
    static const moravel::Pattern pattern(R"(\{([a-z_]+)\})");
    std::set<std::string> names;
    for (const auto& match : pattern.find_all(text)) names.insert(match.str(1));
    return names;
}

// Keys that must have no Vietnamese text. Translating one of them means taking it out of this set
// and raising the expected Vietnamese count below.
const std::set<std::string> ENGLISH_ONLY = {
    "production_booking_inspection_button",
    "import_duplicate_po_skipped", "import_summary_duplicates_only", "import_summary_with_skipped"};

Json read_json(const std::filesystem::path& path) { return Json::parse(read_file_text(path)); }

}  // namespace

TEST(TextCatalogue, HoldsEveryCoreKeyInBothLanguagesWithItsPlaceholders) {
    const auto& en = builtin_texts("en");
    const auto& vi = builtin_texts("vi");
    std::size_t vi_count = 0;
    std::size_t with_placeholders = 0;
    for (const auto& expected : testdata::expected_catalogue_keys()) {
        const std::string key(expected.key);
        // ASSERT rather than EXPECT, because at() on the next line throws for a key that is
        // absent.
        ASSERT_TRUE(en.contains(key)) << key;
        std::set<std::string> wanted(expected.placeholders.begin(), expected.placeholders.end());
        EXPECT_EQ(placeholder_names(en.at(key)), wanted) << key;
        // Counted before the English-only keys leave the loop, so they are part of this total but
        // not of vi_count.
        if (!wanted.empty()) ++with_placeholders;
        if (ENGLISH_ONLY.contains(key)) {
            EXPECT_FALSE(vi.contains(key)) << key;
            continue;
        }
        ASSERT_TRUE(vi.contains(key)) << key;
        ++vi_count;
        EXPECT_EQ(placeholder_names(vi.at(key)), wanted) << key;
        // The byte is read as unsigned: where plain char is signed, a UTF-8 byte such as 0xC3
        // would be negative and pass as less than 0x80.
        for (unsigned char c : vi.at(key)) EXPECT_LT(c, 0x80) << key << " has a diacritic";
    }
    // The loop sees only what the table lists, so the totals catch a table that was cut short. The
    // 1006 keys less the four English-only ones give 1002.
    EXPECT_EQ(testdata::expected_catalogue_keys().size(), 1006u);
    EXPECT_EQ(vi_count, 1002u);
    EXPECT_EQ(with_placeholders, 88u);
}

TEST(TextCatalogue, FixedWordingsResolveExactly) {
    for (const auto& expected : testdata::expected_fixed_texts()) {
        const std::string key(expected.key);
        EXPECT_EQ(builtin_texts("en").at(key), expected.en) << key;
        // An unset vi says that the key must be absent from the Vietnamese map, not that its
        // wording goes unchecked.
        if (expected.vi)
            EXPECT_EQ(builtin_texts("vi").at(key), expected.vi) << key;
        else
            EXPECT_FALSE(builtin_texts("vi").contains(key)) << key;
    }
    const LanguageTexts builtin_only{{"en", builtin_texts("en")}, {"vi", builtin_texts("vi")}};
    EXPECT_EQ(lookup_text(builtin_only, "vi", "ready"), "San sang.");
    // This key is English-only, so a Vietnamese lookup ends at the English pattern and still fills
    // in the three numbers.
    EXPECT_EQ(lookup_text(builtin_only, "vi", "import_summary_with_skipped",
                          {{"success", 3}, {"skipped", 1}, {"failed", 0}}),
              "Import complete: 3 success, 1 duplicate skipped, 0 failed.");
    EXPECT_EQ(lookup_text(builtin_only, "vi", "permission_action_denied", {{"action", "Xoa PO"}}),
              "Ban khong co quyen su dung Xoa PO.");
    EXPECT_EQ(lookup_text(builtin_only, "en", "role_moderate"), "Moderate");
    EXPECT_EQ(lookup_text(builtin_only, "vi", "role_admin"), "Admin");
}

// Checks presence in English only; neither the wording nor a Vietnamese text is asked for.
TEST(TextCatalogue, KeysOfTheScreensBeyondTheCoreListHaveEnglishTexts) {
    for (const char* key : {"po_remove_filter", "table_columns_title", "cancel", "save",
                            "permission_action_qa_inspection", "samples_import_select_status",
                            "tech_pack_sync_upload_attachment"})
        EXPECT_TRUE(builtin_texts("en").contains(key)) << key;
}

TEST(TextLookup, FallsBackFromLanguageToEnglishToTheKey) {
    LanguageTexts texts{{"en", {{"ready", "Ready."}, {"only_en", "English only"}}},
                        {"ko", {{"ready", "KO ready"}, {"only_en", "English only"}}}};
    // "xx" has no map at all and goes on to English; "no_such_key" is in neither map, so the key
    // itself comes back.
    struct Case {
        const char* language;
        const char* key;
        const char* expected;
    } cases[] = {
        {"ko", "ready", "KO ready"},      {"en", "ready", "Ready."},
        {"xx", "ready", "Ready."},        {"ko", "no_such_key", "no_such_key"},
        {"ko", "only_en", "English only"},
    };
    for (const auto& c : cases) EXPECT_EQ(lookup_text(texts, c.language, c.key), c.expected) << c.language << c.key;

    // An empty English map reads the built-in English texts.
    LanguageTexts without_english{{"en", {}}};
    EXPECT_EQ(lookup_text(without_english, "en", "logout_button"), "Log out");
}

TEST(TextLookup, FormatsNamedValuesOfAnyKind) {
    // Doubled braces are the escape for literal ones, so {{x}} comes out as {x} and needs no
    // value. A bool is written with a capital, as True.
    EXPECT_EQ(format_text("{a}/{b} {c} {d} {{x}}", {{"a", 3}, {"b", std::size_t{7}}, {"c", 1.5}, {"d", true}}),
              "3/7 1.5 True {x}");
    // A value that the pattern does not use is ignored, not an error.
    EXPECT_EQ(format_text("no values", {{"unused", "x"}}), "no values");
    struct Bad {
        const char* pattern;
        const char* message_part;
    } bad[] = {{"Hi {name}", "'name'"}, {"open { brace", "Single '{'"}, {"close } brace", "Single '}'"}};
    for (const auto& b : bad) {
        try {
            // format_text itself throws on a broken pattern; lookup_text is the one that recovers,
            // as the next test shows. An exception of another type is not caught here and fails
            // the test.
            format_text(b.pattern, {});
            ADD_FAILURE() << b.pattern;
        } catch (const TextFormatError& error) {
            EXPECT_NE(std::string(error.what()).find(b.message_part), std::string::npos) << error.what();
        }
    }
}

TEST(TextLookup, ABrokenPlaceholderInALanguageFileShowsTheBuiltInText) {
    TempDir dir;
    // The runtime paths are shared by the whole process. They are kept here and put back at the
    // end, or later tests would go on using this temporary folder.
    const RuntimePaths saved = runtime_paths();
    init_runtime_paths(make_runtime_paths(dir.path(), dir.path()));
    LanguageTexts texts{{"en", builtin_texts("en")}, {"vi", builtin_texts("vi")}};
    // The caller passes "action", so the misspelt {acton} finds no value. Formatting fails and the
    // built-in pattern is used with the same values.
    texts["en"]["permission_action_denied"] = "You may not use {acton}.";
    // An unclosed brace is an error even though this lookup passes no values.
    texts["vi"]["ready"] = "San {sang";
    // This key has no built-in text to go back to, so the broken pattern is shown as it stands.
    texts["en"]["file_only"] = "Broken {value";
    EXPECT_EQ(lookup_text(texts, "en", "permission_action_denied", {{"action", "Delete PO"}}),
              "You do not have permission to use Delete PO.");
    EXPECT_EQ(lookup_text(texts, "vi", "ready"), "San sang.");
    EXPECT_EQ(lookup_text(texts, "en", "file_only"), "Broken {value");
    // The recovery is not silent: the log in the debug folder names the key whose text failed.
    EXPECT_NE(read_file_text(runtime_paths().debug_dir / "language_debug.log").find("permission_action_denied"),
              std::string::npos);
    // The checks above are EXPECT, so a failed one still reaches this line; an ASSERT would return
    // early and leave the changed paths in place.
    init_runtime_paths(saved);
}

TEST(LanguageFiles, AFreshFolderGetsTheReadmeAndFourFiles) {
    TempDir dir;
    // Neither level exists yet, so loading has to create the parent folder too.
    const auto folder = dir / "nested" / "language";
    LanguageTexts texts = load_language_texts(folder);

    for (const char* name : {"README.md", "en.json", "vi.json", "ko.json", "zh.json"})
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    EXPECT_NE(read_file_text(folder / "README.md").find("# Language Files"), std::string::npos);

    const std::string en_file = read_file_text(folder / "en.json");
    // Korean and Chinese start as exact copies of the English file, which is why the ko catalogue
    // below answers "Ready.".
    EXPECT_EQ(read_file_text(folder / "ko.json"), en_file);
    EXPECT_EQ(read_file_text(folder / "zh.json"), en_file);
    // rfind with position 0 can match only at the start, so this is a prefix test. It fixes the
    // two-space indent and the first keys.
    EXPECT_EQ(en_file.rfind("{\n  \"app_title\": \"Brantel ERP App\",\n  \"hero_title\"", 0), 0u);
    EXPECT_NE(en_file.back(), '\n');

    Json en = Json::parse(en_file);
    // The loop below walks the file and the table in step; with a longer file it would index past
    // the end of the table, hence ASSERT.
    ASSERT_EQ(en.size(), builtin_text_table().size());
    std::size_t i = 0;
    for (auto it = en.begin(); it != en.end(); ++it, ++i) EXPECT_EQ(it.key(), builtin_text_table()[i].key);
    // English-only keys are not copied into the Vietnamese file, so its size is that of the
    // Vietnamese map alone.
    EXPECT_EQ(read_json(folder / "vi.json").size(), builtin_texts("vi").size());

    TextCatalog catalog(texts, "ko");
    EXPECT_EQ(catalog.t("ready"), "Ready.");
    catalog.set_current_language("vi");
    EXPECT_EQ(catalog.t("ready"), "San sang.");
}

TEST(LanguageFiles, MissingKeysAreAppendedAndUserTextsKept) {
    TempDir dir;
    // Three cases in one file: a changed text, a key the catalogue does not know, and a known key
    // whose value is a number.
    write_file(dir / "vi.json", "{\n  \"ready\": \"Xong roi\",\n  \"custom_key\": \"Rieng\",\n  \"close\": 5\n}");
    LanguageTexts texts = load_language_texts(dir.path());

    Json vi = read_json(dir / "vi.json");
    // The iterator follows the order in the file, so these steps also prove that the user's keys
    // keep their places.
    auto it = vi.begin();
    EXPECT_EQ(it.key(), "ready");
    EXPECT_EQ((++it).key(), "custom_key");
    EXPECT_EQ((++it).key(), "close");
    EXPECT_EQ((++it).key(), "app_title");  // added keys follow, in the catalogue's order
    EXPECT_EQ(vi["ready"], "Xong roi");
    EXPECT_EQ(vi["close"], 5);  // a value that is not text stays in the file
    EXPECT_EQ(vi["language"], "Ngon ngu");
    // "ready" and "close" are catalogue keys already, so only "custom_key" comes on top of the
    // built-in count.
    EXPECT_EQ(vi.size(), builtin_texts("vi").size() + 1);

    TextCatalog catalog(texts, "vi");
    EXPECT_EQ(catalog.t("ready"), "Xong roi");
    EXPECT_EQ(catalog.t("custom_key"), "Rieng");
    EXPECT_EQ(catalog.t("close"), "Dong");  // not text: the built-in text
}

TEST(LanguageFiles, BrandLockedKeysAreResetAndOtherEditsSurvive) {
    TempDir dir;
    // The first load only creates the files, so that the edits below start from a complete one.
    load_language_texts(dir.path());
    Json en = read_json(dir / "en.json");
    en["app_title"] = "Other App";
    // A locked key is reset whatever its type, here a number instead of a text.
    en["hero_title"] = 42;
    en["ready"] = "All set.";
    write_file(dir / "en.json", en.dump(2));

    LanguageTexts texts = load_language_texts(dir.path());
    Json again = read_json(dir / "en.json");
    // The reset is written back to the file, not just applied to the texts in memory.
    EXPECT_EQ(again["app_title"], "Brantel ERP App");
    EXPECT_EQ(again["hero_title"], "Brantel ERP App");
    EXPECT_EQ(again["ready"], "All set.");
    EXPECT_EQ(lookup_text(texts, "en", "app_title"), "Brantel ERP App");
    EXPECT_EQ(lookup_text(texts, "en", "ready"), "All set.");
}

TEST(LanguageFiles, AnUnchangedFileIsNotRewritten) {
    TempDir dir;
    load_language_texts(dir.path());
    const auto before = std::filesystem::last_write_time(dir / "en.json");
    const std::string content = read_file_text(dir / "en.json");
    // Moved back an hour so that a rewrite shows. Without this, one made right after the first
    // load could carry the same time stamp.
    std::filesystem::last_write_time(dir / "en.json", before - std::chrono::hours(1));
    load_language_texts(dir.path());
    EXPECT_EQ(std::filesystem::last_write_time(dir / "en.json"), before - std::chrono::hours(1));
    EXPECT_EQ(read_file_text(dir / "en.json"), content);
}

TEST(LanguageFiles, UnreadableFilesStayAsTheyAreAndUseBuiltInTexts) {
    TempDir dir;
    const std::string broken = "{ \"ready\": \"Xong\", ";
    write_file(dir / "vi.json", broken);
    // Valid JSON but not an object, so it is left alone just like the cut-off file above.
    write_file(dir / "ko.json", "[1, 2]");
    LanguageTexts texts = load_language_texts(dir.path());
    EXPECT_EQ(read_file_text(dir / "vi.json"), broken);
    EXPECT_EQ(read_file_text(dir / "ko.json"), "[1, 2]");
    EXPECT_EQ(lookup_text(texts, "vi", "ready"), "San sang.");
    EXPECT_EQ(lookup_text(texts, "ko", "ready"), "Ready.");
}

TEST(LanguageFiles, AFolderThatCannotBeCreatedLeavesTheBuiltInTexts) {
    TempDir dir;
    // A regular file takes the parent's place, so the folder cannot be made. Loading must still
    // return texts; an exception would fail the test.
    write_file(dir / "blocker", "a file where the folder should be");
    LanguageTexts texts = load_language_texts(dir / "blocker" / "language");
    EXPECT_EQ(lookup_text(texts, "vi", "logout_button"), "Dang xuat");
}

TEST(StartupLanguage, ReadsAValidCodeFromTheUiState) {
    TempDir dir;
    const auto path = dir / "ui_state.json";
    // Nothing has been written yet: a missing file means English.
    EXPECT_EQ(load_startup_language_code(path), "en");
    // Spaces around a code are trimmed but its case is not folded, so " vi " is accepted and "VI"
    // is not. Unknown codes, values that are not text, a missing key and content that is no JSON
    // object all give "en".
    struct Case {
        const char* content;
        const char* expected;
    } cases[] = {
        {R"({"language": " vi "})", "vi"}, {R"({"language": "VI"})", "en"}, {R"({"language": "fr"})", "en"},
        {R"({"language": 5})", "en"},      {R"({"other": 1})", "en"},       {R"({"language": "zh"})", "zh"},
        {"not json", "en"},                {R"(["vi"])", "en"},
    };
    for (const auto& c : cases) {
        write_file(path, c.content);
        EXPECT_EQ(load_startup_language_code(path), c.expected) << c.content;
    }
}

TEST(LanguageOptions, LabelsAndCodesMapBothWays) {
    // A hex escape runs on as long as hex digits follow. Here another escape or a letter beyond f
    // comes next, so each one ends after two digits.
    EXPECT_EQ(language_label("vi"), "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t");
    EXPECT_EQ(language_code_for_label("Korean"), "ko");
    EXPECT_EQ(language_file_base("zh"), "en");
    EXPECT_EQ(language_file_base("xx"), "en");
    EXPECT_EQ(language_file_name("zh"), "zh.json");
    // An unknown code gets an empty name, not "fr.json", although its base language above is still
    // English.
    EXPECT_EQ(language_file_name("fr"), "");
}
