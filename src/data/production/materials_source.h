#pragma once
// A production order's material rows and their write-back, on the runner.
// The inputs are read bounded: the style's one tech-pack record, the BOM
// items of the codes its lines name, the order's purchase-order detail; the
// colours of the style's orders come from the purchase-order store's rows.
// Nothing here replaces an application list.
#include "core/record.h"
#include "core/text_catalog.h"
#include "data/context.h"
#include "data/record_stores.h"
#include "domain/production/builtin_templates.h"
#include "domain/production/materials_rules.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace moravel::data::production {

using Records = std::vector<Record>;

// ---- bounded reads through the server ------------------------------------------------
// The style's stored record, or nothing.
std::optional<Record> load_production_style_tech_pack(const DataContext& ctx, const std::string& style);
// The BOM items of these codes (compared in upper case).
Records load_bom_items_by_codes(const DataContext& ctx, const std::vector<std::string>& codes);

// What a build of one order's rows read: the inputs, and the style's record
// as read (the base of a later write-back; empty without a tech pack).
struct ProductionMaterialRead {
    domain::production::MaterialInputs inputs;
    Record tech_pack = Record::object();
    // Reads that failed and were passed over (the rows are built without them).
    std::vector<std::string> notes;
};
// `orders`: the purchase-order store's rows (the order's detail and the
// style's colours); read through the server when empty. With `pool`, the
// order's detail is read on a free worker of it while the style's reads run.
ProductionMaterialRead load_production_material_inputs(const DataContext& ctx, const Record& order,
                                                       const Snapshot& orders, TaskRunner* pool = nullptr);
// The rows of one order, read and built.
Records build_production_material_rows_from_source(const DataContext& ctx, const Record& order, const Snapshot& orders,
                                                   TaskRunner* pool = nullptr);

// ---- write-back ------------------------------------------------------------------------------
struct ProductionMaterialSave {
    int changed = 0;          // lines changed in the tech pack (0: nothing was sent)
    Record tech_pack = Record::object();  // the record as stored after the change
    Records changed_forms;    // the costing forms the server's follow-up stored, whole
    Records changed_bom_items;  // the items whose consumption rows it stored
    // A follow-up the server could not store after the tech pack was saved.
    std::string follow_up_error;
    // The server's answer to the order's save sent along (production_order_saved_of
    // reads it); none when nothing was sent or the server stores the lines alone.
    std::optional<Record> order_reply;
};
// Sends the edited rows' changes of consumption and fabric weight (rows as
// built against rows as edited, `loaded_tech_pack` the record they were
// built from) in one request. No edit, no request. A line gone or changed
// meanwhile throws a RecordEditConflict naming the item codes, and nothing is
// stored. Right after the lines, the server moves the costing form and the
// BOM items' consumption rows of just the lines that changed and answers what
// it stored; a follow-up it could not store leaves the lines stored and is
// `follow_up_error`.
// The record held (as read, normalised) with the stored production lines
// laid over its lines of the same ids and the stored stamps: the record as
// stored after a change to those lines alone.
Record lay_stored_production_lines(const Record& held, const Json& lines, const Json& stamps);
// `order_save`: the order's own save (production_order_save_body), stored by
// the server after the lines in the same transaction; its refusal leaves the
// lines stored and is in `order_reply`.
ProductionMaterialSave save_production_material_edits(const DataContext& ctx, const Json& style,
                                                      const Records& built_rows, const Records& edited_rows,
                                                      const Record& loaded_tech_pack, const TextCatalog& texts,
                                                      Json order_save = nullptr);

// ---- templates ------------------------------------------------------------------------------
struct ProductionTemplateFound {
    std::filesystem::path path;
    // Empty when the set template is used; else why the built-in one is.
    std::string note;
};
// The document's template: the one its setting names (a file inside the
// document's cache folder in `data_dir`, or an address fetched into it), else
// the built-in one in `templates_dir`, written when missing.
ProductionTemplateFound ensure_production_template_asset(const DataContext& ctx,
                                                         domain::production::ProductionTemplateKind kind,
                                                         const std::filesystem::path& data_dir,
                                                         const std::filesystem::path& templates_dir,
                                                         const TextCatalog& texts);

}  // namespace moravel::data::production
