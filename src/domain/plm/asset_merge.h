#pragma once
// How downloaded PLM assets enter a tech-pack record: artwork previews as
// items of the BOM's ARTWORK section, comment reports and pattern files as
// attachments. Plain functions over records: no server, no file.
//
// Two forms of the same merge: the merged `bom_data` (a client without a
// server saves it as the record's new BOM), and the record edits that carry
// only what the merge adds or changes (appends and cells with their bases),
// so that the server merges them into the record as stored and a BOM line
// another user edited meanwhile stays.
#include "core/record.h"
#include "core/record_edits.h"

#include <string>
#include <string_view>
#include <vector>

namespace moravel::plm {

inline constexpr const char* ARTWORK_SECTION = "ARTWORK";
inline constexpr const char* ATTACHMENT_BUCKET = "tech-pack-attachments";
inline constexpr const char* ARTWORK_BUCKET = "tech-pack-bom";

// One artwork preview to merge: the download's manifest entry ("path",
// "original_path", "file_name", "source_name", "source_section",
// "source_label", "source_title") with what to show and link.
struct ArtworkMergeAsset {
    std::string path, original_path, file_name, source_name, source_section, source_label, source_title;
    std::string thumbnail_file;    // the thumbnail to show (a server URL, or a local path without a server)
    std::string source_file;       // a linked source file; empty for none
    std::string source_file_name;
    bool remove_source_file = true;  // drop a linked source file from a matching item
    std::string sha256;              // the preview's digest, 64 lower-case hex digits, or empty
    std::string uploaded_at;         // "%Y-%m-%d %H:%M:%S"

    // The manifest entry's own fields (its "sha256" too); the rest as given.
    static ArtworkMergeAsset from_manifest_entry(const Record& entry);
};

struct ArtworkMergeResult {
    Json bom_data = Json::array();  // the merged section list
    int added = 0;
    int updated = 0;
    int skipped = 0;
};

// The BOM item a new asset becomes.
Record artwork_bom_item(const ArtworkMergeAsset& asset);

// `bom_data` (the record's section list as read) with the assets merged into
// its first ARTWORK section (one added after the others when missing): an
// asset matches the item of its digest, else of its thumbnail; a match fills
// an empty thumbnail and drops (or sets) the linked source file, else a new
// item is appended. An asset without a thumbnail is ignored and not counted.
// The given list is not changed.
ArtworkMergeResult merge_artwork_assets_into_bom(const Json& bom_data, const std::vector<ArtworkMergeAsset>& assets);

// The same merge as record edits against `bom_data` as read: the ARTWORK
// section appended when missing, each new item appended into
// ["bom_data", {"match": {"section": ...}}, "items"], and an updated item's
// "thumbnail_path", "source_file" and "source_file_name" as cells with their
// bases (the item by {"match": {"sha256": ...}}, else by its thumbnail).
struct ArtworkMergeEdits {
    RecordEdits edits;
    int added = 0;
    int updated = 0;
    int skipped = 0;
};
ArtworkMergeEdits artwork_merge_record_edits(const Json& bom_data, const std::vector<ArtworkMergeAsset>& assets);

// ---- attachments

// {"title": "Comment: a.pdf", "file_name", "source_file", "download_kind", "sha256", "uploaded_at"}.
Record sync_attachment_record(std::string_view kind, std::string_view file_name, std::string_view source_file,
                              std::string_view sha256, std::string_view uploaded_at);
// The list holds an attachment of this kind and digest stored on a server
// (an http or https "source_file").
bool has_synced_attachment(const Json& attachments, std::string_view kind, std::string_view sha256);
// One append into ["attachments_data"] per attachment: the server adds each
// to the list as stored, skipping one already there.
RecordEdits attachment_append_edits(const std::vector<Record>& attachments);

// An http or https address.
bool is_server_url(std::string_view value);

}  // namespace moravel::plm
