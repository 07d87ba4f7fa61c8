/*
 * Keeps costing forms, tech pack consumption versions and BOM items in step when one of them
 * changes. The work runs over a CostingSyncContext, which holds the BOM items, the tech packs, the
 * form cache and the records changed so far. Look-ups fill its lists on first need; writes send
 * narrow changes to the source, and what was stored goes back in through the note functions, so
 * later steps of a run build on it. An edit conflict is generally tried once more over the stored
 * state. Two defer flags keep a sync in one direction from setting off the one back.
 */
#include "data/costing/costing_sync.h"

#include "core/errors.h"
#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/costing_form_source.h"
#include "data/tech_pack_merge_source.h"
#include "data/tech_pack_source.h"
#include "data/bom/source.h"
#include "domain/costing/consumption_follow.h"
#include "domain/techpack/consumption.h"
#include "net/server_api.h"
#include "store/tech_pack_merge.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace moravel::data::costing {

namespace {

namespace dtp = domain::techpack;

using domain::costing::follow_field;
using domain::costing::follow_first;
using domain::costing::follow_first_of;
using domain::costing::follow_line_code;
using domain::costing::follow_list;
using domain::costing::follow_version_type;
using domain::costing::FOLLOW_LINE_FIELDS;

// Fills the BOM list at most once per context. The flag is raised before the read, so a failed
// read leaves an empty list and is not repeated for every line looked up; the look-ups then find
// no item. A list that already holds items is used as it is.
void sync_ensure_bom_items(CostingSyncContext& sync) {
    if (!sync.bom_items.empty() || sync.bom_items_read) return;
    sync.bom_items_read = true;
    try {
        sync.bom_items = data::bom::load_bom_items_from_source(sync.data);
    } catch (const std::exception&) {
        sync.bom_items.clear();
    }
}

// Follows the same pattern as the BOM list: one attempt, and a failure counts as an empty library.
// Tech packs are then found only among tech_pack_rows and the records note_tech_pack adds later.
void sync_ensure_library(CostingSyncContext& sync) {
    if (!sync.tech_pack_library.empty() || sync.tech_pack_library_read) return;
    sync.tech_pack_library_read = true;
    try {
        sync.tech_pack_library = data::load_tech_pack_library_from_source(sync.data).rows;
    } catch (const std::exception&) {
        sync.tech_pack_library.clear();
    }
}

// The style's tech pack: its list row, else its library record; empty when neither.
Record sync_tech_pack_of(CostingSyncContext& sync, const std::string& style) {
    sync_ensure_library(sync);
    // Rows are compared by their code as it stands, library records by their normalised code, so
    // callers must pass `style` already normalised. The rows go first because note_tech_pack keeps
    // their consumption versions up to date as well.
    for (const auto& row : sync.tech_pack_rows)
        if (row.is_object() && !style.empty() && follow_field(row, "style_code") == style) return row;
    for (const auto& record : sync.tech_pack_library)
        if (record.is_object() && normalize_style_identifier(record.value("style_code", Json())) == style) return record;
    return Record::object();
}

// The stored versions of a record, one per type in the fixed order, each line
// with the id the store gives a line stored without one.
Json sync_raw_versions(const Json& record, const std::string& style) {
    const Json& stored = follow_list(record, "consumption_versions");
    Json out = Json::array();
    for (const auto& entry : store::TECH_PACK_CONSUMPTION_VERSION_TEMPLATES) {
        const Json* found = nullptr;
        // The search does not stop at the first hit: where a record holds two versions of one
        // type, the later one is taken.
        for (const auto& version : stored)
            if (version.is_object() && follow_version_type(version.value("version_type", Json()), false) == entry.version_type)
                found = &version;
        Json lines = Json::array();
        std::size_t position = 0;
        if (found)
            for (const auto& line : follow_list(*found, "lines")) {
                // The position counts before entries that are no objects are skipped, because the
                // id of a line stored without one depends on its place in the stored list. With a
                // null at place 2, the next line is still position 3; counting only the kept lines
                // would give it the id of position 2.
                ++position;
                if (!line.is_object()) continue;
                Json copy = line;
                if (follow_field(copy, "line_id").empty())
                    copy["line_id"] = store::consumption_line_stored_id(style, entry.version_type, position, line);
                lines.push_back(std::move(copy));
            }
        // A type the record lacks still gets an entry with no lines, so the result has the same
        // types in the same order for every record and two results can be compared type by type.
        out.push_back(Json{{"version_type", entry.version_type}, {"lines", std::move(lines)}});
    }
    return out;
}

// Gives the lines of a version for writing in place, adding an empty version when the type is
// missing. The reference points into `versions`, and a later call may append to that array, so
// fetch it anew for each type instead of keeping it.
Json& sync_raw_lines(Json& versions, const std::string& type) {
    for (auto& version : versions)
        if (follow_field(version, "version_type") == type) return version["lines"];
    versions.push_back(Json{{"version_type", type}, {"lines", Json::array()}});
    return versions.back()["lines"];
}

// `built` over the stored line: only the fields a sync writes change.
Json sync_overlay_line(const Json& stored, const Json& built) {
    // Starting from the stored line keeps the fields that the forms and BOM items know nothing of.
    // Without a stored line the result holds just the follow fields found in `built`.
    Json line = stored.is_object() ? stored : Json::object();
    for (const char* key : FOLLOW_LINE_FIELDS)
        if (built.contains(key)) line[key] = built[key];
    return line;
}

// Tells a concurrent edit, which callers may answer with a second attempt, from any other failure,
// which they pass on.
bool sync_is_conflict(const std::exception& error) { return net::edit_conflicts_of(error).has_value(); }

// The line changes from `raw` to `computed`, looking line by line only into the
// versions that differ (a push changes one version of five).
Json sync_version_changes(const Json& raw, const Json& computed) {
    Json before = Json::array(), after = Json::array();
    std::set<std::string> computed_types;
    for (const auto& version : computed) {
        std::string type = follow_field(version, "version_type");
        computed_types.insert(type);
        const Json* old = nullptr;
        for (const auto& entry : raw)
            if (follow_field(entry, "version_type") == type) old = &entry;
        // An unchanged version is left out of both lists, so its lines are never compared. A
        // changed one goes into both, and one that `raw` lacks goes into `after` alone.
        if (old && *old == version) continue;
        if (old) before.push_back(*old);
        after.push_back(version);
    }
    // Versions that `compute` dropped stand in `before` alone, so their lines are still part of
    // the comparison instead of vanishing unnoticed.
    for (const auto& entry : raw)
        if (!computed_types.count(follow_field(entry, "version_type"))) before.push_back(entry);
    return dtp::build_consumption_line_changes(before, after);
}

// Sends what `compute` changes in the style's stored versions, as line changes.
// A conflict reads the stored record it came with and computes once more; a
// second conflict is a warning. The stored record, or an empty map when nothing
// was sent.
Record sync_send_line_changes(CostingSyncContext& sync, const std::string& style, const Record& tech_pack,
                                const std::function<Json(const Json& raw)>& compute) {
    Record current = tech_pack;
    // `compute` runs again on each attempt with the raw versions of that attempt. It must
    // therefore derive its result from its argument and keep nothing from the first run, or the
    // second attempt would write over what the other user stored.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Json raw = sync_raw_versions(current, style);
        Json changes = sync_version_changes(raw, compute(raw));
        // With nothing to change there is no request and no note, and callers read the empty
        // record as "not saved". This also ends the second attempt when the other user's edit
        // already holds the wanted values.
        if (changes.empty()) return Record::object();
        try {
            Record saved = data::save_tech_pack_consumption_changes_to_source(sync.data, style, changes);
            sync.note_tech_pack(saved);
            return saved;
        } catch (const std::exception& error) {
            if (!sync_is_conflict(error)) throw;
            Json stored = net::edit_conflict_stored_record(error);
            // Without a stored record there is no base for another attempt, so even a first
            // conflict ends here. The warning lets the caller carry on with other styles, whereas
            // errors that are no conflict are raised above.
            if (attempt == 1 || !stored.is_object()) {
                sync.warnings.push_back("Tech Pack " + style + ": " + error.what());
                return Record::object();
            }
            current = stored;
        }
    }
    return Record::object();
}

// The forms of a style as stored now, normalised.
Records sync_stored_forms(CostingSyncContext& sync, const std::string& style) {
    // Reads past the form cache, for a sync that saves one form right after the read; the batch
    // path takes the cached forms instead.
    Records forms;
    for (const auto& form : data::read_costing_forms_from_source(sync.data, style).forms)
        forms.push_back(domain::costing::normalize_stored_costing_form_record(form));
    return forms;
}

std::vector<std::string> sync_style_codes(const Json& style_list) { return style_codes_of_list(json_text(style_list)); }

// Gives the styles an item applies to. An item that names no style covers each style that has a
// costing form, which takes a read of all forms. The set drops the repeats that come from several
// options of one style: forms for A1, A1 and B2 give A1 and B2.
std::vector<std::string> sync_covered_styles(CostingSyncContext& sync, const Json& item) {
    std::vector<std::string> styles = sync_style_codes(item.value("style_code", Json()));
    if (!styles.empty()) return styles;
    std::set<std::string> all;
    for (const auto& form : data::read_costing_forms_from_source(sync.data).forms)
        if (std::string style = normalize_style_identifier(form.value("style_code", Json())); !style.empty())
            all.insert(style);
    return {all.begin(), all.end()};
}

// Sets the same fields on the matching lines of many styles with a single request, so the forms
// themselves need not be loaded and saved. The returned changes hold only lines, not whole forms,
// and go through note_form_changes for that reason. Gives the number of lines changed; without
// styles or fields nothing is sent.
int sync_set_line_fields(CostingSyncContext& sync, const std::vector<std::string>& styles, const char* list,
                         const Json& match, const Json& fields) {
    if (styles.empty() || fields.empty()) return 0;
    auto result = data::set_costing_form_line_fields_in_source(sync.data, styles, {list}, match, fields,
                                                               domain::costing::_costing_form_now_text(),
                                                               domain::costing::costing_form_record_shape());
    sync.note_form_changes(result.changes);
    return result.changed_lines;
}

// Gives the first filled stamp among `keys`, as text; the merges at the end compare these texts
// directly.
std::string sync_stamp(const Json& record, std::initializer_list<std::string_view> keys) { return follow_first(record, keys); }

// The lines of a line-field change (`changed`: list -> lines) over the lines of
// the same id in `holder`'s lists; lines not found are appended where `append_new`.
void sync_put_changed_lines(Json& holder, const Json& changed, bool append_new) {
    if (!changed.is_object()) return;
    for (const auto& [list, lines_changed] : changed.items()) {
        if (!lines_changed.is_array()) continue;
        // Indexing creates a list the holder lacks, and a value that is no array is replaced by an
        // empty one, so the loop below can rely on an array.
        Json& lines = holder[list];
        if (!lines.is_array()) lines = Json::array();
        for (const auto& line : lines_changed) {
            std::string id = follow_field(line, domain::costing::COSTING_FORM_LINE_ID_KEY);
            // A line without an id cannot be matched to a kept line, and appending it would add a
            // copy with every further change, so it is passed over.
            if (id.empty()) continue;
            bool placed = false;
            // Every kept line with the id is replaced whole, not field by field, so the change has
            // to carry complete lines.
            for (auto& kept : lines)
                if (follow_field(kept, domain::costing::COSTING_FORM_LINE_ID_KEY) == id) {
                    kept = line;
                    placed = true;
                }
            if (!placed && append_new) lines.push_back(line);
        }
    }
}

// A line-field change put into a form as stored, or into an earlier change of the same form.
void sync_apply_form_change(Record& target, const Json& change) {
    // A named empty object is needed because `changed` is a reference: a temporary in its place
    // would not reliably outlive the statement.
    const Json empty = Json::object();
    const Json& changed = change.contains("lines") ? change["lines"] : empty;
    if (target.contains("lines")) sync_put_changed_lines(target["lines"], changed, true);
    else sync_put_changed_lines(target, changed, false);
    // A change without a stamp leaves the earlier one in place, so that a known time is not
    // blanked.
    if (std::string stamp = follow_field(change, "updated_at"); !stamp.empty()) target["updated_at"] = stamp;
}

}  // namespace

// ---- the context -----------------------------------------------------------------------------

CostingSyncContext::CostingSyncContext(const data::DataContext& data_context,
                                       domain::costing::CostingFormCache* form_cache,
                                       data::bom::BomItemListStore* item_list_store)
    : data(data_context),
      own_forms_(form_cache ? nullptr : std::make_unique<domain::costing::CostingFormCache>()),
      own_lists_(item_list_store ? nullptr : std::make_unique<data::bom::BomItemListStore>()),
      forms_(form_cache ? form_cache : own_forms_.get()),
      lists_(item_list_store ? item_list_store : own_lists_.get()) {}

// The cache and the list store are either the caller's or, when none was passed, ones the context
// owns. A caller's object is only pointed to and must outlive the context.
domain::costing::CostingFormCache& CostingSyncContext::forms() { return *forms_; }
data::bom::BomItemListStore& CostingSyncContext::item_lists() { return *lists_; }

// Records a stored item in two lists. In bom_items it takes the place of the older entry, so the
// order that look-ups go by stays the same; in changed_bom_items the older entry is removed and
// the new one goes last, which leaves one entry per item for a later merge.
void CostingSyncContext::note_bom_item(const Record& item) {
    if (!item.is_object() || item.empty()) return;
    // What this worker just stored is the item's latest state.
    std::string id = follow_field(item, "item_id");
    auto same = [&id](const Record& entry) { return follow_field(entry, "item_id") == id; };
    auto kept = std::find_if(bom_items.begin(), bom_items.end(), same);
    if (kept == bom_items.end()) bom_items.push_back(item);
    else *kept = item;
    changed_bom_items.erase(std::remove_if(changed_bom_items.begin(), changed_bom_items.end(), same),
                            changed_bom_items.end());
    changed_bom_items.push_back(item);
}

// Spreads a stored tech pack over the context, so that the next sync of the style starts from it.
// The library takes the whole record, while the list rows take only the consumption versions and
// keep their other fields. A record without versions gives the rows an empty list.
void CostingSyncContext::note_tech_pack(const Record& record) {
    if (!record.is_object() || record.empty()) return;
    std::string style = normalize_style_identifier(record.value("style_code", Json()));
    if (style.empty()) return;
    auto same = [&style](const Record& entry) {
        return normalize_style_identifier(entry.value("style_code", Json())) == style;
    };
    auto kept = std::find_if(tech_pack_library.begin(), tech_pack_library.end(), same);
    if (kept == tech_pack_library.end()) tech_pack_library.push_back(record);
    else *kept = record;
    for (auto& row : tech_pack_rows)
        if (same(row)) row["consumption_versions"] = record.value("consumption_versions", Json::array());
    // Differing sizes are the only sign that entries were added or removed elsewhere. The index
    // relies on entries otherwise keeping their places, so do not reorder changed_tech_packs
    // without clearing it.
    if (changed_tech_pack_at_.size() != changed_tech_packs.size()) {
        // Changed from outside: the index is made again.
        changed_tech_pack_at_.clear();
        for (std::size_t at = 0; at < changed_tech_packs.size(); ++at)
            changed_tech_pack_at_[normalize_style_identifier(changed_tech_packs[at].value("style_code", Json()))] = at;
    }
    if (auto it = changed_tech_pack_at_.find(style); it != changed_tech_pack_at_.end()) {
        changed_tech_packs[it->second] = record;
    } else {
        // The position must be taken before the append: with two entries present the new one lands
        // at index 2, which is the size at this moment.
        changed_tech_pack_at_[style] = changed_tech_packs.size();
        changed_tech_packs.push_back(record);
    }
}

// Finds the entry for a style and option among the changed forms, or null. The line break in the
// key keeps the two parts apart: style A1 with option 2 and style A with option 12 would otherwise
// both read A12. Pass the style normalised, as the index is built from normalised codes. The
// pointer holds only until changed_forms grows.
Record* CostingSyncContext::changed_form(const std::string& style, const std::string& option) {
    if (changed_form_at_.size() != changed_forms.size()) {
        // Changed from outside: the index is made again.
        changed_form_at_.clear();
        for (std::size_t at = 0; at < changed_forms.size(); ++at)
            changed_form_at_[normalize_style_identifier(changed_forms[at].value("style_code", Json())) + "\n" +
                             domain::costing::costing_form_option_key(changed_forms[at])] = at;
    }
    auto it = changed_form_at_.find(style + "\n" + option);
    return it == changed_form_at_.end() ? nullptr : &changed_forms[it->second];
}

// Records whole forms, one entry per style and option, and brings the cache into line. With
// `as_cached` the forms are taken to be shaped and in the cache already: they are then neither
// normalised nor put into the cache a second time.
void CostingSyncContext::note_forms(const Records& stored, bool as_cached) {
    std::map<std::string, Records> by_style;
    for (const auto& form : stored) {
        if (!form.is_object()) continue;
        Record shaped = as_cached ? form : domain::costing::normalize_stored_costing_form_record(form);
        std::string style = follow_field(shaped, "style_code");
        std::string option = domain::costing::costing_form_option_key(shaped);
        if (Record* kept = changed_form(style, option)) {
            *kept = shaped;
        } else {
            changed_form_at_[style + "\n" + option] = changed_forms.size();
            changed_forms.push_back(shaped);
        }
        // The move comes last because changed_forms has to get its copy first. With `as_cached`
        // nothing is gathered here, so the cache loop below has no work.
        if (!as_cached) by_style[style].push_back(std::move(shaped));
    }
    // The cache follows when it holds the forms; a style's other options stay.
    auto snapshot = forms().snapshot();
    if (!snapshot) return;
    for (auto& [style, changed] : by_style) {
        // replace_style takes the style's full list, so the cached forms are copied first and the
        // stored ones laid over them by option. With options A and B cached and B stored, the list
        // becomes A and the new B; passing B alone would lose A. An option not yet cached is
        // appended.
        Records forms_of_style;
        if (const auto* entries = snapshot->find(style))
            for (const auto& entry : *entries) forms_of_style.push_back(*entry.form);
        for (auto& form : changed) {
            bool replaced = false;
            for (auto& kept : forms_of_style)
                if (domain::costing::costing_form_option_key(kept) == domain::costing::costing_form_option_key(form)) {
                    kept = form;
                    replaced = true;
                }
            if (!replaced) forms_of_style.push_back(form);
        }
        forms().replace_style(style, forms_of_style);
    }
}

// Counterpart of note_forms for updates that touched only some lines. A change lands on the form's
// earlier entry, or becomes an entry of its own that holds lines instead of a whole form, so
// readers of changed_forms must expect both kinds.
void CostingSyncContext::note_form_changes(const Records& changes) {
    std::map<std::string, Records> by_style;
    for (const auto& change : changes) {
        std::string style = normalize_style_identifier(change.value("style_code", Json()));
        if (style.empty()) continue;
        std::string option = domain::costing::costing_form_option_key(change);
        if (Record* kept = changed_form(style, option)) {
            // A whole form stays whole; an entry of lines gathers the lines of every update.
            sync_apply_form_change(*kept, change);
        } else {
            changed_form_at_[style + "\n" + option] = changed_forms.size();
            changed_forms.push_back(change);
        }
        by_style[style].push_back(change);
    }
    // The cache follows for the forms it holds.
    auto snapshot = forms().snapshot();
    if (!snapshot) return;
    for (const auto& [style, style_changes] : by_style) {
        const auto* entries = snapshot->find(style);
        // A style the cache does not hold is passed over, because changed lines alone do not make
        // up a form that could be cached.
        if (!entries) continue;
        Records forms_of_style;
        for (const auto& entry : *entries) forms_of_style.push_back(*entry.form);
        // The changes go on in the order they came, so when two of them touch the same line the
        // later one stands. The forms are copies; the snapshot's own stay as they were until
        // replace_style puts the new list in.
        for (const auto& change : style_changes)
            for (auto& kept : forms_of_style)
                if (domain::costing::costing_form_option_key(kept) == domain::costing::costing_form_option_key(change))
                    sync_apply_form_change(kept, change);
        forms().replace_style(style, forms_of_style);
    }
}

// ---- look-ups ----------------------------------------------------------------------------------

bool _costing_style_matches_bom_style_list(const Json& bom_style_list, const Json& style_code) {
    return dtp::style_code_matches_bom_style_list(bom_style_list, style_code);
}

Record _costing_form_find_bom_item(const Records& bom_items, const Json& line, const Json& style_code) {
    return domain::costing::bom_item_for_costing_line(bom_items, line, style_code);
}

// Checks the code first, so a line without one costs no read of the BOM list. Otherwise the list
// is filled on first use and searched as in the overload above.
Record _costing_form_find_bom_item(CostingSyncContext& sync, const Json& line, const Json& style_code) {
    if (follow_line_code(line).empty()) return Record::object();
    sync_ensure_bom_items(sync);
    return _costing_form_find_bom_item(sync.bom_items, line, style_code);
}

// Either the item code or the item id is enough, so a line still belongs to its item after the
// item got another code. Blank values never match: two lines without a code are not the same item.
bool _costing_line_matches_bom(const Json& line, const Json& item) {
    std::string code = follow_line_code(line);
    std::string item_code = follow_field(item, "item_code");
    if (!code.empty() && !item_code.empty() && code == item_code) return true;
    std::string id = follow_field(line, "bom_item_id");
    return !id.empty() && id == follow_field(item, "item_id");
}

std::string costing_form_line_identity(const Json& line) { return domain::costing::costing_form_line_identity_text(line); }

std::map<std::string, Record> _costing_form_preserved_line_map(const Json& lines) {
    return domain::costing::costing_form_lines_by_identity(lines);
}

// Offers the current value first, then the fixed names, then the sections found in the items.
// Names that differ only in case count as one and the first spelling stays: "TRIM" shuts out
// "Trim", while "LABELS" and "Label" both remain. With "trim" as the current value, that spelling
// is kept and both others go.
std::vector<std::string> _costing_form_bom_section_options(const Records& bom_items, std::string_view current) {
    std::vector<std::string> candidates{trim(current), "MATERIAL", "TRIM",    "LABELS",  "PACKAGING", "ARTWORK",
                                        "Shell",       "Trim",     "Label",   "Packaging", "Artwork", "Other"};
    for (const auto& item : bom_items) candidates.push_back(follow_field(item, "section"));
    std::vector<std::string> options;
    std::set<std::string> seen;
    for (auto& value : candidates) {
        std::string text = trim(value);
        if (text.empty() || !seen.insert(to_lower_text(text)).second) continue;
        options.push_back(std::move(text));
    }
    return options;
}

Record _costing_form_line_from_consumption(const Records& bom_items, const Json& line, const Json& style_code,
                                           const Json& preserved) {
    return domain::costing::costing_form_line_of_consumption(bom_items, line, style_code, preserved);
}

// Turns one consumption version of the style's tech pack into costing form lines, with gaps filled
// from the BOM. A style without a tech pack gives no lines, and neither does an unknown version
// type, which is matched without regard to case.
Records get_costing_form_consumption_lines(CostingSyncContext& sync, const Json& style_code,
                                           std::string_view version_type) {
    std::string style = normalize_style_identifier(style_code);
    if (style.empty()) return {};
    Record tech_pack = sync_tech_pack_of(sync, style);
    if (tech_pack.empty()) return {};
    sync_ensure_bom_items(sync);
    std::string wanted = to_lower_ascii(trim(version_type));
    Records lines;
    for (const auto& version : dtp::get_tech_pack_consumption_versions(tech_pack, sync.bom_items, sync.tech_pack_library)) {
        if (to_lower_ascii(follow_field(version, "version_type")) != wanted) continue;
        for (const auto& line : follow_list(version, "lines")) {
            if (!line.is_object()) continue;
            // The two code fields are handed over under each other's names, so any preference
            // follow_line_code has between them is turned round for tech pack lines.
            std::string code = follow_line_code(Json{{"item_code", follow_field(line, "bom_item_code")},
                                                   {"bom_item_code", follow_field(line, "item_code")}});
            Record item = Record::object();
            // The last item with the code is used. Without a match `item` stays an empty object,
            // and the fields taken from it below come out blank.
            for (const auto& candidate : sync.bom_items)
                if (!code.empty() && follow_field(candidate, "item_code") == code) item = candidate;
            // What the tech pack line says goes before the item's value. Loss, price and currency
            // are read from the item alone, and consumption from the line alone, so a blank
            // consumption is not made up from the BOM.
            Record out{{"item_code", code},
                       {"name", follow_first_of({follow_field(line, "bom_item_name"), follow_field(item, "item_name")})},
                       {"type", follow_first_of({follow_field(line, "fabric_type"), follow_field(item, "item_type")})},
                       {"section", follow_first_of({follow_field(line, "section"), follow_field(item, "section")})},
                       {"color", follow_first_of({follow_field(line, "color"), follow_field(item, "color")})},
                       {"consumption", follow_field(line, "consumption")},
                       {"uom", follow_first_of({follow_field(line, "uom"), follow_field(item, "uom"),
                                              follow_field(item, "purchase_uom")})},
                       {"loss_percent", follow_field(item, "waste_percent")},
                       {"price", follow_field(item, "standard_price")},
                       {"currency", follow_field(item, "currency")},
                       {"usage_scope", follow_first_of({follow_field(line, "usage_scope"), follow_field(line, "apply_scope"),
                                                      "All"})}};
            lines.push_back(domain::costing::normalize_costing_form_line(out));
        }
    }
    return lines;
}

// ---- prices ------------------------------------------------------------------------------------

int sync_costing_form_prices_from_bom_item(CostingSyncContext& sync, const Json& item) {
    // Carries an item's price fields to the material lines with its code, in each style the item
    // covers. An item that yields no price fields changes nothing, and is settled before the
    // styles are worked out, which may need a read of all forms.
    Json fields = domain::costing::costing_price_fields_of_bom_item(item);
    if (fields.empty()) return 0;
    return sync_set_line_fields(sync, sync_covered_styles(sync, item), "material_lines",
                                Json{{"item_code", follow_field(item, "item_code")}}, fields);
}

// Carries price and currency from a form's material lines to their BOM items, and gives the number
// of item saves. Lines whose item is not found are passed over;
// ensure_costing_form_bom_items_from_material_lines is what creates such items.
int sync_bom_prices_from_costing_form(CostingSyncContext& sync, const Json& form) {
    if (!form.is_object()) return 0;
    std::string style = normalize_style_identifier(form.value("style_code", Json()));
    if (style.empty()) return 0;
    int count = 0;
    for (const auto& raw : follow_list(form, "material_lines")) {
        if (!raw.is_object()) continue;
        Record line = domain::costing::normalize_costing_form_line(raw);
        std::string price = follow_field(line, "price");
        std::string currency = to_upper_text(follow_field(line, "currency"));
        // A line needs a code and at least one of the two values. A blank price or currency on the
        // form never clears the item's own.
        if (follow_field(line, "item_code").empty() || (price.empty() && currency.empty())) continue;
        Record item = _costing_form_find_bom_item(sync, line, style);
        if (item.empty()) continue;
        // A price written meanwhile by another user is the base once more: the form saved last wins.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The edit is made again from `item` on each attempt, so fields another user changed
            // are kept. If the form says 3 and the item 2, and someone stores 2.5 meanwhile, the
            // first save conflicts, `item` becomes the one with 2.5, and 3 is written over it. Had
            // they stored 3, nothing would differ and the loop would end.
            Record edited = item;
            bool changed = false;
            if (!price.empty() && price != follow_field(item, "standard_price")) {
                edited["standard_price"] = price;
                changed = true;
            }
            if (!currency.empty() && currency != to_upper_text(follow_field(item, "currency"))) {
                edited["currency"] = currency;
                changed = true;
            }
            if (!changed) break;
            // The guard has to come before the deferral takes over the flag's value. Together they
            // defer the price sync from BOM to forms during the save; otherwise a price that came
            // from this form could be sent back to the forms.
            CostingSyncGuard guard(sync._defer_costing_form_price_sync_from_bom);
            data::bom::BomSaveDeferral deferral;
            deferral.price = sync._defer_costing_form_price_sync_from_bom;
            try {
                Record saved =
                    data::bom::save_bom_item_edits_to_source(sync.data, item, edited, sync.bom_hooks, deferral);
                if (saved.is_object() && !saved.empty()) {
                    ++count;
                    // Noted at once, so that a later line with the same item is compared with the
                    // price just stored and not with the one from the start.
                    sync.note_bom_item(saved);
                }
                break;
            } catch (const std::exception& error) {
                Json stored = net::edit_conflict_stored_record(error);
                // A second conflict, another kind of error or a conflict without a stored record
                // ends the whole sync, and lines after this one are not handled. Items saved
                // before it stay saved and noted.
                if (attempt == 1 || !sync_is_conflict(error) || !stored.is_object()) throw;
                item = stored;
            }
        }
    }
    return count;
}

// Creates a draft BOM item for each material line that has a code but finds no item, and gives the
// number created. Existing items are left alone, so a second run over the same lines has nothing
// to add as long as the look-up finds them.
int ensure_costing_form_bom_items_from_material_lines(CostingSyncContext& sync, const Json& material_lines,
                                                      const Json& style_code) {
    std::string style = normalize_style_identifier(style_code);
    if (style.empty() || !material_lines.is_array()) return 0;
    int created = 0;
    for (const auto& raw : material_lines) {
        if (!raw.is_object()) continue;
        Record line = domain::costing::normalize_costing_form_line(raw);
        std::string code = follow_field(line, "item_code");
        if (code.empty() || !_costing_form_find_bom_item(sync, line, style).empty()) continue;
        std::string now = domain::costing::_costing_form_now_text();
        // A blank type becomes "Other", and a blank section takes over the type found here, so a
        // line with neither is stored as "Other" in both. A blank name falls back to the code in
        // the same way.
        std::string type = follow_first_of({follow_field(line, "type"), "Other"});
        std::string uom = to_upper_text(follow_field(line, "uom"));
        Record item{{"item_id", new_hex_id()},
                    {"style_code", style},
                    {"source_style_code", style},
                    {"bom_version", "COSTING"},
                    {"bom_name", "Costing Material Cost"},
                    {"item_code", code},
                    {"item_name", follow_first_of({follow_field(line, "name"), code})},
                    {"item_type", type},
                    {"section", follow_first_of({follow_field(line, "section"), type})},
                    {"color", follow_field(line, "color")},
                    {"qty_per_garment", follow_field(line, "consumption")},
                    {"waste_percent", follow_field(line, "loss_percent")},
                    {"uom", uom},
                    {"purchase_uom", uom},
                    {"standard_price", follow_field(line, "price")},
                    {"currency", to_upper_text(follow_field(line, "currency"))},
                    {"status", "draft"},
                    {"created_at", now},
                    {"updated_at", now}};
        CostingSyncGuard guard(sync._defer_costing_form_price_sync_from_bom);
        data::bom::BomSaveDeferral deferral;
        // The item's price was just taken from a form line, so the price sync from BOM to forms is
        // deferred for this save.
        deferral.price = true;
        Record saved = data::bom::save_bom_item_to_source(sync.data, item, sync.bom_hooks, deferral);
        if (!saved.is_object() || saved.empty()) continue;
        ++created;
        // Adding the item to the context's list lets the look-up above find it for a further line
        // with the same code; without this step two such lines would create two items.
        sync.note_bom_item(saved);
    }
    return created;
}

// ---- consumption into the BOM items' rows -----------------------------------------------------

bool _costing_update_bom_item_consumption_rows(CostingSyncContext& sync, const Json& item, const Json& style_code,
                                               const Json& consumption, std::string_view version_type) {
    // Sets one consumption value in an item's rows, for one style and version type, and saves only
    // the rows that differ. True means that a save went through; false, that the item or style has
    // no usable key or that setting the value changed nothing.
    if (!item.is_object()) return false;
    std::string id = follow_field(item, "item_id");
    std::string style = normalize_style_identifier(style_code);
    if (id.empty() || style.empty()) return false;
    std::string text = trim(json_text(consumption));
    // A row another user changed meanwhile: read once more and set the value on what is stored.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto load = sync.item_lists().load_consumption_for_item(sync.data, item);
        // A failed read is raised, since an empty list taken for the stored rows would make the
        // row changes below wrong.
        if (!load.read_error.empty()) throw AppError(load.read_error);
        // The value is set on a copy, because load.stored has to stay as read: the row changes are
        // the difference between the two.
        std::vector<domain::bom::BomItemConsumptionRow> rows = load.rows;
        if (!domain::costing::set_bom_consumption_row_value(rows, Json(style), version_type, Json(text))) return false;
        domain::bom::BomItemListChanges changes;
        changes.item_id = id;
        changes.item_code = follow_field(item, "item_code");
        changes.consumption = domain::bom::bom_consumption_row_changes(load.stored, rows);
        try {
            sync.item_lists().save_list_changes(sync.data, changes);
            return true;
        } catch (const std::exception& error) {
            // Only a first conflict goes round again, and the loop then loads the rows afresh. A
            // second conflict, or another kind of error, reaches the caller.
            if (attempt == 1 || !sync_is_conflict(error)) throw;
        }
    }
    return false;
}

// Writes the consumption of a form's lines back to the BOM items and gives the number of lines
// that led to a save. Does nothing while sync_consumption_from_bom_item holds the flag, since the
// values then come from the BOM itself.
int sync_bom_consumption_from_costing_form(CostingSyncContext& sync, const Json& form) {
    if (sync._defer_bom_consumption_back_sync || !form.is_object()) return 0;
    std::string style = normalize_style_identifier(form.value("style_code", Json()));
    if (style.empty()) return 0;
    int count = 0;
    // Each list of the form feeds one column of the item's rows: a material line with 1.4 sets the
    // costing value, an actual line with 1.5 the production value.
    for (auto [list, type] : {std::pair{"material_lines", "costing"}, std::pair{"actual_lines", "production"}}) {
        for (const auto& raw : follow_list(form, list)) {
            if (!raw.is_object()) continue;
            Record line = domain::costing::normalize_costing_form_line(raw);
            if (follow_field(line, "item_code").empty()) continue;
            Record item = _costing_form_find_bom_item(sync, line, style);
            if (item.empty()) continue;
            // A line with blank consumption is passed on as blank text and not skipped here,
            // unlike in the direction from the BOM, where blank values are left out.
            if (_costing_update_bom_item_consumption_rows(sync, item, style, line.value("consumption", Json("")), type))
                ++count;
        }
    }
    return count;
}

// Writes tech pack consumption back to the BOM items, but only for the lines that changed against
// `loaded_versions`. Values the user did not touch therefore do not overwrite newer ones in the
// BOM. Respects the same flag as the sync from forms.
int sync_bom_consumption_from_tech_pack(CostingSyncContext& sync, const Json& style_code, const Json& versions,
                                        const Json& loaded_versions) {
    if (sync._defer_bom_consumption_back_sync) return 0;
    std::string style = normalize_style_identifier(style_code);
    if (style.empty() || !versions.is_array()) return 0;
    int count = 0;
    for (const auto& moved : domain::costing::consumption_lines_changed_since(versions, loaded_versions)) {
        Record item = _costing_form_find_bom_item(sync, moved.line, style);
        if (item.empty()) continue;
        if (_costing_update_bom_item_consumption_rows(sync, item, style, moved.line.value("consumption", Json("")),
                                                      moved.version_type))
            ++count;
    }
    return count;
}

// ---- between forms and tech packs ---------------------------------------------------------------

Record _costing_consumption_line_from_form_line(const Records& bom_items, const Json& form_line,
                                                const Json& style_code, std::string_view version_type,
                                                long long line_index, const Json& existing) {
    // The scope is read before normalising, which may fill one in. A blank here lets the existing
    // line's scope go before the default "All" further down.
    const std::string own_scope = follow_field(form_line, "usage_scope");
    Record line = domain::costing::normalize_costing_form_line(form_line);
    Record bom = _costing_form_find_bom_item(bom_items, line, style_code);
    const Json old = existing.is_object() ? existing : Json::object();
    std::string id = follow_field(old, "line_id");
    if (id.empty()) id = new_hex_id();
    std::string costing_id = follow_field(old, "costing_id");
    // A costing id once given is kept, so that a line stays recognisable when it moves. A new one
    // is built from the style, the letters and digits of the version type in capitals, the index
    // and the line id: type "costing" gives "COSTING", and a type with neither letters nor digits
    // gives "GEN".
    if (costing_id.empty()) {
        std::string type = to_upper_ascii(trim(version_type));
        std::string letters;
        for (char c : type)
            if (std::isalnum(static_cast<unsigned char>(c))) letters += c;
        std::string style = normalize_style_identifier(style_code);
        costing_id = dtp::build_consumption_costing_id(style.empty() ? "STYLE" : style, letters.empty() ? "GEN" : letters,
                                                       line_index, id);
    }
    // The order of the sources differs by field. What a form line holds, such as name, colour,
    // loss and unit, goes before the old line and the item. Trim size, length, width and weight
    // come from the old line first, as they are not read from the form. Consumption has no
    // fallback, so a blank on the form clears it.
    return Record{
        {"line_id", id},
        {"costing_id", costing_id},
        {"bom_item_id", follow_first_of({follow_field(old, "bom_item_id"), follow_field(bom, "item_id")})},
        {"bom_item_code", follow_field(line, "item_code")},
        {"bom_item_name", follow_first_of({follow_field(line, "name"), follow_field(bom, "item_name"),
                                         follow_field(old, "bom_item_name")})},
        {"fabric_type", follow_first_of({follow_field(line, "type"), follow_field(bom, "item_type"), follow_field(bom, "section"),
                                       follow_field(old, "fabric_type")})},
        {"section", follow_first_of({follow_field(line, "section"), follow_field(old, "section"), follow_field(bom, "section")})},
        {"color", follow_first_of({follow_field(line, "color"), follow_field(bom, "color"), follow_field(old, "color")})},
        {"usage_scope", follow_first_of({own_scope, follow_field(old, "usage_scope"), "All"})},
        {"trim_size_um", follow_first_of({follow_field(old, "trim_size_um"), follow_field(bom, "trim_size_um")})},
        {"length_value", follow_first_of({follow_field(old, "length_value"), follow_field(bom, "length_value")})},
        {"width_value", follow_first_of({follow_field(old, "width_value"), follow_field(bom, "width_value")})},
        {"gsm_value", follow_first_of({follow_field(old, "gsm_value"), follow_field(bom, "gsm_value")})},
        {"waste_percent", follow_first_of({follow_field(line, "loss_percent"), follow_field(old, "waste_percent"),
                                         follow_field(bom, "waste_percent")})},
        {"uom", follow_first_of({follow_field(line, "uom"), follow_field(old, "uom"), follow_field(bom, "purchase_uom"),
                               follow_field(bom, "uom")})},
        {"consumption", follow_field(line, "consumption")}};
}

namespace {

// The form lines written into one version: each line with an item code and a
// new identity, built over the current line of that identity.
Json sync_lines_into_version(const Records& bom_items, const Json& current_lines, const Json& form_lines,
                             const std::string& style, const std::string& type) {
    // Where two current lines share an identity, the later one is the base for the form line.
    // Lines without an identity are left out and cannot be matched.
    std::map<std::string, Json> current;
    for (const auto& line : current_lines)
        if (line.is_object())
            if (std::string identity = costing_form_line_identity(line); !identity.empty()) current[identity] = line;
    // The result is built from the form lines alone. A current line that no form line matches is
    // not copied, so it is gone from the version once the caller assigns the result.
    Json out = Json::array();
    std::set<std::string> seen;
    long long index = 0;
    for (const auto& raw : form_lines) {
        if (!raw.is_object()) continue;
        Record line = domain::costing::normalize_costing_form_line(raw);
        // Puts back the scope as the form had it, so that the line builder can tell a scope the
        // user gave from one that normalising filled in.
        line["usage_scope"] = raw.value("usage_scope", Json(""));
        if (follow_field(line, "item_code").empty()) continue;
        std::string identity = costing_form_line_identity(line);
        // The first form line of an identity stands and later ones are dropped, so that a version
        // never gets the same line twice from one form.
        if (!seen.insert(identity).second) continue;
        auto it = current.find(identity);
        const Json existing = it == current.end() ? Json() : it->second;
        // The index counts only the lines that are kept. Of a line without a code, two equal lines
        // A and a line B, A gets 1 and B gets 2.
        Record built = _costing_consumption_line_from_form_line(bom_items, line, style, type, ++index, existing);
        out.push_back(sync_overlay_line(existing, built));
    }
    return out;
}

}  // namespace

// Writes a form's lines into the consumption versions of the style's tech pack. An unapproved form
// reaches only the costing version, and the others are sent back as they were, so they give no
// changes. Gives the stored record, or an empty one when nothing was saved.
Record sync_tech_pack_consumption_from_costing_form(CostingSyncContext& sync, const Json& form) {
    if (!form.is_object()) return Record::object();
    std::string style = normalize_style_identifier(form.value("style_code", Json()));
    if (style.empty()) return Record::object();
    bool approved = to_lower_ascii(follow_field(form, "status")) == "approved";
    sync_ensure_bom_items(sync);
    Record tech_pack = sync_tech_pack_of(sync, style);
    const Json& materials = follow_list(form, "material_lines");
    // The production version comes from the actual lines after they have been matched up with the
    // materials, not from the actual lines as the form has them. It is worked out once, outside
    // `compute`, as it depends on the form and not on the stored versions.
    Json actual = approved ? domain::costing::_sync_costing_form_actual_scope_from_materials(
                                 materials, follow_list(form, "actual_lines"))
                           : Json::array();
    auto compute = [&](const Json& raw) {
        Json versions = raw;
        auto write = [&](const std::string& type, const Json& lines) {
            // `target` is both the current lines to build over and the place for the result. The
            // new lines are complete before the assignment, so the old ones can still be read
            // while building.
            Json& target = sync_raw_lines(versions, type);
            target = sync_lines_into_version(sync.bom_items, target, lines, style, type);
        };
        write("costing", materials);
        if (approved) {
            write("booking", materials);
            write("production", actual);
            write("settlement", materials);
        }
        return versions;
    };
    return sync_send_line_changes(sync, style, tech_pack, compute);
}

namespace {

// The style's form (as costing_form_to_open picks it from `stored`) rebuilt
// from the costing and production versions.
Record sync_form_from_consumption(const Records& bom_items, const std::string& style, const Records& stored,
                                  const Json& versions, const Json& loaded_versions) {
    return domain::costing::costing_form_following_consumption(bom_items, style, stored, versions, loaded_versions);
}

}  // namespace

// Rebuilds a style's form from tech pack consumption and saves it, reading the stored forms just
// before so that little time is left for another edit between read and save. Gives the form as
// stored, or an empty record for a blank style.
Record sync_costing_form_materials_from_consumption(CostingSyncContext& sync, const Json& style_code,
                                                    const Json& versions, const Json& loaded_versions) {
    std::string style = normalize_style_identifier(style_code);
    if (style.empty()) return Record::object();
    sync_ensure_bom_items(sync);
    Records stored = sync_stored_forms(sync, style);
    // The base is the form that costing_form_to_open picks, sent along as the state the edit
    // started from. It is null when the style has no form yet.
    Json base = stored.empty() ? Json() : Json(domain::costing::costing_form_to_open(stored, style));
    Record form = sync_form_from_consumption(sync.bom_items, style, stored, versions, loaded_versions);
    Record saved = save_costing_form_record_to_source(sync.data, sync.forms(), form, base);
    if (saved.is_object() && !saved.empty()) sync.note_forms({saved});
    return saved;
}

namespace {

// A form's lines look their items up by code: each style gets only the items
// of its lines' codes, in list order, so a lookup finds what it would find in
// the whole list without walking it.
Records sync_items_of_lines(const CostingSyncContext& sync,
                            const std::map<std::string, std::vector<std::size_t>>& items_by_code, const Json& versions) {
    // Positions are gathered per code, each code once, so no item appears twice. They come in the
    // order of the lines and are sorted to restore list order: codes B at 4 and A at 0 and 2 give
    // 4, 0, 2 and then 0, 2, 4. The order matters where a look-up has several items to choose
    // from.
    std::vector<std::size_t> wanted;
    std::set<std::string> codes;
    if (versions.is_array())
        for (const auto& version : versions)
            for (const auto& line : follow_list(version, "lines"))
                if (std::string code = follow_line_code(line); !code.empty() && codes.insert(code).second)
                    if (auto it = items_by_code.find(code); it != items_by_code.end())
                        wanted.insert(wanted.end(), it->second.begin(), it->second.end());
    std::sort(wanted.begin(), wanted.end());
    Records items;
    for (std::size_t i : wanted) items.push_back(sync.bom_items[i]);
    return items;
}

// The style's form rebuilt over the style's forms as the context's cache holds
// them (read once for the run).
domain::costing::CostingFormBatchSave sync_rebuilt_form(CostingSyncContext& sync,
                                                        const std::map<std::string, std::vector<std::size_t>>& items_by_code,
                                                        const std::string& style_code, const Json& versions) {
    std::string style = normalize_style_identifier(Json(style_code));
    // A blank style still yields an entry, with an empty form, so that the saves keep the same
    // positions as the styles they were built for. send_costing_form_sync_batch pairs the two by
    // position.
    if (style.empty()) return {Record::object(), nullptr};
    Records stored = get_costing_form_records_for_style(sync.data, sync.forms(), Json(style));
    Json base = stored.empty() ? Json() : Json(domain::costing::costing_form_to_open(stored, style));
    // The base is a cached form: shaped already.
    return {sync_form_from_consumption(sync_items_of_lines(sync, items_by_code, versions), style, stored, versions,
                                       nullptr),
            base, !base.is_null()};
}

// Holds positions in bom_items and not copies, so the index is good only while that list stays
// unchanged. Build it just before use. The positions of a code are in ascending order.
std::map<std::string, std::vector<std::size_t>> sync_items_by_code(const CostingSyncContext& sync) {
    std::map<std::string, std::vector<std::size_t>> items_by_code;
    for (std::size_t i = 0; i < sync.bom_items.size(); ++i)
        if (sync.bom_items[i].is_object()) items_by_code[follow_field(sync.bom_items[i], "item_code")].push_back(i);
    return items_by_code;
}

}  // namespace

// First half of the batch sync: rebuilds all forms and prepares the request, but does not send it.
// The styles stay in the batch because the second half needs their versions when a form has to be
// rebuilt.
CostingFormSyncBatch build_costing_form_sync_batch(CostingSyncContext& sync,
                                                   std::vector<std::pair<std::string, Json>> styles) {
    // Must come before the index is made, which would otherwise be empty and leave the forms
    // without item data.
    sync_ensure_bom_items(sync);
    const auto items_by_code = sync_items_by_code(sync);
    std::vector<domain::costing::CostingFormBatchSave> saves;
    saves.reserve(styles.size());
    for (const auto& [style, versions] : styles) saves.push_back(sync_rebuilt_form(sync, items_by_code, style, versions));
    CostingFormSyncBatch batch;
    batch.request = costing_form_batch_request(sync.data, sync.forms(), saves);
    // Moved only now, since the loop above still reads them.
    batch.styles = std::move(styles);
    return batch;
}

// Second half of the batch sync: sends the prepared request, repeats the forms that met a conflict
// and notes what was stored. Use it with the context that built the batch, as it relies on its BOM
// items and form cache. The results stand in the order of the styles.
std::vector<domain::costing::CostingFormBatchResult> send_costing_form_sync_batch(CostingSyncContext& sync,
                                                                                 const CostingFormSyncBatch& batch) {
    const auto& styles = batch.styles;
    std::vector<domain::costing::CostingFormBatchResult> results =
        send_costing_form_batch_request(sync.data, sync.forms(), batch.request);
    // A form saved since the run read it is rebuilt over the form as stored
    // (the cache took it from the answer) and sent once more, as a single
    // sync that reads the form just before its save; a second conflict stays.
    std::vector<std::size_t> again;
    for (std::size_t at = 0; at < results.size() && at < styles.size(); ++at)
        if (results[at].conflict) again.push_back(at);
    std::vector<domain::costing::CostingFormBatchSave> retries;
    if (!again.empty()) {
        // The index is made again, since the items may have changed after the batch was built, and
        // only when there is something to repeat.
        const auto items_by_code = sync_items_by_code(sync);
        for (std::size_t at : again)
            retries.push_back(sync_rebuilt_form(sync, items_by_code, styles[at].first, styles[at].second));
    }
    if (!retries.empty()) {
        auto retried = save_costing_form_records_batch_to_source(sync.data, sync.forms(), retries);
        // `again` leads from the place in the short retry list back to the full one: with
        // conflicts at 1 and 4, the second retry replaces results[4]. A form that meets a conflict
        // again keeps its conflict in the results for the caller to see.
        for (std::size_t i = 0; i < retried.size() && i < again.size(); ++i) results[again[i]] = std::move(retried[i]);
    }
    // The batch save shaped the stored forms and put them into the cache.
    Records stored;
    for (const auto& result : results)
        if (!result.stored.empty()) stored.push_back(result.stored);
    if (!stored.empty()) sync.note_forms(stored, true);
    return results;
}

std::vector<domain::costing::CostingFormBatchResult> sync_costing_form_materials_from_consumption_batch(
    CostingSyncContext& sync, const std::vector<std::pair<std::string, Json>>& styles) {
    return send_costing_form_sync_batch(sync, build_costing_form_sync_batch(sync, styles));
}

// ---- a BOM item's consumption rows into tech packs and forms --------------------------------------

CostingConsumptionTable costing_consumption_table(const Json& rows) {
    // Turns an item's consumption rows into texts by version type and then by style. Two row
    // shapes are understood: one with a column per version type, and one that names a single type
    // beside its consumption. Rows without a style are left out, and a later row for the same type
    // and style replaces the earlier.
    CostingConsumptionTable table;
    if (!rows.is_array()) return table;
    for (const auto& row : rows) {
        if (!row.is_object()) continue;
        std::string style = normalize_style_identifier(row.value("style_code", Json()));
        if (style.empty()) continue;
        bool any = false;
        for (const char* type : domain::bom::BOM_ITEM_CONSUMPTION_VERSION_TYPES)
            any = any || !follow_field(row, type).empty();
        // One filled column is enough to treat the row as the first shape, and its blank columns
        // are then entered as blank texts. A row for A1 with 1.2 under costing gives 1.2 there and
        // "" for the other types; readers of the table skip the blanks.
        if (any) {
            for (const char* type : domain::bom::BOM_ITEM_CONSUMPTION_VERSION_TYPES)
                table[type][style] = follow_field(row, type);
        } else {
            table[follow_version_type(row.value("version_type", Json()))][style] = follow_field(row, "consumption");
        }
    }
    return table;
}

// Builds a tech pack line from a BOM item by presenting the item as a form line and using the
// builder for form lines, so both directions follow the same fallbacks. An empty `line` means a
// new one, which starts with a fresh id and the item's id and code.
Record _costing_build_or_update_consumption_line_from_bom(const Json& line, const Json& item, const Json& style_code,
                                                          std::string_view version_type, long long line_index,
                                                          std::string_view consumption) {
    Json existing = line.is_object() && !line.empty()
                        ? line
                        : Json{{"line_id", new_hex_id()},
                               {"bom_item_id", follow_field(item, "item_id")},
                               {"bom_item_code", follow_field(item, "item_code")}};
    Json view{{"item_code", follow_field(item, "item_code")},
              {"name", follow_field(item, "item_name")},
              {"type", follow_first_of({follow_field(item, "item_type"), follow_field(item, "section")})},
              {"section", follow_field(item, "section")},
              {"color", follow_field(item, "color")},
              {"consumption", std::string(trim(consumption))},
              {"uom", follow_first_of({follow_field(item, "purchase_uom"), follow_field(item, "uom")})},
              {"loss_percent", follow_field(item, "waste_percent")}};
    // The list holds just this item, so the builder cannot fill gaps from another item with the
    // same code.
    Records items;
    if (item.is_object()) items.push_back(item);
    Record built = _costing_consumption_line_from_form_line(items, view, style_code, version_type, line_index, existing);
    // Set once more so that the line carries the given text whatever normalising did to it. The
    // caller compares line and row as text, and another spelling of the same number would count as
    // a change on each run.
    built["consumption"] = std::string(trim(consumption));
    return built;
}

// Writes an item's consumption rows into the tech packs of the styles they name, and gives the
// number of tech packs saved, not of lines. Styles with only blank texts are not looked up, and
// those without a tech pack are passed over.
int sync_tech_pack_consumption_from_bom_item(CostingSyncContext& sync, const Json& item, const Json& rows) {
    if (!item.is_object()) return 0;
    CostingConsumptionTable table = costing_consumption_table(rows);
    std::set<std::string> styles;
    for (const auto& [type, by_style] : table)
        for (const auto& [style, text] : by_style)
            if (!text.empty()) styles.insert(style);
    int saved_styles = 0;
    for (const auto& style : styles) {
        Record tech_pack = sync_tech_pack_of(sync, style);
        if (tech_pack.empty()) continue;
        auto compute = [&](const Json& raw) {
            Json versions = raw;
            for (const auto& entry : store::TECH_PACK_CONSUMPTION_VERSION_TEMPLATES) {
                std::string type = entry.version_type;
                auto by_style = table.find(type);
                if (by_style == table.end()) continue;
                auto found = by_style->second.find(style);
                // A blank text means that the row says nothing for this version, so its lines stay
                // as they are and are not cleared.
                if (found == by_style->second.end() || found->second.empty()) continue;
                const std::string& text = found->second;
                Json& lines = sync_raw_lines(versions, type);
                bool matched = false;
                long long position = 0;
                for (auto& line : lines) {
                    ++position;
                    if (!line.is_object() || !_costing_line_matches_bom(line, item)) continue;
                    matched = true;
                    // A line that already has the value is left whole, so differing names or
                    // colours alone cause no write. It still counts as matched, which keeps a
                    // second line for the item from being added below.
                    if (follow_field(line, "consumption") == text) continue;
                    line = sync_overlay_line(line, _costing_build_or_update_consumption_line_from_bom(line, item, style, type,
                                                                                                 position, text));
                }
                // Only when no line of the version belongs to the item is one appended; its index
                // is the number of lines plus one, so the fourth line after three.
                if (!matched)
                    lines.push_back(_costing_build_or_update_consumption_line_from_bom(
                        Json::object(), item, style, type, static_cast<long long>(lines.size()) + 1, text));
            }
            return versions;
        };
        if (!sync_send_line_changes(sync, style, tech_pack, compute).empty()) ++saved_styles;
    }
    return saved_styles;
}

// Writes an item's consumption rows into the forms, where costing values go to the material lines
// and production values to the actual lines. Other version types have no list in a form and are
// not used. Gives the number of lines changed.
int sync_costing_form_consumption_from_bom_item(CostingSyncContext& sync, const Json& item, const Json& rows) {
    if (!item.is_object()) return 0;
    std::string code = follow_field(item, "item_code");
    if (code.empty()) return 0;
    CostingConsumptionTable table = costing_consumption_table(rows);
    int changed = 0;
    for (auto [type, list] : {std::pair{"costing", "material_lines"}, std::pair{"production", "actual_lines"}}) {
        auto by_style = table.find(type);
        if (by_style == table.end()) continue;
        // Styles that take the same text go in one update.
        std::map<std::string, std::vector<std::string>> styles_by_text;
        for (const auto& [style, text] : by_style->second)
            if (!text.empty()) styles_by_text[text].push_back(style);
        // Of styles A and B with 1.2 and C with 1.5, the first two share one update, so two
        // requests are sent instead of three. The lines are matched by item code alone.
        for (const auto& [text, styles] : styles_by_text)
            changed += sync_set_line_fields(sync, styles, list, Json{{"item_code", code}}, Json{{"consumption", text}});
    }
    return changed;
}

// Runs both directions out of the BOM under the guard. A back sync started through this context
// meanwhile returns 0 at once and does not write the same values into the BOM again. In the
// result, "tech_pack" counts saved tech packs and "costing" counts changed form lines.
Record sync_consumption_from_bom_item(CostingSyncContext& sync, const Json& item, const Json& rows) {
    CostingSyncGuard guard(sync._defer_bom_consumption_back_sync);
    int tech_packs = sync_tech_pack_consumption_from_bom_item(sync, item, rows);
    int costing = sync_costing_form_consumption_from_bom_item(sync, item, rows);
    return Record{{"tech_pack", tech_packs}, {"costing", costing}};
}

// ---- results -----------------------------------------------------------------------------------

void merge_changed_bom_items(Records& items, const Records& changed) {
    // Brings the items a sync changed into another list, by item id. Items without an id are
    // skipped, as they could not be told from one another.
    for (const auto& item : changed) {
        std::string id = follow_field(item, "item_id");
        if (id.empty()) continue;
        bool placed = false;
        for (auto& entry : items) {
            if (follow_field(entry, "item_id") != id) continue;
            placed = true;
            // The list may have moved on while the sync ran, so an entry with a later stamp is
            // kept. Equal stamps let the changed item in. Stamps are compared as text, and a blank
            // one sorts before any other: an entry without a stamp is replaced, while a changed
            // item without one does not displace a stamped entry.
            if (sync_stamp(entry, {"updated_at"}) <= sync_stamp(item, {"updated_at"})) entry = item;
        }
        if (!placed) items.push_back(item);
    }
}

// Does the same for tech packs, by normalised style code. The stamp is last_updated where filled,
// else updated_at, for both sides of the comparison.
void merge_changed_tech_packs(Records& library, const Records& changed) {
    for (const auto& record : changed) {
        std::string style = normalize_style_identifier(record.value("style_code", Json()));
        if (style.empty()) continue;
        bool placed = false;
        for (auto& entry : library) {
            if (normalize_style_identifier(entry.value("style_code", Json())) != style) continue;
            placed = true;
            if (sync_stamp(entry, {"last_updated", "updated_at"}) <= sync_stamp(record, {"last_updated", "updated_at"}))
                entry = record;
        }
        if (!placed) library.push_back(record);
    }
}

}  // namespace moravel::data::costing
