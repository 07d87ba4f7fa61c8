#pragma once
// The Attachments tab's commands, beside its builder in detail_tabs.h.
#include "core/record.h"
#include "domain/techpack/attachment_rules.h"
#include "gui/techpack/detail_state.h"

#include <string>
#include <vector>

namespace moravel::gui {

// Where local attachments open whatever their type: the system's data, shared and download folders.
domain::techpack::AttachmentOpenPlaces tech_pack_attachment_open_places(const TechPackDetailState& state);
// Opens a reference in the browser or with the system's program, or refuses it with a message.
void open_tech_pack_attachment_file(TechPackDetailState& state, const std::string& source);
// Deletes the references of the imported files at these positions after asking
// (one file: `ask_one`); never deletes a file.
void delete_tech_pack_source_files(TechPackDetailState& state, const Record& row, std::vector<std::size_t> positions,
                                   bool ask_one);
// Uploads a picked file and adds it as an attachment (the "+" after its file dialog).
void upload_tech_pack_attachment_file(TechPackDetailState& state, const Record& row, const std::string& path);

}  // namespace moravel::gui
