/*
 * Puts a hidden line edit on a table's viewport and turns its keys and focus changes into the
 * caller's callbacks. Return comes in through the returnPressed signal, the other ways through an
 * event filter that is the entry's child and goes away with it.
 */
#include "gui/production/production_cell_entry.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

namespace moravel::gui {

namespace {

class ProductionCellEntryKeys : public QObject {
public:
    ProductionCellEntryKeys(QObject* owner, QLineEdit* entry, ProductionCellEntryActions actions)
        : QObject(entry), owner_(owner), entry_(entry), actions_(std::move(actions)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Once the owner is gone events pass through untouched, so callbacks that reach into it
        // are no longer called.
        if (!owner_) return QObject::eventFilter(watched, event);
        if (watched == entry_ && event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape) {
                actions_.cancel();
                return true;
            }
            // Return reaches the entry, whose returnPressed commits.
            if (key->key() == Qt::Key_Enter) {
                actions_.commit();
                return true;
            }
        }
        if (watched == entry_ && event->type() == QEvent::FocusOut && actions_.commits_on_leave()) actions_.commit();
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QObject> owner_;
    QLineEdit* entry_;
    ProductionCellEntryActions actions_;
};

}  // namespace

QLineEdit* make_production_cell_entry(QObject* owner, QWidget* viewport, const QString& name,
                                      ProductionCellEntryActions actions) {
    auto* entry = new QLineEdit(viewport);
    entry->setObjectName(name);
    entry->hide();
    // The commit is copied here because the next statement moves `actions` away; swapped, this
    // connection would hold an empty function.
    QObject::connect(entry, &QLineEdit::returnPressed, owner, [commit = actions.commit] { commit(); });
    entry->installEventFilter(new ProductionCellEntryKeys(owner, entry, std::move(actions)));
    return entry;
}

}  // namespace moravel::gui
