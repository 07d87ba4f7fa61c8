#pragma once
// The Samples list's load, on the loader's worker: the records through the
// server API and the facts that enrich them (buyer prefixes, parents and
// seasons of the tech packs, ship and ex-factory dates of the approved
// orders, latest editors), each made once per load and kept for the rows
// saved afterwards.
#include "data/context.h"
#include "data/record_store.h"
#include "domain/samples/enrich.h"

#include <atomic>
#include <memory>
#include <vector>

namespace moravel::data::samples {

struct SampleListLoadInputs {
    // The tech-pack store's records (shared, never changed): parents and seasons.
    std::vector<StoredRecord> tech_packs;
    // The order store's rows when it is loaded; otherwise the orders are read.
    std::vector<StoredRecord> order_rows;
    bool orders_loaded = false;
};

struct SampleListLoad {
    RecordStore::Rows records;
    std::shared_ptr<const domain::samples::SampleEnrichment> facts;
};

// Throws with a text for the user when the records cannot be read; a fact
// that cannot be read is left empty (its column shows "-").
SampleListLoad load_sample_list(const DataContext& ctx, const SampleListLoadInputs& inputs,
                                const std::atomic<bool>* stopping = nullptr);

// The facts alone, over records already read.
std::shared_ptr<const domain::samples::SampleEnrichment> make_sample_enrichment(
    const DataContext& ctx, const SampleListLoadInputs& inputs, const RecordStore::Rows& records);

}  // namespace moravel::data::samples
