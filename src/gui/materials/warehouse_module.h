#pragma once
// The Warehouse page: warehouses, goods receipts, material issues and the
// inventory per warehouse, style, item and unit, each a list page over its
// record store, with the toolbar of new documents and the status line of the
// server's counts. Its load reads the lists on the runner; a save anywhere
// reaches the stores, and the inventory rows of the documents that changed
// are read again from the server, which adds them up.
#include "core/record.h"
#include "data/record_store.h"
#include "domain/materials/records.h"
#include "gui/shell/shell_module.h"
#include "gui/widgets/list_page.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTabWidget;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class WarehouseModule : public QObject, public ShellModule {
    Q_OBJECT
public:
    explicit WarehouseModule(MoravelApp& app);
    ~WarehouseModule() override;

    std::string_view key() const override { return "warehouse"; }
    ModuleDescriptor descriptor() const override;
    void build_page(QWidget* content) override;
    void translate() override;
    std::optional<LoaderTraits> loader() const override;
    ModuleRead module_read() const override;
    void apply_module_data(const Record& payload) override;
    std::optional<QString> status_line() const override;

    // The lists: warehouses, receipts, issues, inventory.
    enum Tab { Warehouses = 0, Receipts = 1, Issues = 2, Inventory = 3 };
    ListPage* page(Tab tab) const { return pages_[tab]; }
    QTabWidget* tabs() const { return tabs_; }
    // The status line of the tab shown.
    QLabel* status_label() const;
    QString status_text() const;
    QPushButton* button(const std::string& name) const;

    // The commands of the toolbar and the tabs.
    void refresh_warehouse_module();
    void new_document(Tab tab);
    void edit_selected(Tab tab);
    void delete_selected(Tab tab);
    // Reads of the server running (counts, inventory, one record, a delete).
    int reads_running() const { return reads_running_; }

private:
    const Record* selected(Tab tab) const;
    void open_document(Tab tab, const Record& record);
    void refresh_counts();
    // The inventory rows of these (warehouse, style, item) read again.
    void refresh_inventory(std::set<std::array<std::string, 3>> keys);
    void documents_changed(domain::materials::MaterialKind kind, const data::RecordChange& change,
                           const data::Snapshot& after);
    void show_status();
    void show_message(const QString& text);

    MoravelApp& app_;
    std::array<QPointer<ListPage>, 4> pages_{};
    QPointer<QTabWidget> tabs_;
    std::map<std::string, QPointer<QPushButton>> buttons_;
    std::int64_t counts_[3] = {0, 0, 0};
    QString counts_message_;  // the counts last said through the shell's status
    bool replacing_ = false;  // the module's own load hands the stores their rows
    bool viewing_ = false;
    int reads_running_ = 0;
    std::uint64_t counts_token_ = 0;
    data::Snapshot receipts_seen_, issues_seen_;
    data::RecordStore::Subscription receipt_notes_, issue_notes_, warehouse_notes_;
};

}  // namespace moravel::gui
