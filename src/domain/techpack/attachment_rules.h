#pragma once
// The attachment and imported-file references of a tech-pack record: what
// the Attachments tab shows for them, and whether one may be opened. The
// references come from records other users write, so a web address goes to
// the browser and a local file opens only when it is a document, picture or
// archive, or lies inside the system's own folders; programs, desktop entries
// and scripts never reach the system's opener.
#include "core/record.h"
#include "core/record_edits.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::techpack {

// The first non-empty of source_file, file_url, url, path, file_path and
// attachment_path, trimmed.
std::string tech_pack_attachment_source_value(const Json& item);

// The text to open: URLs and existing paths as they are; "shared/..." (any
// slashes) under the shared-files base URL when one is set.
std::string resolve_tech_pack_attachment_target(std::string_view source, std::string_view shared_files_base_url);

enum class AttachmentOpenKind {
    Empty,    // "Attachment is empty."
    Browser,  // an http(s) address
    Local,    // a local file that may be opened
    Missing,  // a local path that does not exist here
    Refused,  // a program, desktop entry, script, another scheme
};

struct AttachmentOpenDecision {
    AttachmentOpenKind kind = AttachmentOpenKind::Empty;
    std::string target;  // the URL or the local path
};

struct AttachmentOpenPlaces {
    std::string shared_files_base_url;
    // The system's own folders (data, shared, download): their files open
    // whatever their type, except programs.
    std::vector<std::filesystem::path> own_folders;
};

AttachmentOpenDecision decide_tech_pack_attachment_open(std::string_view source, const AttachmentOpenPlaces& places);

// The shown name of a reference: its last path part ("-" when empty).
std::string tech_pack_attachment_display_name(std::string_view source);

// One row of the attachment pages table.
struct TechPackAttachmentRow {
    int index = 0;          // position among the map entries of attachments_data
    int list_position = 0;  // position in the stored list
    Json entry;             // the entry as the record holds it
    std::string title;
    std::string file_name;    // "-" when there is none
    std::string description;  // with " - Page {n}" for a PDF page
    std::string stored_description;
    std::string source;
};
std::vector<TechPackAttachmentRow> tech_pack_attachment_rows(const Record& record);

// The non-empty trimmed entries of source_files, in order.
std::vector<std::string> tech_pack_source_files(const Record& record);
// The signature kept with the source file at `position` (of
// tech_pack_source_files), or empty.
std::string tech_pack_source_file_signature(const Record& record, std::size_t position);

// "Delete {count} imported file references?" with the first eight names.
std::string tech_pack_source_files_delete_question(const std::vector<std::string>& names);

// ---- changes, one entry at a time, so other users' entries stay ----------------------

// Removes the source files at the given positions (of tech_pack_source_files),
// each by its reference, together with the signature kept with that file.
RecordEdits tech_pack_source_file_removals(const Record& record, const std::vector<std::size_t>& positions);
// Removes attachment rows, each by the entry as it was shown.
RecordEdits tech_pack_attachment_removals(const std::vector<TechPackAttachmentRow>& rows);
// Sets a row's description; the entry's identity travels as unchanged cells,
// so an entry that moved or changed meanwhile gives a conflict.
RecordEdits tech_pack_attachment_description_edit(const TechPackAttachmentRow& row, const std::string& description);
// Adds one attachment entry.
RecordEdits tech_pack_attachment_append(const Record& entry);

}  // namespace moravel::domain::techpack
