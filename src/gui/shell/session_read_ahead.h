#pragma once
// What a starting session reads from this computer, read on a worker while the
// sign-in request is in flight instead of after it: the language texts and the
// cache entry of the module the window will show, for the account signing in.
// Nothing of it is shown before the sign-in succeeds; a failed sign-in drops it.
#include "core/paths.h"
#include "core/text_catalog.h"
#include "data/main_ui_cache.h"
#include "gui/widgets/background_runner.h"

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace moravel::gui {

class SessionReadAhead {
public:
    using Texts = std::pair<LanguageTexts, std::string>;  // the texts and the start language

    // Queues the reads on `runner` (give it the sign-in request first: a busy
    // runner delays these reads, never the sign-in).
    static std::shared_ptr<SessionReadAhead> start(BackgroundRunner& runner, const RuntimePaths& paths,
                                                   const std::string& email);

    // Waits for the texts and hands them over, once; none when they were not
    // read (the runner closed first, a read failed) or were taken already.
    std::optional<Texts> take_texts();
    // Hands the cache entry's read to `cache`, once: it waits for it when it
    // reads that module.
    void hand_entry_to(data::MainUiCache& cache);

private:
    std::future<Texts> texts_;
    std::string module_key_;  // the module the stored window state shows first
    std::future<data::MainUiCacheReadAhead> entry_;
};

}  // namespace moravel::gui
