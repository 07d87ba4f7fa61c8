// The BOM page's three imports: fabric data sheets, bulk fabric and bulk
// trims workbooks. The rules and the runs are in domain/bom; here the menu,
// the choosers, the run on the app's runner and its result.
#include "core/text.h"
#include "data/entity_history.h"
#include "data/bom/bulk_import_runs.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/bom/fds_import.h"
#include "data/bom/fds_import.h"
#include "domain/bom/import_files.h"
#include "data/bom/import_files.h"
#include "domain/bom/module_load.h"
#include "domain/bom/record.h"
#include "gui/bom/bom_module.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/qt_text.h"
#include "readers/fds_parser.h"

#include <QCursor>
#include <QFileDialog>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>

namespace moravel::gui {

namespace {

namespace dbom = domain::bom;
namespace fs = std::filesystem;

// Holds only pointers to string literals, which live as long as the program, so the struct can be
// copied into the worker's lambda without owning any text.
struct ImportWords {
    const char* action;
    const char* name;          // "FDS", "Bulk Fabric", "Bulk Trims"
    // Qt's chooser syntax: patterns are separated by spaces inside the brackets and whole filters
    // by two semicolons. Bulk Trims leaves out *.xls, matching the extensions its folder walk
    // accepts.
    const char* filter;
    const char* none_in_folder;
};

// The switch has no default, so compilers that check enum switches can point out a kind added
// without its words.
ImportWords import_words(BomImportKind kind) {
    switch (kind) {
        case BomImportKind::Fds:
            return {"action.bom.import_fds", "FDS", "Excel files (*.xls *.xlsx *.xlsm);;All files (*.*)",
                    "No Excel FDS file found in the selected folder."};
        case BomImportKind::BulkFabric:
            return {"action.bom.import_bulk_fabric", "Bulk Fabric", "Excel files (*.xls *.xlsx *.xlsm);;All files (*.*)",
                    "No Excel Bulk Fabric file found in the selected folder."};
        case BomImportKind::BulkTrims:
            return {"action.bom.import_bulk_trims", "Bulk Trims", "Excel files (*.xlsx *.xlsm);;All files (*.*)",
                    "No Excel Bulk Trims file found in the selected folder."};
    }
    // Reached only by a value outside the enumerators. Empty literals rather than null keep the
    // string conversions made by the callers valid.
    return {"", "", "", ""};
}

// What a run hands back to the page.
struct ImportOutcome {
    // Non-empty means the run ended before reading a workbook: nothing else in the outcome is
    // filled, and the page only shows this text.
    std::string folder_warning;
    std::string status;
    // The text of the closing message and whether it is shown as a warning. An empty text means no
    // message.
    std::pair<std::string, bool> closing;
    // A bulk run's counts and issue lines (its items moved out): the closing is
    // made again with what the refresh after it met.
    std::optional<data::bom::BulkImportResult> bulk;
    std::vector<Record> saved;
    std::vector<Record> shown;  // the saved items as the page shows them, made on the worker
    // Filled only by a bulk fabric run. When it is empty, the link index is passed on unchanged.
    std::vector<Record> tech_packs;
    // Found on the worker over the page's link index as the run began: the
    // index with the stored tech packs.
    std::shared_ptr<const dbom::ConsumptionLinkIndex> links;
};

}  // namespace

// Builds a fresh menu on every call, with the kind captured in both actions. The previous menu
// goes through deleteLater, so it is not destroyed while Qt may still be delivering one of its
// events.
void BomModule::open_import_menu(BomImportKind kind) {
    if (!allowed(import_words(kind).action)) return;
    if (import_menu_) import_menu_->deleteLater();
    import_menu_ = new QMenu(page_);
    import_menu_->setObjectName(QStringLiteral("bom_import_menu"));
    connect(import_menu_->addAction(QStringLiteral("Single file")), &QAction::triggered, this,
            [this, kind] { import_single_file(kind); });
    connect(import_menu_->addAction(QStringLiteral("Folder")), &QAction::triggered, this,
            [this, kind] { import_folder(kind); });
    // The menu opens at the button's lower left corner, or at the cursor when there is no button.
    // popup returns at once, so the choice arrives later through the triggered signals.
    QPoint at = tool_button_ ? tool_button_->mapToGlobal(QPoint(0, tool_button_->height())) : QCursor::pos();
    import_menu_->popup(at);
}

// Permission is checked here as well as in the menu, since this can be called without it. When
// choose_import_path is set it replaces the file dialog; its second argument is false for a file
// and true for a folder.
void BomModule::import_single_file(BomImportKind kind) {
    ImportWords words = import_words(kind);
    if (!allowed(words.action)) return;
    QString path = choose_import_path
                       ? choose_import_path(kind, false)
                       : QFileDialog::getOpenFileName(page_ ? page_->window() : nullptr,
                                                      QStringLiteral("Import %1 - Single file").arg(QLatin1String(words.name)),
                                                      {}, QLatin1String(words.filter));
    // A cancelled chooser gives an empty path, which ends the import before any state has changed.
    if (path.isEmpty()) return;
    start_bom_import(kind, {path.toStdString()});
}

// Passes on the folder itself, not its files: the search through it is left to the worker.
void BomModule::import_folder(BomImportKind kind) {
    ImportWords words = import_words(kind);
    if (!allowed(words.action)) return;
    QString folder = choose_import_path
                         ? choose_import_path(kind, true)
                         : QFileDialog::getExistingDirectory(page_ ? page_->window() : nullptr,
                                                             QStringLiteral("Import %1 - Folder").arg(QLatin1String(words.name)));
    if (folder.isEmpty()) return;
    start_bom_import(kind, {}, folder.toStdString());
}

// Takes either explicit paths or a folder; if a folder is given, the files found in it replace the
// paths. The work goes from the window's thread to the worker and back to a completion callback,
// which refreshes the page if items were saved and then ends the run. A call during a run is
// ignored.
void BomModule::start_bom_import(BomImportKind kind, std::vector<std::string> paths, std::string folder) {
    if (import_running_) return;
    std::vector<fs::path> files;
    // Blank entries are dropped. lexically_normal tidies the path as text without touching the
    // disk: a/./b/../c.xlsx becomes a/c.xlsx.
    for (const auto& path : paths)
        if (std::string text = trim(path); !text.empty()) files.push_back(fs::path(text).lexically_normal());
    if (files.empty() && folder.empty()) return;
    // Set before anything asynchronous starts, so a second call is refused even while the
    // tech-pack library is still being read. Each ending in the completion callback must clear it
    // and enable the button again.
    import_running_ = true;
    if (tool_button_) tool_button_->setEnabled(false);
    ImportWords words = import_words(kind);
    auto starting = [name = std::string(words.name)](std::size_t count) {
        return "Importing " + name + " from " + std::to_string(count) + " file(s)...";
    };
    // For a folder the count is not known yet, so the worker posts this line after its walk.
    if (folder.empty()) app_.set_status(qs(starting(files.size())));
    // Becomes null when the module is destroyed. Callbacks that may run later test it before
    // touching a member.
    QPointer<BomModule> self(this);
    auto post = app_.runner().poster(this);
    // Shared records here, the copy on the worker: a large library copied here would stall the window.
    auto start = [kind, files, folder, words, starting, post, self](std::vector<std::shared_ptr<const Record>> shared_library) {
        if (!self) return;
        // The snapshot, link index and actor are captured here, before the worker starts, so the
        // worker need not read them from the page. For bulk fabric this happens only once the
        // library has arrived.
        self->app_.runner().run(
            self.data(),
            [ctx = self->app_.data().snapshot(), kind, files, folder, words, starting, post, self, links = self->links_,
             shared_library = std::move(shared_library), pool = &self->app_.runner().tasks(),
             actor = data::get_current_actor_snapshot(self->app_.current_user())]() mutable {
                ImportOutcome outcome;
                if (!folder.empty()) {
                    // The walk is slow on a network share: it runs here, not on the window's thread.
                    if (kind == BomImportKind::BulkFabric) {
                        auto [found, problem] = data::bom::bulk_fabric_folder_files(folder);
                        files = std::move(found);
                        outcome.folder_warning = problem;
                    } else {
                        files = kind == BomImportKind::Fds
                                    ? dbom::bom_import_folder_files(folder, {".xls", ".xlsx", ".xlsm"})
                                    : dbom::bom_import_folder_files(folder, {".xlsx", ".xlsm"});
                        if (files.empty()) outcome.folder_warning = words.none_in_folder;
                    }
                    // Leaves before any import runs. The completion callback sees the warning and
                    // skips the rows, the links and the refresh.
                    if (!outcome.folder_warning.empty()) return outcome;
                    post([self, text = starting(files.size())] {
                        if (self) self->app_.set_status(qs(text));
                    });
                }
                const std::size_t total = files.size();
                std::size_t done = 0;
                // Called by the run with a file and its count. The posted lambda copies done, so a
                // message still waiting is not altered by later files: the third of five reports 3
                // of 5 even if the fourth has finished by then.
                auto progress = [&](const std::string& file, int count) {
                    ++done;
                    post([self, file, count, done, total] {
                        if (self)
                            self->app_.set_status(self->tr_key(
                                "bom_import_file_done", {{"file", file}, {"count", std::to_string(count)},
                                                         {"done", std::to_string(done)}, {"total", std::to_string(total)}}));
                    });
                };
                if (kind == BomImportKind::Fds) {
                    dbom::FdsImportResult result = data::bom::run_fds_import(
                        *ctx, files, [](const fs::path& path) { return readers::parse_fds_workbook(path); }, progress,
                        actor, pool);
                    outcome.status = dbom::fds_import_status_text(result);
                    outcome.closing = dbom::fds_import_closing(result);
                    outcome.saved = std::move(result.saved);
                } else if (kind == BomImportKind::BulkFabric) {
                    // The run's inputs take a list of records, so the shared ones are copied out
                    // here; null entries are skipped.
                    auto library = std::make_shared<std::vector<Record>>();
                    for (const auto& record : shared_library)
                        if (record) library->push_back(*record);
                    data::bom::BulkImportResult result = data::bom::run_bulk_fabric_import(
                        *ctx, files, data::bom::bulk_fabric_production_inputs(*ctx, library, pool), progress, actor);
                    // Status and closing are made from the whole result, so they must come before
                    // its lists are moved out.
                    outcome.status = data::bom::bulk_fabric_import_status_text(result);
                    outcome.closing = data::bom::bulk_fabric_import_closing(result);
                    outcome.saved = std::move(result.saved);
                    outcome.tech_packs = std::move(result.tech_packs);
                    outcome.bulk = std::move(result);
                } else {
                    data::bom::BulkImportResult result = data::bom::run_bulk_trims_import(*ctx, files, progress, actor, pool);
                    outcome.status = data::bom::bulk_trims_import_status_text(result);
                    outcome.closing = data::bom::bulk_trims_import_closing(result);
                    outcome.saved = std::move(result.saved);
                    outcome.bulk = std::move(result);
                }
                // A moved-from vector is valid but its content is unspecified; clearing makes sure
                // that no items travel with the counts and issue lines.
                if (outcome.bulk) {
                    outcome.bulk->saved.clear();
                    outcome.bulk->tech_packs.clear();
                }
                // The index is shared and const, and the page may be reading it meanwhile, so the
                // changes go into a copy. Without tech packs the same pointer is handed back.
                if (!outcome.tech_packs.empty()) {
                    auto updated = std::make_shared<dbom::ConsumptionLinkIndex>(*links);
                    for (const auto& record : outcome.tech_packs) updated->update(record);
                    links = std::move(updated);
                }
                outcome.links = links;
                // Thousands of items are made ready for the page here, not on the window's turn.
                std::vector<Record> fresh;
                fresh.reserve(outcome.saved.size());
                // A row that normalises to nothing is not shown, but it stays in saved and so
                // still counts as stored when the refresh is decided.
                for (const auto& row : outcome.saved)
                    if (auto normalised = dbom::normalize_bom_item_payload(row)) fresh.push_back(std::move(*normalised));
                outcome.shown = dbom::sanitize_bom_requirement_rows(std::move(fresh));
                // Stored approved items carry no requirement figures: their rows keep the
                // ones shown until the refresh after the import brings them anew.
                for (auto& row : outcome.shown)
                    if (normalize_workflow_status(row.value("status", Json()), "draft") == "approved")
                        for (const char* field : dbom::BOM_REQUIREMENT_FIELDS) row.erase(field);
                return outcome;
            },
            [self, kind, links = self->links_](ImportOutcome outcome) {
                if (!self) return;
                if (!outcome.folder_warning.empty()) {
                    self->import_running_ = false;
                    if (self->tool_button_) self->tool_button_->setEnabled(true);
                    self->app_.set_status({});
                    return self->message(self->tr_key("warning_title"), qs(outcome.folder_warning), true);
                }
                // What the worker found holds while no other run replaced the link index meanwhile.
                const bool links_held = self->links_ == links;
                if (!outcome.tech_packs.empty())
                    self->take_library_result(outcome.tech_packs, links_held ? outcome.links : nullptr);
                self->show_stored_rows(std::move(outcome.shown));
                // Read before the list is moved away on the next step; afterwards its emptiness
                // would say nothing.
                const bool stored = !outcome.saved.empty();
                // The items go on the runner: thousands of them freed here would stall the window.
                self->app_.runner().run([saved = std::move(outcome.saved)]() mutable { saved.clear(); });
                // The common ending for runs with and without a refresh. It owns the outcome and
                // releases the import before showing the message, so a new import can start from
                // then on.
                auto close = [self, kind, outcome = std::move(outcome)](std::vector<std::string> issues) mutable {
                    if (!self) return;
                    self->import_running_ = false;
                    if (self->tool_button_) self->tool_button_->setEnabled(true);
                    if (!issues.empty()) {
                        // Bulk issues join the failed lines and the closing is built anew from the
                        // result. An FDS run keeps no result, so its issues are added below the
                        // finished text, after a blank line and one per line, and the message
                        // becomes a warning.
                        if (outcome.bulk) {
                            outcome.bulk->failed.insert(outcome.bulk->failed.end(), issues.begin(), issues.end());
                            outcome.closing = kind == BomImportKind::BulkTrims
                                                  ? data::bom::bulk_trims_import_closing(*outcome.bulk)
                                                  : data::bom::bulk_fabric_import_closing(*outcome.bulk);
                        } else {
                            outcome.closing = {outcome.closing.first + "\n\n" + join(issues, "\n"), true};
                        }
                    }
                    self->app_.set_status(qs(outcome.status));
                    if (!outcome.closing.first.empty())
                        self->message(self->tr_key(outcome.closing.second ? "warning_title" : "import_done_title"),
                                      qs(outcome.closing.first), outcome.closing.second);
                };
                // With nothing stored there is no refresh to wait for, and the closing made on the
                // worker stands as it is.
                if (!stored) return close({});
                // Emptied before the refresh, so that warnings left from earlier do not appear
                // among this import's issues.
                self->rule_warnings_.clear();
                // The page's own refresh: every item with its requirement figures (and the
                // automatic orders for booking shortage), after the consumption rule ran over
                // every tech pack.
                self->refresh_bom_module([self, kind, close = std::move(close)]() mutable {
                    std::vector<std::string> issues;
                    if (self && self->app_.module_data_failed("bom"))
                        issues.push_back(self->refresh_failure_line());
                    // Only bulk trims reports the rule warnings in its closing, each as its own
                    // line behind the prefix.
                    if (self && kind == BomImportKind::BulkTrims)
                        for (const auto& warning : self->rule_warnings_)
                            issues.push_back("Bulk Trims post-import sync: " + warning);
                    close(std::move(issues));
                });
            },
            BackgroundRunner::AtClose::Finish);
    };
    // FDS and bulk trims do not use the library, so they start at once with an empty list. For
    // bulk fabric the callback holds its own copy of start, because it may run after this method
    // has returned.
    if (kind != BomImportKind::BulkFabric) return start({});
    // The fabric import reads the tech-pack library: a store not loaded yet is asked once.
    app_.records<data::techpack::TechPackStore>().read([start](const data::Snapshot& library) { start(library->rows); });
}

}  // namespace moravel::gui
