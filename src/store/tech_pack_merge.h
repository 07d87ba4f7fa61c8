#pragma once
// Merges of shared tech-pack data by entry, each in one transaction: the
// consumption lines of a style by line id, and the POM translations by key.
#include "core/errors.h"
#include "core/record.h"
#include "store/connection.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace moravel::store {

// The five consumption version types in their fixed order, with their names.
struct ConsumptionVersionTemplate {
    const char* version_type;
    const char* version_name;
};
inline constexpr ConsumptionVersionTemplate TECH_PACK_CONSUMPTION_VERSION_TEMPLATES[] = {
    {"costing", "Costing"}, {"sample", "Sample"}, {"booking", "Booking"}, {"production", "Production"},
    {"settlement", "Settlement"}};

// The id of a stored line that has none: the same for the same style, version,
// position and content, so every reader and the first store agree on it.
std::string consumption_line_stored_id(const std::string& style_code, const std::string& version_type,
                                       std::size_t position, const Json& line);

// Applies line changes to a style's stored consumption versions, in one
// transaction. `changes` is a list of
//   {"version_type", "op": "add", "line": {...}}
//   {"version_type", "op": "change", "line_id", "fields": {...}, "base": {...}}
//   {"version_type", "op": "remove", "line_id", "base": {...}}   (the line as the editor saw it)
//   {"version_type", "op": "replace_group_lines", "base": [...], "lines": [...]}
// The last replaces the automatic group lines of the version as a set, while
// they are still those the editor saw. A changed field whose stored value
// differs from its base, a removed line changed meanwhile or a group set that
// moved on fails the whole merge with RecordEditConflict and stores nothing. Stored lines without
// an id get consumption_line_stored_id first. Returns the stored record;
// nothing for an empty style code or changes that are not a list.
std::optional<Record> merge_tech_pack_consumption_lines(const std::filesystem::path& db_path, const Json& style,
                                                        const Json& changes);
// The line changes of several styles ({"style_code", "changes"} each) in one
// transaction, each style on its own: a style whose changes meet another
// user's edit stores nothing and answers the conflict's text, the others are
// stored. Outcomes in the order given.
struct ConsumptionLinesOutcome {
    std::string style_code;
    std::optional<Record> stored;
    std::string conflict;
};
std::vector<ConsumptionLinesOutcome> merge_tech_pack_consumption_lines_batch(const std::filesystem::path& db_path,
                                                                            const Json& entries);
// The same inside the caller's transaction, on a record map (changed in place).
void apply_consumption_line_changes(Record& record, const std::string& style_code, const Json& changes);

// The translation key of a POM description (line breaks as blanks, damaged
// typographic quotes straightened, white space collapsed, upper case).
std::string normalize_tech_pack_pom_translation_key(const Json& value);
// Keys normalised; entries without a key or Vietnamese text dropped.
Record normalize_tech_pack_pom_translations(const Json& payload);

inline constexpr const char* POM_TRANSLATIONS_KEY = "tech_pack_pom_translations";
// Adds the non-blank entries to the stored translations in one transaction and
// returns the whole stored map. A stored value that is not a map is refused
// (nothing is written) rather than replaced.
Record merge_tech_pack_pom_translations(const std::filesystem::path& db_path, const Json& entries);

}  // namespace moravel::store
