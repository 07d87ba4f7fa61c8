// The carton sticker export's job: the orders' line items read, the template
// fetched, one sticker sheet per colour of each order whose store has a sheet
// filled, and the workbook written only when it holds one.
#include "gui/production/packing_list.h"

#include "docs/xlsx/xlsx_writer.h"
#include "domain/production/carton_sticker.h"

namespace moravel::gui {

namespace dprod = domain::production;

ProductionDocumentOutcome run_production_carton_sticker_job(const ProductionDocumentJob& job) {
    ProductionDocumentOutcome outcome;
    try {
        const std::vector<dprod::ProductionDocumentOrder> orders = read_production_document_orders(job);
        ProductionDocumentTemplate found =
            load_production_document_template(job, dprod::ProductionTemplateKind::carton_sticker);
        outcome.template_note = found.note;
        dprod::ProductionCartonStickersBuilt built =
            dprod::build_production_carton_sticker_workbook(found.workbook, orders, found.name);
        outcome.missing_stores = built.missing_stores;
        outcome.missing_titles = built.missing_titles;
        outcome.sheets = built.sheets;
        // No store had a sheet: nothing is written.
        if (built.sheets > 0) docs::write_xlsx(built.workbook, job.target);
    } catch (const std::exception& error) {
        outcome.error = production_document_error_text(error, job.texts);
    }
    return outcome;
}

}  // namespace moravel::gui
