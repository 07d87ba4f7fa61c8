#pragma once
// The History page: the audit rows, read from the server in pages of 200 with
// the page's filters (module, user, keyword, change dates), newest first, and
// "Load more" for the next page. Reads run on the runner; a late answer to an
// older request is dropped.
#include "domain/admin/history_filters.h"
#include "domain/admin/history_rows.h"
#include "gui/shell/shell_module.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class ListPage;

class HistoryModule : public QObject, public ShellModule {
    Q_OBJECT
public:
    explicit HistoryModule(MoravelApp& app);

    std::string_view key() const override { return "history"; }
    ModuleDescriptor descriptor() const override {
        ModuleDescriptor described;
        described.build_place = 14;
        described.preload = true;
        return described;
    }
    void build_page(QWidget* content) override;
    void translate() override;
    std::optional<LoaderTraits> loader() const override;
    Record capture_load_scope(const LoadRequest& request) override;
    ModuleRead module_read() const override;
    void apply_module_data(const Record& payload) override;
    std::optional<QString> status_line() const override;

    // The filters as the page holds them (user and keyword as last committed).
    domain::HistoryFilters filters() const;
    // Commits the user and keyword entries and reads the first page again.
    void commit_history_search_filters();
    // Reads the first page with the filters in force; a bad date range is said instead.
    void refresh_history_module();
    void load_more();
    ListPage* page() const { return page_; }
    QComboBox* scope_box() const { return scope_; }
    QLineEdit* user_entry() const { return user_; }
    QLineEdit* keyword_entry() const { return keyword_; }
    QLineEdit* from_entry() const { return from_; }
    QLineEdit* to_entry() const { return to_; }
    QPushButton* refresh_button() const { return refresh_; }
    QPushButton* load_more_button() const { return more_; }
    bool reading() const { return reading_; }
    QString status_label_text() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The rows of a first page, shown in place of those before.
    void show_rows(domain::HistoryRows rows);
    const Record& record_at(std::size_t row) const;
    void show_loaded();
    // Sets the page's status; `text` gives it in the current language, so a
    // change of language says it again in the new one.
    void say(std::function<QString()> text);
    void show_status();
    void set_reading(bool reading);

    MoravelApp& app_;
    ListPage* page_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* scope_label_ = nullptr;
    QLabel* user_label_ = nullptr;
    QLabel* keyword_label_ = nullptr;
    QLabel* from_label_ = nullptr;
    QLabel* to_label_ = nullptr;
    QComboBox* scope_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* keyword_ = nullptr;
    QLineEdit* from_ = nullptr;
    QLineEdit* to_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* more_ = nullptr;
    std::string user_committed_;
    std::string keyword_committed_;
    bool committed_once_ = false;
    std::optional<std::string> next_cursor_;
    // The rows shown, in the read pages' order, and the records of those read
    // as records so far (each made the first time).
    domain::HistoryRows rows_;
    mutable std::vector<std::unique_ptr<Record>> records_;
    // Each first-page read and each "Load more" takes a number; an answer
    // for an older number is dropped.
    std::uint64_t generation_ = 0;
    bool reading_ = false;
    QString status_;
    std::function<QString()> status_text_;
};

}  // namespace moravel::gui
