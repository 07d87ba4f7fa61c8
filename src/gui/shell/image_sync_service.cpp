/*
 * Builds the background image sync on first use and ties it to the application through hooks for
 * the data source, timers, status line, closing state and worker lane. Row sources given to
 * set_rows are called when the sync asks for rows, so they may be registered before or after it is
 * built. The hooks hold `this` and go through the app reference, so both must live as long as the
 * sync uses them.
 */
#include "gui/shell/image_sync_service.h"

#include "data/image_sync.h"

namespace moravel::gui {

ImageSyncService::ImageSyncService(MoravelApp& app) : app_(app) {}

// Defined here, where data::ImageSync is complete, as deleting it through sync_ requires.
ImageSyncService::~ImageSyncService() = default;

void ImageSyncService::set_rows(Rows which, RowSource rows) {
    (which == Rows::TechPacks ? tech_packs_ : samples_) = std::move(rows);
}

// Copies the records out of the snapshot and leaves out null entries.
std::vector<Record> ImageSyncService::rows_of(const data::RecordSnapshot& snapshot) {
    std::vector<Record> rows;
    rows.reserve(snapshot.rows.size());
    for (const data::StoredRecord& row : snapshot.rows)
        if (row) rows.push_back(*row);
    return rows;
}

std::vector<Record> ImageSyncService::rows(Rows which) const {
    const RowSource& source = which == Rows::TechPacks ? tech_packs_ : samples_;
    // An unregistered source gives no rows; calling an empty std::function would throw.
    return source ? source() : std::vector<Record>{};
}

data::ImageSync& ImageSyncService::sync() {
    if (!sync_) {
        data::ImageSyncHooks hooks;
        hooks.server_in_use = [this] { return app_.data().should_use_server_data_source(); };
        hooks.schedule_after = [this](int ms, std::function<void()> fn) { app_.schedule_root_after(ms, std::move(fn)); };
        hooks.status_text = [this] { return app_.status_text().toStdString(); };
        hooks.set_status = [this](const std::string& text) { app_.set_status(QString::fromStdString(text)); };
        hooks.ready_text = app_.t("ready").toStdString();
        hooks.closing = [this] { return app_.app_closing(); };
        // Its runs follow one another; one queued at the close is dropped and made again at the next start.
        hooks.start_worker = [this](std::function<void()> fn) {
            app_.runner().run_in_lane(IMAGE_SYNC_LANE, std::move(fn));
        };
        // Read at each run, so that a source registered later is walked too.
        hooks.tech_pack_library = [this] { return rows(Rows::TechPacks); };
        hooks.sample_rows = [this] { return rows(Rows::Samples); };
        sync_ = std::make_unique<data::ImageSync>(std::move(hooks));
    }
    return *sync_;
}

void ImageSyncService::schedule_first_tick() {
    app_.schedule_root_after(FIRST_TICK_DELAY_MS, [this] { sync().run_background_image_sync_tick(); });
}

void ImageSyncService::shutdown() {
    // Tests sync_ directly, because sync() would build one only to shut it down.
    if (sync_) sync_->shutdown();
}

}  // namespace moravel::gui
