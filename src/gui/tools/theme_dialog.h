#pragma once
// "Adjust theme": the twelve colours of the desktop window, each with its
// swatch and "Choose". Apply shows them on the running window, Save stores
// them on this computer (on the runner) and applies them, Reset default goes
// back to the built-in colours for this run. At most one is open.
#include "core/record.h"

#include <QColor>
#include <QDialog>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class QLabel;
class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class AdjustThemeDialog : public QDialog {
    Q_OBJECT
public:
    AdjustThemeDialog(MoravelApp& app, QWidget* parent);

    // The colour chooser; an invalid colour is a cancelled choice.
    std::function<QColor(const QColor& initial, QWidget* owner, const QString& title)> pick_color;

    void choose(const std::string& key);
    void apply();
    void save();
    void reset_default();
    // The theme of the rows, normalised.
    Json edited_theme() const;
    const std::string& value(const std::string& key) const { return values_.at(key); }
    QLabel* swatch(const std::string& key) const { return swatches_.at(key); }
    QPushButton* button(const std::string& text_key) const;
    bool saving() const { return saving_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show_value(const std::string& key, const std::string& color);
    void set_buttons_enabled(bool enabled);
    // Makes `theme` the one in use; a theme already in use changes nothing.
    void apply_theme(const Json& theme);

    MoravelApp& app_;
    Json started_from_;
    std::map<std::string, std::string> values_;
    std::map<std::string, QLabel*> swatches_;
    std::map<std::string, QPushButton*> buttons_;
    bool saving_ = false;
    std::uint64_t save_request_ = 0;
};

}  // namespace moravel::gui
