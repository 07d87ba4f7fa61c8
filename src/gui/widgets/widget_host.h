#pragma once
// What the shared widgets need from the application object: the main window,
// the signed-in account, the data folder, the text catalogue and the
// window-wide registries. The application object owns one.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace moravel::gui {

class BackgroundRunner;
class TableColumnSettings;
class DatePicker;

class WidgetHost {
public:
    WidgetHost();

    QPointer<QWidget> main_window;
    // The text catalogue's lookup; the built-in English texts when unset.
    std::function<QString(std::string_view key)> translate;
    std::string user_email;
    std::string user_id;
    std::filesystem::path data_dir;  // defaults to the runtime data folder
    BackgroundRunner* runner = nullptr;  // the application's; the standalone one when unset

    std::set<TableColumnSettings*> table_column_controllers;
    QPointer<DatePicker> active_date_picker;

    QString t(std::string_view key) const;
    BackgroundRunner& background() const;
    // The signed-in e-mail, else the id, else "anonymous"; trimmed, lower case.
    std::string account_text() const;
};

// The catalogue's built-in English text of a key, for a host without a catalogue.
QString builtin_widget_text(std::string_view key);

}  // namespace moravel::gui
