#pragma once
// One search by image, run on the application's runner: the reference signature, every
// cover's signature (from the shared cache or built now), the scores and the
// ranking. Progress and the outcome reach the caller through `post`, which
// runs a call on the user-interface thread (or drops it).
#include "core/task_runner.h"
#include "domain/techpack/image_search.h"

#include <QImage>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace moravel::gui::techpack {

struct ImageSearchOutcome {
    enum class Kind { Results, ImageInvalid, NoLibrary, NoMatch, Cancelled };
    Kind kind = Kind::Cancelled;
    std::vector<domain::techpack::ImageSearchResult> results;  // best first
};

struct ImageSearchRequest {
    QImage reference;                                      // the picture searched for
    std::vector<domain::techpack::ImageSearchRow> rows;    // copies of the list's rows
    std::shared_ptr<domain::techpack::CoverSignatureCache> cache;
    std::filesystem::path remote_cache_dir;                // downloads of http(s) covers
    std::function<void(std::function<void()>)> post;       // to the user-interface thread
    std::function<void(int done, int total)> progress;     // on the user-interface thread
    std::function<void(ImageSearchOutcome)> finished;      // on the user-interface thread, once
};

class ImageSearchRun {
public:
    // Starts the search on `pool`, whose free workers sign the covers together.
    static std::shared_ptr<ImageSearchRun> start(ImageSearchRequest request, TaskRunner& pool);
    // Stops handing out covers; the outcome then reads Cancelled.
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }

private:
    void begin(const std::shared_ptr<ImageSearchRun>& self, TaskRunner& pool);
    void sign_next();
    void finish();

    ImageSearchRequest request_;
    std::shared_ptr<const domain::techpack::TechPackImageSignature> reference_;
    std::vector<domain::techpack::ImageSearchRow> searchable_;
    std::vector<double> scores_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> done_{0};
    std::atomic<long long> last_progress_ms_{0};
    std::atomic<bool> cancelled_{false};
    const std::atomic<bool>* stopping_ = nullptr;  // the runner's, set before the helpers start
};

}  // namespace moravel::gui::techpack
