#pragma once
// The Production page's document exports: the packing list and the carton
// stickers of the ticked orders (else the selected one). The check and the
// file dialog run on the user-interface thread; reading the orders' line
// items, fetching the template (the built-in one when the set one cannot be
// had), filling and writing the workbook run as one job on the app's runner,
// with the command's button disabled until its closing box.
#include "core/record.h"
#include "core/task_runner.h"
#include "core/text_catalog.h"
#include "data/context.h"
#include "data/record_store.h"
#include "domain/production/builtin_templates.h"
#include "domain/production/packing_list.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class ProductionModule;

// Copies of what a document's job reads.
struct ProductionDocumentJob {
    std::shared_ptr<data::DataContext> ctx;
    data::Snapshot purchase_orders;  // where the orders' line items are found first
    std::vector<Record> orders;
    std::filesystem::path target;
    std::filesystem::path data_dir;       // the downloaded templates' folders
    std::filesystem::path templates_dir;  // the built-in templates
    TextCatalog texts;
    // The purchase orders are read on its free workers too, when given.
    TaskRunner* runner = nullptr;
};

struct ProductionDocumentOutcome {
    std::string error;          // the export failed: nothing was written
    std::string template_note;  // why the built-in template was used
    int sheets = 0;
    std::vector<std::string> missing_stores;
    std::vector<std::string> missing_titles;
};

// The template workbook of a document: the set one, else the built-in one
// (the note says why); `name` names it in a failure.
struct ProductionDocumentTemplate {
    docs::Workbook workbook;
    std::string name;
    std::string note;
};
ProductionDocumentTemplate load_production_document_template(const ProductionDocumentJob& job,
                                                              domain::production::ProductionTemplateKind kind);
// Each order with the line items of its style, read through the data source.
std::vector<domain::production::ProductionDocumentOrder> read_production_document_orders(const ProductionDocumentJob& job);
// A fill that met a template cell under a merge, in the user's language.
std::string production_document_error_text(const std::exception& error, const TextCatalog& texts);

// The jobs (packing_list.cpp, carton_sticker.cpp): the workbook filled and written to `target`.
ProductionDocumentOutcome run_production_packing_list_job(const ProductionDocumentJob& job);
ProductionDocumentOutcome run_production_carton_sticker_job(const ProductionDocumentJob& job);

class ProductionDocumentExport : public QObject {
public:
    using Kind = domain::production::ProductionTemplateKind;
    // `kind`: packing_list or carton_sticker.
    ProductionDocumentExport(MoravelApp& app, ProductionModule& module, Kind kind, QObject* parent);

    void run();
    bool running() const { return running_; }
    void set_button(QPushButton* button) { button_ = button; }

    // The orders a document covers: the ticked ones the list shows, in its
    // order, then the ticked ones it hides, in the list's order; with none
    // ticked the selected one.
    static std::vector<Record> covered_orders(const ProductionModule& module);

private:
    void finish(const std::string& path, const ProductionDocumentOutcome& outcome);
    QString text(const char* packing_key, const char* sticker_key, const TextValues& values = {}) const;
    void message(const QString& title, const QString& text, bool warning);
    void enable_button();

    MoravelApp& app_;
    ProductionModule& module_;
    Kind kind_;
    QPointer<QPushButton> button_;
    bool running_ = false;
};

}  // namespace moravel::gui
