#pragma once
// A plain frame to build one detail tab into, as the window gives it, and a
// picture of it for a look under a real display: with MORAVEL_DETAIL_TABS_SHOT
// set to a folder, save_detail_tab_shot writes <folder>/<name>.png.
#include "gui/techpack/detail_state.h"
#include "gui/widgets/data_table.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace moravel::test {

// The fixture's teardown may already have deleted the frame with the other windows.
struct DetailFrameHolder {
    QPointer<QWidget> widget{new QWidget};
    DetailFrameHolder() = default;
    DetailFrameHolder(const DetailFrameHolder&) = delete;
    DetailFrameHolder& operator=(const DetailFrameHolder&) = delete;
    ~DetailFrameHolder() { delete widget.data(); }
    QWidget* get() const { return widget.data(); }
    QWidget* operator->() const { return widget.data(); }
};

struct DetailTabFrame {
    DetailFrameHolder frame;
    gui::TechPackDetailState state;

    DetailTabFrame() {
        frame->resize(1500, 820);
        state.detail_window = frame.get();
        state.row = std::make_shared<Record>(Record::object());
    }
    void show() {
        frame->show();
        frame->activateWindow();
        (void)QTest::qWaitForWindowExposed(frame.get());
        QApplication::processEvents();
    }
    gui::DataTable* table() const { return frame->findChild<gui::DataTable*>(); }
    // The registered cell, or nullptr.
    const gui::TechPackDetailCell* find(const gui::TechPackDetailCells& cells, const std::string& key) const {
        for (const auto& [k, cell] : cells)
            if (k == key) return &cell;
        return nullptr;
    }
};

// A user's double click: press, release, double click, release.
inline void double_click_viewport(QAbstractItemView* view, const QPoint& at) {
    QWidget* target = view->viewport();
    const QPointF local(at);
    const QPointF global = target->mapToGlobal(local);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, local, global, Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    QApplication::processEvents();
}

inline void double_click_cell(gui::DataTable* table, int row, const QString& column) {
    const QModelIndex index = table->table_model()->index(row, table->table_model()->column_index(column));
    table->scrollTo(index);
    double_click_viewport(table, table->visualRect(index).center());
}

// "key=text" of every cell whose text differs from what it showed at first.
inline std::vector<std::string> changed_cells(const gui::TechPackDetailCells& cells) {
    std::vector<std::string> out;
    for (const auto& [key, cell] : cells)
        if (cell.changed()) out.push_back(key + "=" + cell.text);
    return out;
}

inline void save_detail_tab_shot(QWidget* widget, const char* name) {
    const QByteArray folder = qgetenv("MORAVEL_DETAIL_TABS_SHOT");
    if (folder.isEmpty() || !widget) return;
    QApplication::processEvents();
    widget->grab().save(QString::fromUtf8(folder) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

}  // namespace moravel::test
