#include "domain/plm/asset_merge.h"

#include "core/errors.h"

namespace moravel::plm {

ArtworkMergeAsset ArtworkMergeAsset::from_manifest_entry(const Record&) { throw AppError("not built yet"); }
Record artwork_bom_item(const ArtworkMergeAsset&) { throw AppError("not built yet"); }
ArtworkMergeResult merge_artwork_assets_into_bom(const Json&, const std::vector<ArtworkMergeAsset>&) {
    throw AppError("not built yet");
}
ArtworkMergeEdits artwork_merge_record_edits(const Json&, const std::vector<ArtworkMergeAsset>&) {
    throw AppError("not built yet");
}
Record sync_attachment_record(std::string_view, std::string_view, std::string_view, std::string_view, std::string_view) {
    throw AppError("not built yet");
}
bool has_synced_attachment(const Json&, std::string_view, std::string_view) { throw AppError("not built yet"); }
RecordEdits attachment_append_edits(const std::vector<Record>&) { throw AppError("not built yet"); }
bool is_server_url(std::string_view) { throw AppError("not built yet"); }

}  // namespace moravel::plm
