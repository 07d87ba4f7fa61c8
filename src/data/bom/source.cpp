#include "data/bom/source.h"

#include "core/record_edits.h"
#include "core/text.h"
#include "domain/bom/edits.h"
#include "net/operations_bom.h"
#include "net/server_api.h"
#include "store/bom.h"

namespace moravel::domain::bom {

Record save_bom_item_edits_to_source(const data::DataContext& ctx, const Record& loaded, const Record& edited,
                                     const data::BomSourceHooks& hooks, const data::BomSaveDeferral& deferral) {
    std::string id = record_trimmed(loaded, "item_id");
    if (id.empty()) throw AppError("Item id is required.");
    Json wire = bom_item_cells(loaded, edited);
    if (wire["cells"].empty()) return loaded;
    // The item as the editor read it is the version this save replaces.
    std::optional<Record> previous = data::previous_bom_item(hooks, id);
    if (!previous) previous = loaded;
    Record saved;
    std::string path;
    if (!ctx.should_use_server_data_source()) {
        std::optional<Record> stored;
        try {
            stored = store::save_bom_item_merged(ctx.db_path(), id, [&](const std::optional<Record>& current) {
                return merge_bom_item_cells(current, wire);
            });
        } catch (const RecordEditConflict& conflict) {
            // Reported as the server reports it.
            throw net::ApiStatusError(409, conflict.what(), conflict.conflicts(), conflict.stored());
        }
        if (!stored) return Record::object();
        saved = *stored;
        path = "save local";
    } else {
        ctx.ensure_local_server_running();
        try {
            saved = net::save_bom_item_edits(ctx.server_settings(), id, wire["cells"]);
        } catch (const std::exception& error) {
            if (!data::is_bom_recoverable_source_error(error)) throw;
            bool ready = ctx.is_local_data_mode() && ctx.local_server() &&
                         ctx.local_server()->restart_local_server("refreshing local BOM API endpoints");
            if (!ready) throw;
            saved = net::save_bom_item_edits(ctx.server_settings(), id, wire["cells"]);
        }
        path = "save api";
    }
    data::run_bom_post_save_steps(saved, data::bom_items_with_saved(hooks, saved), previous, hooks, deferral, path);
    return saved;
}

}  // namespace moravel::domain::bom
