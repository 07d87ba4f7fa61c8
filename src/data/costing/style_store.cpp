/*
 * Turns costing list rows into the records the shared style store holds, and back again. Loading
 * reads the imports and the stored forms, expands each style row by its options and flattens the
 * result to one record per row. Going back, the records are split into style rows and small form
 * records, which pass through the same expansion. When forms are stored elsewhere, only the held
 * records they change are rebuilt and upserted. Records are tied to their style row by
 * base_group_key and to a form by style code and option.
 */
#include "data/costing/style_store.h"

#include "data/costing/costing_load.h"
#include "data/costing/form_client_store.h"
#include "core/text.h"
#include "domain/costing/form_cache.h"
#include "domain/costing/form_record.h"
#include "domain/costing/style_rows.h"
#include "store/costing_form_records.h"

#include <map>
#include <set>
#include <unordered_set>
#include <utility>

namespace moravel::data::costing {

namespace costing = domain::costing;

namespace {

std::string costing_store_all_sources_text(std::string_view, long long count) {
    return "All imported files (" + std::to_string(count) + ")";
}

// Reads a member without adding it. The null is static so that the returned reference stays valid
// after the call; for a key that is found, the reference lives only as long as the record.
const Json& store_member(const Record& record, const char* key) {
    static const Json none;
    const auto it = record.find(key);
    return it == record.end() ? none : *it;
}

}  // namespace

// Makes the share before delegating, so that the loader and read_share() hold the same one.
CostingStyleStore::CostingStyleStore(const data::StoreRuntime& runtime)
    : CostingStyleStore(runtime, std::make_shared<costing::CostingReadShare>()) {}

CostingStyleStore::CostingStyleStore(const data::StoreRuntime& runtime,
                                     std::shared_ptr<costing::CostingReadShare> share)
    : RecordStore(runtime.loading(
          // A reader without a costing page loaded: the same read the page's loader makes.
          [data = runtime.data, share] { return load_costing_style_records_from_source(*data, share.get()); })),
      share_(std::move(share)) {}

Record costing_style_record(const costing::CostingListRow& row) {
    Record record = row.record();
    // Set last, so the list row's id replaces any id the row's record already carries.
    record["id"] = row.id;
    return record;
}

RecordStore::Rows costing_style_records(const std::vector<costing::CostingListRow>& rows) {
    RecordStore::Rows records;
    records.reserve(rows.size());
    for (const auto& row : rows) records.push_back(costing_style_record(row));
    return records;
}

std::string costing_style_key_of(const Record& record) {
    return costing::costing_group_key_text(store_member(record, "base_group_key"));
}

// The first record of each key wins and the snapshot's order is kept; empty entries are skipped.
std::vector<StoredRecord> costing_style_rows(const RecordSnapshot& rows) {
    std::vector<StoredRecord> styles;
    std::unordered_set<std::string> seen;
    for (const StoredRecord& row : rows.rows)
        if (row && seen.insert(costing_style_key_of(*row)).second) styles.push_back(row);
    return styles;
}

// Undoes costing_style_records: records for options 1 and 2 of one style become one style row and
// two forms, which the expansion joins into two list rows again.
std::vector<costing::CostingListRow> costing_list_rows_of(const std::vector<StoredRecord>& records) {
    std::vector<costing::StyleRowPtr> styles;
    std::unordered_set<std::string> seen;
    std::set<std::pair<std::string, std::string>> options;
    costing::Records forms;
    for (const StoredRecord& record : records) {
        if (!record || !record->is_object()) continue;
        if (seen.insert(costing_style_key_of(*record)).second) {
            // The style row as it was before the option's fields went over it.
            Record style = *record;
            // The style's own key goes back into group_key and the option's fields are dropped, or
            // the expansion would start from a row already marked as one option.
            style["group_key"] = store_member(*record, "base_group_key");
            for (const char* key : {"id", "base_group_key", "option", "option_name"}) style.erase(key);
            styles.push_back(std::make_shared<const costing::StyleRow>(std::move(style)));
        }
        const std::string style_code = store::costing_form_style_key(store_member(*record, "style_code"));
        const std::string option = json_text(store_member(*record, "option"));
        // Several style rows can share a style code and option; the form is taken once, from the
        // first record that names it.
        if (!options.emplace(style_code, option).second) continue;
        forms.push_back(Record{{"style_code", style_code},
                               {"option", option},
                               {"option_name", store_member(*record, "option_name")},
                               {"status", store_member(*record, "status")},
                               {"updated_at", store_member(*record, "updated_at")}});
    }
    // A cache local to this call, used only to get the snapshot the expansion takes.
    costing::CostingFormCache cache;
    cache.replace(std::move(forms));
    return costing::expand_costing_items_by_option(styles, cache.snapshot().get());
}

RecordStore::Rows costing_style_records_of_forms(const RecordSnapshot& rows, const std::vector<Record>& forms) {
    // Points into `forms`, which outlives the map. When two forms have the same style and option,
    // the later one is used.
    std::map<std::string, const Record*> by_option;
    for (const Record& form : forms)
        if (form.is_object())
            by_option[store::costing_form_style_key(store_member(form, "style_code")) + "\n" +
                      costing::costing_form_option_key(form)] = &form;
    RecordStore::Rows out;
    if (by_option.empty()) return out;
    for (const StoredRecord& row : rows.rows) {
        if (!row || !row->is_object()) continue;
        std::string option = trim(json_text(store_member(*row, "option")));
        // A record without an option counts as option 1, so it still meets that form.
        if (option.empty()) option = "1";
        auto it = by_option.find(store::costing_form_style_key(store_member(*row, "style_code")) + "\n" + option);
        if (it == by_option.end()) continue;
        Record record = *row;
        const Record& form = *it->second;
        // Here and below, a blank value in the form leaves what the record already had.
        if (std::string name = trim(json_text(store_member(form, "option_name"))); !name.empty()) record["option_name"] = name;
        if (std::string status = trim(json_text(store_member(form, "status"))); !status.empty())
            record["status"] = normalize_workflow_status(Json(status), "draft");
        if (std::string stamp = trim(json_text(store_member(form, "updated_at"))); !stamp.empty()) record["updated_at"] = stamp;
        // Records that the form leaves as they were are not returned, so an unchanged form causes
        // no upsert.
        if (record != *row) out.push_back(std::move(record));
    }
    return out;
}

void take_stored_costing_forms(CostingStyleStore& store, const std::vector<Record>& forms) {
    // A store not yet loaded needs nothing here: its load reads the stored forms itself.
    if (forms.empty() || !store.loaded()) return;
    auto records = costing_style_records_of_forms(*store.snapshot(), forms);
    if (!records.empty()) store.upsert(std::move(records));
}

RecordStore::Rows load_costing_style_records_from_source(const data::DataContext& ctx,
                                                          costing::CostingReadShare* share) {
    // Runs either through the share, which may answer with a read already made, or directly when
    // no share was given.
    auto read = [&ctx] { return load_costing_module_data(ctx, {}, costing_store_all_sources_text); };
    costing::CostingReadShare::Made made =
        share ? share->read(costing::CostingReadShare::Reader::Costing, true, read)
              : std::make_shared<const costing::CostingLoad>(read());
    // The forms are read on every load, even when the imports come from the share.
    costing::CostingFormCache forms;
    load_costing_form_records_from_source(ctx, forms);
    return costing_style_records(costing::expand_costing_items_by_option(made->snapshot.items, forms.snapshot().get()));
}

}  // namespace moravel::data::costing
