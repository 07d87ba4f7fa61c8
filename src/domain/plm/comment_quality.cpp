#include "domain/plm/comment_quality.h"

#include "core/errors.h"

namespace moravel::plm {

std::string normalize_sample_quality_type(std::string_view) { throw AppError("not built yet"); }
void sort_sample_quality_decisions(std::vector<SampleQualityDecision>&) { throw AppError("not built yet"); }
std::vector<SampleQualityDecision> comment_sample_quality_from_pages(const std::vector<std::string>&) {
    throw AppError("not built yet");
}
std::vector<SampleQualityDecision> extract_comment_sample_quality(const std::filesystem::path&) {
    throw AppError("not built yet");
}
CommentQualityRead extract_comment_sample_quality_files(const std::vector<std::filesystem::path>&) {
    throw AppError("not built yet");
}
std::string format_comment_sample_quality_summary(const std::vector<SampleQualityDecision>&) {
    throw AppError("not built yet");
}
SampleQualityUpdates build_sample_quality_record_updates(const std::vector<Record>&, std::string_view,
                                                         const std::vector<SampleQualityDecision>&) {
    throw AppError("not built yet");
}

}  // namespace moravel::plm
