#pragma once
// The Export TP button of the tech-pack detail window: the style's workbook
// of nine sheets, read and written on a worker.
#include "core/record.h"

#include <QString>

#include <functional>

class QWidget;

namespace moravel::gui {

class TechPackDetailWindow;

// The save dialog of the export: a title and the proposed file name give a
// path, empty when cancelled.
using TechPackExportFileChooser = std::function<QString(const QString& title, const QString& proposed)>;
TechPackExportFileChooser default_tech_pack_export_file_chooser(QWidget* parent);

// The button. In edit mode, with the right to save, the current tab is saved
// first and the export follows that save's success with the saved row; a
// failed save ends it with the save's own message.
void export_tech_pack_detail_excel(TechPackDetailWindow& window);

}  // namespace moravel::gui
