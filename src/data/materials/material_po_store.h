#pragma once
// The material order lines of the session, keyed by record id. The
// Purchasing page's load hands it the lines it read; the line form's save
// and the page's delete hand it the server's answer, so every view of the
// lines shows them at once. A store no page loaded reads the same list on
// the runner, through the server.
#include "data/context.h"
#include "data/record_stores.h"

namespace moravel::data::materials {

class MaterialPoStore : public RecordStore {
public:
    explicit MaterialPoStore(const StoreRuntime& runtime);

    // Every stored line, on a worker; throws with the server's text.
    static Rows read_rows(const DataContext& ctx);
};

}  // namespace moravel::data::materials
