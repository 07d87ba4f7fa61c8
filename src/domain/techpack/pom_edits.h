#pragma once
// The POM tab's change set: only the cells the user changed, each with the
// value it was built from. A model whose shown rows were read anew from its
// raw text sends those rows (with the edits) as one list whose base is the
// stored list, so they replace the raw text only while the stored model still
// has no rows of its own.
#include "core/record.h"
#include "core/record_edits.h"
#include "domain/techpack/detail_patch.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace moravel::domain::techpack {

// The rows a POM model shows, and where they come from.
struct PomModelRows {
    std::vector<Record> rows;
    Json model;                   // the model after extraction (rows and headers read anew written in)
    bool read_anew = false;       // the rows are not the stored ones
    std::vector<std::size_t> stored_positions;  // shown row -> position in the stored table_rows
};
PomModelRows tech_pack_pom_model_rows(const Json& stored_model);

// The models of a record's pom_data: (position in pom_data, model) of its map entries.
std::vector<std::pair<std::size_t, Json>> tech_pack_pom_models(const Record& record);

// "3, 4, x" -> [3, 4].
Json tech_pack_pom_pages_value(const std::string& text);
// Blocks split at blank lines, each trimmed, empty ones dropped.
Json tech_pack_pom_raw_text_value(const std::string& text);

// Adds the changed pom::, pomrow:: and pomsub:: cells to `edits`.
void add_tech_pack_pom_edits(RecordEdits& edits, const Record& base, const std::vector<DetailCellText>& cells);

// Translation key -> {"vi": text} of the translations to store: the changed
// non-empty Translate cells (keyed by their row's description), then the
// translations typed in the grid (`typed`, same form).
Record tech_pack_pom_pending_translations(const Record& base, const std::vector<DetailCellText>& cells,
                                          const Record& typed);

}  // namespace moravel::domain::techpack
