/*
 * Scores the searchable covers against one reference picture on the pool and posts a single
 * outcome. The starting task turns the picture into a signature and filters the rows; the workers
 * then draw cover indexes from one shared counter and write each score into its own slot. A second
 * counter tells which worker completed the last cover, and that worker ranks the scores. Early
 * ends, such as a picture that gives no signature, post their outcome before a helper starts.
 */
#include "gui/techpack/image_search_run.h"

#include "gui/techpack/image_loading.h"

#include <algorithm>
#include <chrono>

using namespace moravel::domain::techpack;

namespace moravel::gui::techpack {

namespace {

constexpr long long PROGRESS_INTERVAL_MS = 100;

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::shared_ptr<ImageSearchRun> ImageSearchRun::start(ImageSearchRequest request, TaskRunner& pool) {
    auto run = std::shared_ptr<ImageSearchRun>(new ImageSearchRun());
    run->request_ = std::move(request);
    // Each task holds the run, so it lives until the last worker returns. A
    // search the close drops never answers: its window is gone with the app.
    pool.run([run, target = &pool] { run->begin(run, *target); });
    return run;
}

void ImageSearchRun::begin(const std::shared_ptr<ImageSearchRun>& self, TaskRunner& pool) {
    // Copies the callback into the posted call, so the answer does not touch the run when it
    // arrives.
    auto outcome = [this](ImageSearchOutcome::Kind kind) {
        ImageSearchOutcome result;
        result.kind = kind;
        auto finished = request_.finished;
        request_.post([finished, result = std::move(result)]() mutable {
            if (finished) finished(std::move(result));
        });
    };
    if (cancelled_) return outcome(ImageSearchOutcome::Kind::Cancelled);
    const QImage query = request_.reference.convertToFormat(QImage::Format_RGB888);
    auto reference = build_tech_pack_image_signature(rgb_pixels(query));
    if (!reference) return outcome(ImageSearchOutcome::Kind::ImageInvalid);
    reference_ = std::make_shared<const TechPackImageSignature>(std::move(*reference));
    searchable_ = searchable_image_rows(request_.rows);
    request_.rows.clear();
    if (searchable_.empty()) return outcome(ImageSearchOutcome::Kind::NoLibrary);
    scores_.assign(searchable_.size(), 0.0);

    stopping_ = &pool.stopping();
    // One worker stays free for the rest of the application's work.
    const std::size_t workers =
        std::max<std::size_t>(1, std::min(pool.max_threads() - 1, searchable_.size()));
    // Counts from 1 because this thread works too: with 8 pool threads and 3 covers, workers is
    // min(7, 3) = 3, so two helpers are queued.
    for (std::size_t i = 1; i < workers; ++i) pool.run([self] { self->sign_next(); });
    sign_next();
}

void ImageSearchRun::sign_next() {
    const std::size_t total = searchable_.size();
    for (;;) {
        // Hands each index to one worker, so the writes to scores_ need no lock. The counter may
        // run past total, since a worker leaves by drawing an index beyond the end.
        const std::size_t index = next_.fetch_add(1);
        if (index >= total) return;
        // The close does not wait for the covers left.
        if (!cancelled_ && !(stopping_ && stopping_->load())) {
            const auto cover = get_cached_tech_pack_cover_signature(*request_.cache, searchable_[index].image_path,
                                                                    request_.remote_cache_dir);
            // A cover without a signature keeps the 0.0 it was given in begin().
            if (cover) scores_[index] = calculate_tech_pack_image_similarity(*reference_, *cover);
        }
        // Skipped covers count as done too; otherwise total would not be reached after a cancel
        // and finish() would not run.
        const std::size_t done = done_.fetch_add(1) + 1;
        if (done == total) return finish();
        long long last = last_progress_ms_.load();
        const long long now = now_ms();
        // When several workers see that the interval has passed, the exchange lets one of them
        // post.
        if (request_.progress && now - last >= PROGRESS_INTERVAL_MS &&
            last_progress_ms_.compare_exchange_strong(last, now)) {
            request_.post([progress = request_.progress, done, total] {
                progress(static_cast<int>(done), static_cast<int>(total));
            });
        }
    }
}

void ImageSearchRun::finish() {
    ImageSearchOutcome outcome;
    if (cancelled_) {
        outcome.kind = ImageSearchOutcome::Kind::Cancelled;
    } else {
        std::vector<ImageSearchResult> scored;
        scored.reserve(searchable_.size());
        for (std::size_t i = 0; i < searchable_.size(); ++i) scored.push_back({searchable_[i], scores_[i]});
        outcome.results = select_image_search_results(std::move(scored));
        outcome.kind = outcome.results.empty() ? ImageSearchOutcome::Kind::NoMatch : ImageSearchOutcome::Kind::Results;
    }
    auto finished = request_.finished;
    request_.post([finished, outcome = std::move(outcome)]() mutable {
        if (finished) finished(std::move(outcome));
    });
}

}  // namespace moravel::gui::techpack
