#pragma once
// The Samples list's commands on the ticked samples, else the selected one:
// New, Edit and Copy open the editor; Delete removes them in one request on
// the runner, each with the update time the list showed, and takes what the
// server deleted out of the store (a sample changed meanwhile is kept and
// named). Saves left in the journal by a client that ended are sent again at
// the account's next sign-in.
#include "core/record.h"
#include "core/text_catalog.h"
#include "domain/samples/editor.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class SampleEditor;
class SamplesModule;

class SampleCommands : public QObject {
public:
    SampleCommands(MoravelApp& app, SamplesModule& module);

    // Opens the editor (none without the mode's right); `row` a stored record for edit and copy.
    SampleEditor* open_editor(domain::samples::SampleEditorMode mode, const Record& row = {}, const Record& overlay = {});
    void edit_selected_sample();
    void copy_selected_sample();
    void delete_selected_samples();
    // Sends the saves this account left in the journal on this data source.
    void resend_left_saves();

    bool delete_running() const { return delete_running_; }
    QPointer<SampleEditor> last_editor;

    // Message boxes and the question, replaceable by tests.
    std::function<void(const QString& title, const QString& text)> warn;
    std::function<void(const QString& title, const QString& text)> error;
    std::function<bool(const QString& title, const QString& text)> confirm;

private:
    QString tr_key(std::string_view key, const TextValues& values = {}) const;
    bool allowed(std::string_view action) const;
    void open_one(domain::samples::SampleEditorMode mode);
    void saved(const Record& record, domain::samples::SampleEditorMode mode);
    void status(const QString& text);

    MoravelApp& app_;
    SamplesModule& module_;
    bool delete_running_ = false;
    bool resent_ = false;
};

}  // namespace moravel::gui
