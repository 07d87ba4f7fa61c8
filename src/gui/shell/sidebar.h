#pragma once
// The sidebar: a header with "Modules" and the hide button, then one flat
// button per permitted module in the user's order. A button dragged up or down
// by 8 pixels or more is dropped before the button under the pointer; the
// click that ends a drop is swallowed.
#include "core/record.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace moravel::gui {

// Moves `source` directly before `target` in the full order; nothing changes
// when they are the same or either is not permitted. Returns whether it moved.
bool move_module_before(std::vector<std::string>& module_order, const std::vector<std::string>& allowed,
                        const std::string& source, const std::string& target);

class Sidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int DRAG_THRESHOLD_PX = 8;
    static constexpr int CLICK_SUPPRESS_MS = 120;

    // One button per key of `keys` (every sidebar key, in default order).
    explicit Sidebar(const std::vector<std::string>& keys, QWidget* parent = nullptr);

    // Places the buttons of `allowed`, in that order; the others are taken out.
    void render(const std::vector<std::string>& allowed);
    // Colours the placed buttons: the current one in the accent colour.
    void recolor(const Json& theme, const std::string& current);
    void translate(const std::function<QString(std::string_view)>& t);

    QPushButton* button(const std::string& key) const;
    const std::map<std::string, QPushButton*>& buttons() const { return buttons_; }
    QPushButton* hide_button() const { return hide_button_; }
    QLabel* section_label() const { return section_label_; }
    const std::vector<std::string>& placed() const { return placed_; }
    bool suppress_click() const { return suppress_click_; }

    // The placed button whose vertical screen extent holds `global_y`, else the
    // one whose centre is nearest (the earlier on a tie); nothing when none shows.
    std::optional<std::string> drop_target(int global_y) const;

signals:
    void module_clicked(const QString& key);
    // `source` dropped onto `target`.
    void module_dropped(const QString& source, const QString& target);
    void hide_requested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct DragState {
        std::string source_key;
        int press_y_root = 0;
        bool dragging = false;
    };

    std::map<std::string, QPushButton*> buttons_;
    std::vector<std::string> placed_;
    QPointer<QLabel> section_label_;
    QPointer<QPushButton> hide_button_;
    QVBoxLayout* button_column_ = nullptr;
    DragState drag_;
    bool suppress_click_ = false;
};

}  // namespace moravel::gui
