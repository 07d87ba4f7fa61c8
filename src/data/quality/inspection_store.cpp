/*
 * Builds the inspections' store from a read of the rows, each load working on its own snapshot of
 * the data context.
 */
#include "data/quality/inspection_store.h"

#include "data/quality/inspection_source.h"

namespace moravel::data::quality {

InspectionStore::InspectionStore(const StoreRuntime& runtime)
    : RecordStore(runtime.loading([data = runtime.data] { return load_qa_inspection_rows_from_source(*data->snapshot()); },
                                  {}, "inspection_id")) {}

}  // namespace moravel::data::quality
