#pragma once
// Import Report: the sample room's report workbook read on the runner, the
// requests chosen in a window (a sheet's box partly ticked when some of its
// requests are), then stored through the server in batches, each row paired
// there with the stored request of its number; the list shows what the
// server stored at once, counted.
#include "core/record.h"
#include "core/text_catalog.h"
#include "docs/xlsx/workbook.h"
#include "domain/samples/report_import.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class SamplesModule;

// What the read of a workbook gives the window.
struct SampleReportRead {
    std::filesystem::path path;
    std::string stamp;
    std::shared_ptr<const docs::Workbook> workbook;
    std::shared_ptr<const domain::samples::SampleReportLookups> lookups;
    std::vector<domain::samples::SampleReportChoice> choices;
    std::string error;
};

class SampleReportSelectWindow : public QDialog {
    Q_OBJECT
public:
    SampleReportSelectWindow(MoravelApp& app, const std::vector<domain::samples::SampleReportChoice>& choices,
                             QWidget* parent);

    QTreeView* table() const { return table_; }
    QStandardItemModel* model() const { return model_; }
    QLabel* status_label() const { return status_; }
    QPushButton* import_button() const { return import_; }
    // Sheet key -> the ticked request numbers (sheets without any left out).
    std::map<std::string, std::set<std::string>> selection() const;
    std::size_t selected_count() const;
    void set_all(bool ticked);

    // Import Selected with a selection: the window then closes.
    std::function<void(std::map<std::string, std::set<std::string>>)> on_import;
    std::function<void(const QString& title, const QString& text)> warn;

private:
    void update_status();
    MoravelApp& app_;
    QTreeView* table_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* import_ = nullptr;
    std::size_t total_ = 0;
    bool syncing_ = false;
};

class SampleReportImport : public QObject {
    Q_OBJECT
public:
    SampleReportImport(MoravelApp& app, SamplesModule& module);

    // The toolbar's Import Report.
    void start();
    // The workbook already chosen (tests, and start() after the file dialog).
    void start_with(const std::filesystem::path& path);
    bool running() const { return running_; }
    SampleReportSelectWindow* window() const { return window_; }

    // Replaceable by tests.
    std::function<QString()> choose_file;
    std::function<void(const QString& title, const QString& text)> inform, warn, error;

private:
    QString tr_key(std::string_view key, const TextValues& values = {}) const;
    void set_running(bool running);
    void read_landed(SampleReportRead read);
    void import_selected(const SampleReportRead& read, std::map<std::string, std::set<std::string>> selection);
    void say(const std::function<void(const QString&, const QString&)>& hook, int kind, const QString& text);

    MoravelApp& app_;
    SamplesModule& module_;
    bool running_ = false;
    bool reading_ = false;
    QPointer<SampleReportSelectWindow> window_;
};

}  // namespace moravel::gui
