#pragma once
// The Purchasing page, a ListPage over the session's material order lines:
// the lines with the quantity received on each, searched over their seven
// text fields and listed by order date then MPO number, newest first; New,
// Edit, Receive and Delete of a line, Refresh, and the BOM module's supplier
// list and colour and size code library. Its load reads the lines and what
// each has received, summed per line by the server, on the runner; a save or
// delete anywhere reaches the line store, which the page views, a receipt's
// reaches the receipt store, whose lines' sums are read again, and the BOM
// list's requirement figures follow.
#include "core/record.h"
#include "core/text_catalog.h"
#include "data/materials/material_po_store.h"
#include "domain/materials/purchasing_rows.h"
#include "gui/shell/shell_module.h"
#include "gui/widgets/list_page.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class MaterialPoWindow;

class PurchasingModule : public QObject, public ShellModule {
    Q_OBJECT
public:
    explicit PurchasingModule(MoravelApp& app);
    ~PurchasingModule() override;

    // ---- ShellModule
    std::string_view key() const override { return "purchasing"; }
    ModuleDescriptor descriptor() const override;
    void build_page(QWidget* content) override;
    void translate() override;
    std::optional<LoaderTraits> loader() const override;
    Record capture_load_scope(const LoadRequest& request) override;
    ModuleRead module_read() const override;
    void apply_module_data(const Record& payload) override;
    Json capture_selection() const override;
    void restore_selection(const Json& selection) override;
    std::optional<QString> status_line() const override;

    // ---- the list
    data::materials::MaterialPoStore& store() const;
    ListPage* page() const { return page_; }
    QPushButton* button(const std::string& name) const;
    QString status_text() const;
    // Receipt rows as stored, summed here: what each line shows received, and
    // how many approved receipts a delete leaves behind.
    void take_receipt_rows(const std::vector<Record>& receipts);
    const domain::materials::MaterialPoReceived& received() const { return received_; }
    // A forced load of the lines and receipts through the shell; `done` runs once it landed or failed.
    void refresh_purchasing_module(std::function<void()> done = {});

    // ---- commands
    // The form of this line, or of a new one.
    MaterialPoWindow* open_material_po_detail_window(const std::optional<Record>& row);
    void edit_selected_line();
    void receive_selected_line();
    void delete_selected_line();
    bool delete_running() const { return delete_running_; }
    // What Receive does with an approved line (the goods receipt form); none: nothing.
    void set_receive_action(std::function<void(const Record& line)> action) { receive_action_ = std::move(action); }
    // The form the last call opened, while it is open (tests drive it).
    MaterialPoWindow* last_window() const;

    // Message boxes: (title, text); tests collect them.
    std::function<void(const QString& title, const QString& text)> show_message;
    // The delete question; tests put their own answer.
    std::function<bool(const QString& question)> confirm_delete;
    bool allowed(std::string_view action) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The three text columns share the table's room beyond the others' widths.
    void fit_columns();
    std::optional<Record> selected_line(bool warn);
    void message(const QString& text);
    void show_counts();
    // The BOM list's figures count the lines and receipts as stored now.
    void figures_follow();
    void view_store();

    MoravelApp& app_;
    QPointer<ListPage> page_;
    std::map<std::string, QPointer<QPushButton>> buttons_;
    QPointer<MaterialPoWindow> last_window_;
    domain::materials::MaterialPoReceived received_;
    std::function<void(const Record&)> receive_action_;
    bool delete_running_ = false;
    bool viewing_ = false;
    data::RecordStore::Subscription counts_after_;
    std::shared_ptr<const ListPage::IndexMaker> index_maker_;  // the next load's, taken as it starts
    // Reads the received sums again on the runner: of one line, or of every line.
    void reread_received(const std::optional<std::string>& line);

    // A receipt saved or deleted anywhere: the received column follows.
    data::RecordStore::Subscription receipt_notes_;
    data::Snapshot receipts_seen_;  // the receipts as the last change left them
    std::uint64_t received_reads_ = 0;
    std::uint64_t every_line_read_ = 0;  // the latest read of every line's sum
    std::map<std::string, std::uint64_t> line_reads_;  // the latest read of each line's sum
};

}  // namespace moravel::gui
