#pragma once
// What the Attachments tab and the lead-style pieces share: message boxes
// over the detail window, the status line, and saves on a worker whose
// result lands on the user-interface thread.
#include "core/record.h"
#include "core/record_edits.h"
#include "data/context.h"
#include "gui/techpack/detail_state.h"
#include "gui/widgets/background_runner.h"

#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace moravel::gui {

// Puts a stored record into the application's library, its list row and an
// open window of its style; for results whose window state is gone.
void put_tech_pack_library_record(MoravelApp* app, const Record& record);

QWidget* tech_pack_detail_message_parent(const TechPackDetailState& state);
QString tech_pack_detail_warning_title(const TechPackDetailState& state);
void set_tech_pack_detail_status(const TechPackDetailState& state, const QString& text);
// An error box titled warning_title (over `over`, else the window) and the same text in the status line.
void show_tech_pack_detail_error(const TechPackDetailState& state, const QString& text, QWidget* over);

// Empties `host` (its old content deleted later) and gives it a new content widget; show it once filled.
QWidget* replace_tech_pack_host_content(QWidget* host, const QString& name);

// The session's runner, or the standalone one for a window shown without a session.
BackgroundRunner& tech_pack_detail_runner(const TechPackDetailState& state);
// Runs `job` on a worker over a copy of the data context; `done` gets the
// job's error text (empty on success, "-" for a failure without text) on the
// user-interface thread while the application lives. `done` must reach the
// window's state only through a TechPackDetailStateRef: the window may be gone.
void run_tech_pack_detail_job(TechPackDetailState& state, std::function<void(const data::DataContext&)> job,
                              std::function<void(const std::string& error)> done);
// Saves one style's edits (call on a worker): map changes alone as a record
// patch, list cells and entries through the merging save.
Record save_tech_pack_detail_edits(const data::DataContext& ctx, const std::string& style, const RecordEdits& edits);
// Saves one style's edits on a worker; `saved` is null on failure.
void save_tech_pack_detail_edits_async(TechPackDetailState& state, const std::string& style, RecordEdits edits,
                                       std::function<void(const Record* saved, const std::string& error)> done);

}  // namespace moravel::gui
