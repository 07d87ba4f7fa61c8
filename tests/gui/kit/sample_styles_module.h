#pragma once
// A list module made only from the kit: a few hundred styles in the session's
// entity store (`app.records<SampleStyleRecords>()`), a list page viewing it with
// filters, sort and ticks, and a detail window of two `DetailTab`s whose save
// runs on the application's runner, sends the changed fields with their bases
// and hands the stored record to the store, so that the window and every page
// viewing the store show it at once.
#include "core/errors.h"
#include "core/record.h"
#include "core/record_edits.h"
#include "data/record_stores.h"
#include "gui/shell/detail_tab.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/list_page.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace moravel::test {

// The records as the server keeps them, by id: a save merges cell edits as the
// server does, refusing any whose base moved on. Reads and saves come from workers.
class SampleStyleStore {
public:
    // The one the session's sample store reads (a test sets it while its app lives).
    static inline SampleStyleStore* serving = nullptr;
    explicit SampleStyleStore(int count) {
        const char* buyers[] = {"Harbor", "Alder", "Cobalt", "Juniper"};
        const char* seasons[] = {"SS25", "FW25", "SS26"};
        auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
        for (int i = 1; i <= count; ++i)
            records_[std::to_string(i)] = Record{{"id", std::to_string(i)}, {"style_code", "ST-" + std::to_string(1000 + i)},
                                                 {"buyer", buyers[i % 4]}, {"season", seasons[i % 3]},
                                                 {"created_at", "2025-" + two(i % 12 + 1) + "-" + two(i % 28 + 1) + " 08:00:00"},
                                                 {"notes", ""}};
    }
    // A read as a store's load makes it: it waits while a test holds the gate.
    std::vector<Record> read() {
        std::lock_guard hold(gate);
        ++reads;
        std::lock_guard lock(mutex_);
        std::vector<Record> rows;
        for (const auto& [id, row] : records_) rows.push_back(row);
        return rows;
    }
    Record get(const std::string& id) const {
        std::lock_guard lock(mutex_);
        return records_.at(id);
    }
    // Another user's write, straight into the store.
    void put(const std::string& id, const std::string& field, const std::string& value) {
        std::lock_guard lock(mutex_);
        records_.at(id)[field] = value;
    }
    // Applies the edits all or nothing and gives the stored record; throws
    // RecordEditConflict (with the record as stored) when a base moved on.
    Record save_edits(const std::string& id, const RecordEdits& edits) {
        std::lock_guard lock(mutex_);
        Record& stored = records_.at(id);
        AppliedRecordEdits applied = apply_record_cell_edits(stored, edits);
        if (!applied.conflicts.empty()) throw RecordEditConflict(applied.conflicts, stored);
        stored = applied.record;
        last_patch = Record::object();
        for (const auto& cell : edits.cells) last_patch[cell.path[0].get<std::string>()] = cell.value;
        last_edits = edits;
        save_thread = std::this_thread::get_id();
        ++saves;
        return stored;
    }
    std::mutex gate;
    std::atomic<int> reads{0};  // the reads made, and the saves below, read by the tests
    Record last_patch;
    RecordEdits last_edits;
    std::thread::id save_thread;
    int saves = 0;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Record> records_;
};

// The session's sample styles: the entity store every page and window of the module shares.
class SampleStyleRecords : public data::RecordStore {
public:
    explicit SampleStyleRecords(const data::StoreRuntime& runtime)
        : RecordStore(runtime.loading([] {
              if (!SampleStyleStore::serving) throw AppError("No sample styles are served.");
              return SampleStyleStore::serving->read();
          })) {}
};

// A tab of text fields: each editor with the value it showed, the change set
// its cells with those bases.
class SampleFieldsTab : public gui::DetailTab {
public:
    SampleFieldsTab(std::string key, std::vector<std::string> fields, bool multi_line)
        : key_(std::move(key)), fields_(std::move(fields)), multi_line_(multi_line) {}
    std::string key() const override { return key_; }
    void build(QWidget* frame, const Record& record) override {
        auto* form = new QFormLayout(frame);
        for (const auto& field : fields_) {
            QWidget* editor = multi_line_ ? static_cast<QWidget*>(new QPlainTextEdit(frame)) : new QLineEdit(frame);
            editor->setObjectName(QString::fromStdString(field));
            form->addRow(QString::fromStdString(field), editor);
            editors_[field] = editor;
        }
        show_stored(record, nullptr);
    }
    void set_edit_mode(bool editing) override {
        for (const auto& [field, editor] : editors_) {
            if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setReadOnly(!editing || field == "style_code");
            if (auto* text = qobject_cast<QPlainTextEdit*>(editor)) text->setReadOnly(!editing);
        }
    }
    bool has_edits() const override {
        for (const auto& [field, editor] : editors_)
            if (text(field) != shown_.at(field)) return true;
        return false;
    }
    gui::DetailChangeSet change_set(const Record& base) const override {
        gui::DetailChangeSet change;
        for (const auto& field : fields_)
            if (text(field) != shown_.at(field))
                change.edits.cells.push_back({Json::array({field}), base.value(field, Json()), text(field), field});
        return change;
    }
    void show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) override {
        for (const auto& field : fields_) {
            const bool edited = shown_.count(field) && text(field) != shown_.at(field);
            shown_[field] = json_text(stored.value(field, Json()));
            // After a reload the user's edits of fields nobody else changed stay.
            if (conflicts && edited && !gui::detail_path_conflicts(Json::array({field}), *conflicts)) continue;
            set_text(field, shown_[field]);
        }
    }
    QWidget* editor(const std::string& field) const { return editors_.at(field); }

private:
    std::string text(const std::string& field) const {
        QWidget* editor = editors_.at(field);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) return line->text().toStdString();
        return static_cast<QPlainTextEdit*>(editor)->toPlainText().toStdString();
    }
    void set_text(const std::string& field, const std::string& value) {
        QWidget* editor = editors_.at(field);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setText(QString::fromStdString(value));
        else static_cast<QPlainTextEdit*>(editor)->setPlainText(QString::fromStdString(value));
    }
    std::string key_;
    std::vector<std::string> fields_;
    bool multi_line_ = false;
    std::map<std::string, QWidget*> editors_;
    std::map<std::string, std::string> shown_;
};

// The detail window: a General tab and a Notes tab; Save sends what changed in either.
class SampleStyleWindow : public QDialog {
public:
    SampleStyleWindow(MoravelApp& app, QWidget* parent, const Record& row, SampleStyleStore& store)
        : QDialog(parent), app_(app), id_(json_text(row["id"])), store_(store), records_(app.records<SampleStyleRecords>()) {
        tabs = new QTabWidget(this);
        general_ = static_cast<SampleFieldsTab*>(&set_.add(
            std::make_unique<SampleFieldsTab>("general", std::vector<std::string>{"style_code", "buyer", "season"}, false)));
        notes_tab_ = static_cast<SampleFieldsTab*>(
            &set_.add(std::make_unique<SampleFieldsTab>("notes", std::vector<std::string>{"notes"}, true)));
        for (auto [tab, title] : {std::pair{general_, "General"}, std::pair{notes_tab_, "Notes"}}) {
            auto* frame = new QWidget(tabs);
            set_.build(tab->key(), frame, row);
            tabs->addTab(frame, QString::fromLatin1(title));
        }
        set_.set_edit_mode(true);
        notes = static_cast<QPlainTextEdit*>(notes_tab_->editor("notes"));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, this);
        save_button = buttons->button(QDialogButtonBox::Save);
        save_button->setDefault(true);
        connect(buttons, &QDialogButtonBox::accepted, this, [this] { save(); });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(tabs);
        layout->addWidget(buttons);
    }
    QLineEdit* entry(const std::string& field) const { return static_cast<QLineEdit*>(general_->editor(field)); }
    // One save for the window: every tab's cells against the record it was built from.
    void save() {
        gui::DetailChangeSet change;
        for (gui::DetailTab* tab : set_.tabs()) {
            gui::DetailChangeSet part = tab->change_set(*set_.base(tab->key()));
            change.edits.cells.insert(change.edits.cells.end(), part.edits.cells.begin(), part.edits.cells.end());
        }
        if (change.edits.empty()) return;
        save_button->setEnabled(false);
        gui::run_detail_save(
            app_, this, std::move(change),
            [store = &store_, id = id_](const data::DataContext&, const RecordEdits& edits) {
                return store->save_edits(id, edits);
            },
            {}, [this](const gui::DetailSaveOutcome& outcome) { landed(outcome); });
    }
    QTabWidget* tabs = nullptr;
    QPlainTextEdit* notes = nullptr;
    QPushButton* save_button = nullptr;
    gui::DetailSaveOutcome last_outcome;

private:
    // On the user-interface thread, while the window lives.
    void landed(const gui::DetailSaveOutcome& outcome) {
        last_outcome = outcome;
        save_button->setEnabled(true);
        if (outcome.stored) {
            show_saved(outcome.saved);
            accept();
        } else if (!outcome.conflicts.empty()) {
            // Nothing was stored; Reload shows the stored record in every tab, the other edits kept.
            gui::show_detail_save_conflicts(this, *general_, outcome, outcome.current, [this, outcome](const Record& current) {
                notes_tab_->show_stored(current, &outcome.conflicts);
                for (gui::DetailTab* tab : set_.tabs()) set_.set_base(tab->key(), current);
                records_.upsert({current});
            });
        }
    }
    void show_saved(const Record& stored) {
        for (gui::DetailTab* tab : set_.tabs()) {
            tab->show_stored(stored, nullptr);
            set_.set_base(tab->key(), stored);
        }
        records_.upsert({stored});  // every page viewing the store shows it
    }
    MoravelApp& app_;
    std::string id_;
    SampleStyleStore& store_;
    SampleStyleRecords& records_;
    gui::DetailTabSet set_;
    SampleFieldsTab* general_ = nullptr;
    SampleFieldsTab* notes_tab_ = nullptr;
};

class SampleStylesModule {
public:
    SampleStylesModule(MoravelApp& app, QWidget* parent, SampleStyleStore& store)
        : app_(app), store_(store), records_(app.records<SampleStyleRecords>()) {
        gui::ListPageOptions options;
        options.table_key = "sample_styles";
        options.title_key = "tech_pack_styles_section";
        options.ticks = true;
        options.tick_text_key = "tree_export";
        options.columns = {{"created_at", "create_time_column", 145}, {"buyer", "buyer_name", 90},
                           {"style_code", "tech_pack_style_column", 110}, {"season", "tech_pack_season_column", 110}};
        options.bar.list_key = "sample_styles";
        options.bar.filter_fields = {{ALL_FIELDS_KEY, "samples_filter_all_option"}, {"created_at", "create_time_column"},
                                     {"buyer", "buyer_name"}, {"style_code", "tech_pack_style_column"},
                                     {"season", "tech_pack_season_column"}};
        options.bar.sort_keys = {options.bar.filter_fields.begin() + 1, options.bar.filter_fields.end()};
        options.bar.date_fields = {"created_at"};
        options.bar.initial_sort = {"created_at", "desc"};
        page = new gui::ListPage(app_.widget_host(), parent, std::move(options));
        page->add_action("admin_folder_explorer_open", [this] { open_selected(); }, QStringLiteral("open_button"));
        page->on_row_activated([this](const Record& row) { open(row); });
        QObject::connect(page, &gui::ListPage::ticks_changed, page, [this] { show_status(); });
        QObject::connect(page, &gui::ListPage::shown_changed, page, [this] { show_status(); });
        page->view_store(records_);  // asks for the store's load if no page did
    }
    void translate() { page->translate(); }
    void load() { records_.load(); }
    void open_selected() { if (const Record* row = page->selected_row()) open(*row); }
    void open(const Record& row) {
        window = new SampleStyleWindow(app_, page, row, store_);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
    }
    void show_status() {
        page->set_status(
            QStringLiteral("%1 / %2 · %3").arg(page->shown_count()).arg(page->row_count()).arg(page->ticked_ids().size()));
    }
    gui::ListPage* page = nullptr;
    QPointer<SampleStyleWindow> window;

private:
    MoravelApp& app_;
    SampleStyleStore& store_;
    SampleStyleRecords& records_;
};

}  // namespace moravel::test
