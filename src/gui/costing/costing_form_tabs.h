#pragma once
// The costing form window's detail tabs: its fields, each with the text it
// showed, and its line tables, each against the lines as loaded. Their
// change sets go through the kit's one save path (gui/shell/detail_tab.h).
#include "core/record.h"
#include "core/record_edits.h"
#include "gui/shell/detail_tab.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QString>

class QComboBox;
class QLineEdit;

namespace moravel::gui {

class RecordTableModel;

// The window's fields, each with the text it showed: the form's header
// fields go as cells over the form they were built from; the costing row's
// fields go to the worksheet rows after the form (the window's save steps).
class CostingFormFieldsTab : public DetailTab {
public:
    explicit CostingFormFieldsTab(std::function<Record()> header_now) : header_now_(std::move(header_now)) {}
    std::string key() const override { return "fields"; }
    // The pages add their fields as each is built.
    void build(QWidget*, const Record&) override {}
    void add(const std::string& key, QLineEdit* entry);
    void add_status(QComboBox* status);
    void set_edit_mode(bool) override {}
    bool has_edits() const override;
    DetailChangeSet change_set(const Record& base) const override;
    void show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) override;

private:
    std::function<Record()> header_now_;
    std::map<std::string, QLineEdit*> entries_;
    QComboBox* status_ = nullptr;
    std::map<std::string, QString> shown_;
};

// The line tables of one tab (Material Cost holds two): their cells,
// added and removed lines by line id, each against the lines as loaded.
class CostingFormLinesTab : public DetailTab {
public:
    using SetLines = std::function<void(const std::vector<Record>& lines)>;
    explicit CostingFormLinesTab(std::string key) : key_(std::move(key)) {}
    std::string key() const override { return key_; }
    void build(QWidget*, const Record&) override {}
    void attach(std::string list, RecordTableModel* model, SetLines set_lines);
    // Material Cost: the production lines' scopes follow the costing lines'.
    std::function<void()> realign;
    void set_edit_mode(bool) override {}
    bool has_edits() const override;
    DetailChangeSet change_set(const Record&) const override;
    void show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) override;

private:
    struct Table {
        std::string list;
        RecordTableModel* model;
        SetLines set_lines;
    };
    RecordEdits table_changes() const;
    static std::string line_id(const Record& row);
    // After a save: the costing lines keep their place and marks and take the
    // ids the store gave the added ones; the others show the stored lines.
    void took_saved(const Table& table, const std::vector<Record>& stored);
    // After a conflict: the stored lines, with the user's edits that met no
    // other user's (changed cells, added lines, removed lines) kept over them.
    void reload(const Table& table, const std::vector<Record>& stored, const std::vector<EditConflict>& conflicts);

    std::string key_;
    std::vector<Table> tables_;
};

}  // namespace moravel::gui
