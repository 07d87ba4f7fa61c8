#pragma once
// A list module made only from the list-page kit: a few hundred styles with
// filters, sort and ticks, and a detail window with two tabs whose save
// sends only the changed fields and shows the stored record in the list at once.
#include "core/record.h"
#include "gui/widgets/list_page.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace moravel::test {

// The store the module reads and saves to: records by id; a save applies a patch.
class SampleStyleStore {
public:
    explicit SampleStyleStore(int count) {
        const char* buyers[] = {"Harbor", "Alder", "Cobalt", "Juniper"};
        const char* seasons[] = {"SS25", "FW25", "SS26"};
        for (int i = 1; i <= count; ++i) {
            Record row = Record::object();
            row["id"] = std::to_string(i);
            row["style_code"] = "ST-" + std::to_string(1000 + i);
            row["buyer"] = buyers[i % 4];
            row["season"] = seasons[i % 3];
            row["created_at"] = "2025-" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) + "-" +
                                std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) + " 08:00:00";
            row["notes"] = "";
            records_[row["id"].get<std::string>()] = row;
        }
    }
    std::vector<Record> all() const {
        std::vector<Record> rows;
        for (const auto& [id, row] : records_) rows.push_back(row);
        return rows;
    }
    // Applies the changed fields and gives the stored record.
    Record save_patch(const std::string& id, const Record& changes) {
        Record& stored = records_.at(id);
        for (const auto& [field, value] : changes.items()) stored[field] = value;
        last_patch = changes;
        return stored;
    }
    Record last_patch;

private:
    std::map<std::string, Record> records_;
};

// The detail window: a General tab and a Notes tab; Save sends what changed.
class SampleStyleWindow : public QDialog {
public:
    SampleStyleWindow(QWidget* parent, Record row, std::function<void(const Record& changes)> save)
        : QDialog(parent), row_(std::move(row)), save_(std::move(save)) {
        tabs = new QTabWidget(this);
        auto* general = new QWidget(tabs);
        auto* form = new QFormLayout(general);
        for (const char* field : {"style_code", "buyer", "season"}) {
            auto* entry = new QLineEdit(QString::fromStdString(json_text(row_[field])), general);
            entry->setObjectName(QString::fromLatin1(field));
            form->addRow(QString::fromLatin1(field), entry);
            entries_[field] = entry;
        }
        entries_["style_code"]->setReadOnly(true);
        tabs->addTab(general, QStringLiteral("General"));
        notes = new QPlainTextEdit(QString::fromStdString(json_text(row_["notes"])), tabs);
        tabs->addTab(notes, QStringLiteral("Notes"));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, this);
        save_button = buttons->button(QDialogButtonBox::Save);
        save_button->setDefault(true);
        connect(buttons, &QDialogButtonBox::accepted, this, [this] { save_(changes()); });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(tabs);
        layout->addWidget(buttons);
    }
    QLineEdit* entry(const std::string& field) const { return entries_.at(field); }
    // Each tab gives the fields it changed.
    Record changes() const {
        Record changed = Record::object();
        for (const auto& [field, entry] : entries_)
            if (entry->text().toStdString() != json_text(row_[field])) changed[field] = entry->text().toStdString();
        if (notes->toPlainText().toStdString() != json_text(row_["notes"]))
            changed["notes"] = notes->toPlainText().toStdString();
        return changed;
    }
    QTabWidget* tabs = nullptr;
    QPlainTextEdit* notes = nullptr;
    QPushButton* save_button = nullptr;

private:
    Record row_;
    std::function<void(const Record&)> save_;
    std::map<std::string, QLineEdit*> entries_;
};

class SampleStylesModule {
public:
    SampleStylesModule(gui::WidgetHost& host, QWidget* parent, SampleStyleStore& store) : host_(host), store_(store) {
        gui::ListPageOptions options;
        options.table_key = "sample_styles";
        options.title_key = "tech_pack_styles_section";
        options.ticks = true;
        options.tick_text_key = "tree_export";
        options.columns = {{"created_at", "create_time_column", 145},
                           {"buyer", "buyer_name", 90},
                           {"style_code", "tech_pack_style_column", 110},
                           {"season", "tech_pack_season_column", 110}};
        options.bar.list_key = "sample_styles";
        options.bar.filter_fields = {{ALL_FIELDS_KEY, "samples_filter_all_option"},
                                     {"created_at", "create_time_column"},
                                     {"buyer", "buyer_name"},
                                     {"style_code", "tech_pack_style_column"},
                                     {"season", "tech_pack_season_column"}};
        options.bar.sort_keys = {options.bar.filter_fields.begin() + 1, options.bar.filter_fields.end()};
        options.bar.date_fields = {"created_at"};
        options.bar.initial_sort = {"created_at", "desc"};
        page = new gui::ListPage(host_, parent, std::move(options));
        page->add_action("admin_folder_explorer_open", [this] { open_selected(); }, QStringLiteral("open_button"));
        page->on_row_activated([this](const Record& row) { open(row); });
        QObject::connect(page, &gui::ListPage::ticks_changed, page, [this] { show_status(); });
        QObject::connect(page, &gui::ListPage::shown_changed, page, [this] { show_status(); });
    }
    void translate() { page->translate(); }
    void load() { page->set_rows(store_.all()); }
    void open_selected() {
        if (const Record* row = page->selected_row()) open(*row);
    }
    void open(const Record& row) {
        const std::string id = json_text(row["id"]);
        window = new SampleStyleWindow(page, row, [this, id](const Record& changes) {
            if (changes.empty()) return;
            page->upsert_rows({store_.save_patch(id, changes)});
            window->accept();
        });
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
    }
    void show_status() {
        page->set_status(QStringLiteral("%1 / %2 · %3")
                             .arg(page->shown_count())
                             .arg(page->rows().size())
                             .arg(page->ticked_ids().size()));
    }
    gui::ListPage* page = nullptr;
    QPointer<SampleStyleWindow> window;

private:
    gui::WidgetHost& host_;
    SampleStyleStore& store_;
};

}  // namespace moravel::test
