/*
 * Lets a session's first local reads overlap its sign-in. start queues one worker job that fulfils
 * two promises, and the object keeps their futures until take_texts and hand_entry_to consume
 * them. A failed read travels as an exception inside its own future, so it does not spoil the
 * other one.
 */
#include "gui/shell/session_read_ahead.h"

#include "data/context.h"
#include "gui/shell/ui_state.h"
#include "net/server_settings.h"

namespace moravel::gui {

std::shared_ptr<SessionReadAhead> SessionReadAhead::start(BackgroundRunner& runner, const RuntimePaths& paths,
                                                          const std::string& email) {
    auto ahead = std::make_shared<SessionReadAhead>();
    auto texts = std::make_shared<std::promise<Texts>>();
    auto entry = std::make_shared<std::promise<data::MainUiCacheReadAhead>>();
    ahead->texts_ = texts->get_future();
    // Read on the calling thread, since the key decides here whether entry_ becomes a valid
    // future; without a cacheable module it stays invalid and hand_entry_to does nothing.
    const Json current = load_ui_state(paths.ui_state_path).value("current_module", Json());
    if (current.is_string() && data::is_main_ui_cacheable_module(current.get<std::string>())) {
        ahead->module_key_ = current.get<std::string>();
        ahead->entry_ = entry->get_future();
    }
    // A job the runner drops breaks both promises: the session then reads for itself.
    runner.run(
        [paths, email, key = ahead->module_key_, texts, entry] {
            try {
                // Fulfilled before the database context is made, so a wait in take_texts does not
                // include the cache read.
                texts->set_value({load_language_texts(paths.language_dir), load_startup_language_code(paths.ui_state_path)});
            } catch (...) {
                texts->set_exception(std::current_exception());
            }
            if (key.empty()) return;
            try {
                const data::DataContext ctx(paths.db_path, net::load_server_settings(paths.server_settings_path));
                const data::MainUiCache cache(ctx, paths.data_dir, email);
                entry->set_value(cache.read_ahead(key));
            } catch (...) {
                entry->set_exception(std::current_exception());
            }
        },
        BackgroundRunner::AtClose::Drop);
    return ahead;
}

std::optional<SessionReadAhead::Texts> SessionReadAhead::take_texts() {
    // get() leaves the future invalid, so a second call gives none instead of calling get() again.
    if (!texts_.valid()) return std::nullopt;
    try {
        return texts_.get();
    } catch (...) {
        return std::nullopt;
    }
}

void SessionReadAhead::hand_entry_to(data::MainUiCache& cache) {
    if (entry_.valid()) cache.keep_read_ahead(module_key_, std::move(entry_));
}

}  // namespace moravel::gui
