/*
 * Resolves text, background runner and account name for the shared widgets, each with a fallback
 * when the host has none set.
 */
#include "gui/widgets/widget_host.h"

#include "core/paths.h"
#include "core/text.h"
#include "core/text_catalog.h"
#include "gui/widgets/background_runner.h"

namespace moravel::gui {

WidgetHost::WidgetHost() : data_dir(runtime_paths().data_dir) {}

QString WidgetHost::t(std::string_view key) const {
    if (translate) return translate(key);
    return builtin_widget_text(key);
}

BackgroundRunner& WidgetHost::background() const { return runner ? *runner : standalone_runner(); }

std::string WidgetHost::account_text() const {
    // A value of blanks alone trims to empty and is passed over: user_email "  " with user_id " A7
    // " gives "a7".
    for (const std::string* value : {&user_email, &user_id}) {
        std::string text = to_lower_ascii(trim(*value));
        if (!text.empty()) return text;
    }
    return "anonymous";
}

QString builtin_widget_text(std::string_view key) {
    static const LanguageTexts english = {{"en", builtin_texts("en")}};
    return QString::fromStdString(lookup_text(english, "en", key));
}

}  // namespace moravel::gui
