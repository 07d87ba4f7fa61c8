#pragma once
// The background image sync of the session: made at its first use, its runs in
// the runner's image-sync lane one after another, its first tick a minute
// after the loading window closed. It walks the rows of an entity store, or,
// for an entity without a store yet, the rows of the one function its module
// registered here.
#include "core/record.h"
#include "data/record_store.h"
#include "gui/shell/moravel_app.h"

#include <functional>
#include <memory>
#include <vector>

namespace moravel::data {
class ImageSync;
}

namespace moravel::gui {

class ImageSyncService {
public:
    static constexpr int FIRST_TICK_DELAY_MS = 60000;
    enum class Rows { TechPacks, Samples };
    using RowSource = std::function<std::vector<Record>()>;

    explicit ImageSyncService(MoravelApp& app);
    ~ImageSyncService();
    ImageSyncService(const ImageSyncService&) = delete;
    ImageSyncService& operator=(const ImageSyncService&) = delete;

    // The rows `which` are synced from, read on the user-interface thread at each run.
    void set_rows(Rows which, RowSource rows);
    // The rows of the session's store of type T (`app.records<T>()`), as they are at each run.
    template <class T>
    void take_rows_from_store(Rows which) {
        set_rows(which, [&app = app_] { return rows_of(*app.template records<T>().snapshot()); });
    }
    static std::vector<Record> rows_of(const data::RecordSnapshot& snapshot);
    // What the sync walks for `which` now: nothing while no source is set.
    std::vector<Record> rows(Rows which) const;

    data::ImageSync& sync();
    void schedule_first_tick();
    // The close: pending work dropped, a running result ignored.
    void shutdown();

private:
    MoravelApp& app_;
    RowSource tech_packs_;
    RowSource samples_;
    std::unique_ptr<data::ImageSync> sync_;
};

}  // namespace moravel::gui
