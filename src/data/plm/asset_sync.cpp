#include "data/plm/asset_sync.h"

#include "core/errors.h"

namespace moravel::data::plm {

Record wait_for_tech_pack_import(const DataContext&, const std::string&, const std::atomic<bool>*,
                                 const ImportWaitTimings&) {
    throw AppError("not built yet");
}
std::optional<Record> fetch_tech_pack_record_by_style(const DataContext&, const std::string&) {
    throw AppError("not built yet");
}
AttachmentSyncResult upload_sync_attachments(const DataContext&, const std::string&, const std::vector<Record>&,
                                             const std::vector<Record>&, const StatusCallback&,
                                             const std::atomic<bool>*) {
    throw AppError("not built yet");
}
ArtworkSyncResult upload_sync_artwork(const DataContext&, const std::string&, const std::vector<Record>&,
                                      const StatusCallback&, const std::atomic<bool>*) {
    throw AppError("not built yet");
}
Record save_tech_pack_quality_summary(const DataContext&, const Record&, const std::string&) {
    throw AppError("not built yet");
}
Record save_sample_quality_cell(const DataContext&, const Record&, const std::string&) { throw AppError("not built yet"); }
SampleQualitySyncResult sync_sample_quality_decisions(const DataContext&, const std::string&, const std::vector<Record>&,
                                                      const std::vector<::moravel::plm::SampleQualityDecision>&,
                                                      const std::atomic<bool>*) {
    throw AppError("not built yet");
}
std::string sample_quality_label(const Record&) { throw AppError("not built yet"); }

}  // namespace moravel::data::plm
