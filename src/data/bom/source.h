#pragma once
// A BOM item editor's save: the fields the user changed, each with the value
// the editor loaded, merged into the stored item on the server (or in the
// local store), and the steps after a save run with the stored item.
#include "core/record.h"
#include "data/bom_source.h"
#include "data/context.h"

namespace moravel::domain::bom {

// The stored item. A field another user changed meanwhile throws
// net::ApiStatusError 409 naming the fields (net::edit_conflicts_of), from the
// server or the local store, and stores nothing; `loaded` is returned as it is when
// nothing changed.
Record save_bom_item_edits_to_source(const data::DataContext& ctx, const Record& loaded, const Record& edited,
                                     const data::BomSourceHooks& hooks = {}, const data::BomSaveDeferral& deferral = {});

}  // namespace moravel::domain::bom
