#pragma once
// The costing styles the costing page lists, shared by every page and window
// of the session: one record per style and costing-form option, the style row
// with its variants and the option's name, status and time stamp, its id the
// list row's id. The costing page's loader hands its rows over (replace);
// imports, deletes, copies and form saves hand what the server stored
// (upsert, remove), so every view shows them at once.
#include "data/record_stores.h"
#include "domain/costing/costing_list.h"
#include "domain/costing/costing_load.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace moravel::data::costing {

class CostingStyleStore : public data::RecordStore {
public:
    explicit CostingStyleStore(const data::StoreRuntime& runtime);

    // The imports' read that the costing and tech-pack loads share.
    const std::shared_ptr<domain::costing::CostingReadShare>& read_share() const { return share_; }

private:
    CostingStyleStore(const data::StoreRuntime& runtime, std::shared_ptr<domain::costing::CostingReadShare> share);
    std::shared_ptr<domain::costing::CostingReadShare> share_;
};

// The store's record of a list row: the row as a record with its id.
Record costing_style_record(const domain::costing::CostingListRow& row);
RecordStore::Rows costing_style_records(const std::vector<domain::costing::CostingListRow>& rows);

// The style a record belongs to: the text of its style row's group key.
std::string costing_style_key_of(const Record& record);

// One record per style row (its first option's), as the store holds them.
std::vector<StoredRecord> costing_style_rows(const RecordSnapshot& rows);

// The list rows of store records, each style row once with every option the
// records name, in the records' order.
std::vector<domain::costing::CostingListRow> costing_list_rows_of(const std::vector<StoredRecord>& records);

// The store's records of the styles and options of these stored forms (a
// save or a sync elsewhere), each with its form's name, status and time stamp:
// what the store takes so that the costing list shows them at once.
RecordStore::Rows costing_style_records_of_forms(const RecordSnapshot& rows, const std::vector<Record>& forms);
// The store takes those records (nothing while it is not loaded).
void take_stored_costing_forms(CostingStyleStore& store, const std::vector<Record>& forms);

// On the runner: every style and option through the server API, the imports
// read (or taken from `share`) and the stored forms.
RecordStore::Rows load_costing_style_records_from_source(const data::DataContext& ctx,
                                                          domain::costing::CostingReadShare* share);

}  // namespace moravel::data::costing
