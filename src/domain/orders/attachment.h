#pragma once
// The imported PO file of an order: its name, and how it may be opened. A
// server file is fetched by the client with its session and opened as a
// local copy, so no session token ever travels in a URL; only web links and
// local files of document, image or archive type reach the system's opener.
#include "core/record.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::orders {

// The trimmed source_pdf of the detail's header; empty when none.
std::string po_attachment_source_path(const Record& detail);
// The last component of the path or URL path (backslashes read as slashes);
// "-" for an empty text, the whole text when the component is empty.
std::string po_attachment_display_name(std::string_view source_file);

enum class AttachmentKind {
    Empty,       // nothing to open
    WebLink,     // an http(s) address opened by the browser
    LocalFile,   // a local document, picture or archive
    ServerFile,  // a file of the server, fetched with the session first
    Refused,     // a program, a desktop entry, another scheme or an unknown file
};

struct AttachmentTarget {
    AttachmentKind kind = AttachmentKind::Empty;
    std::string value;  // the URL, the local path or the server path
};

struct AttachmentPlaces {
    bool server_in_use = false;
    std::string api_base_url;
    // Folders of the system whose files open whatever their type.
    std::vector<std::filesystem::path> own_folders;
};

AttachmentTarget resolve_po_attachment_target(std::string_view source_file, const AttachmentPlaces& places);


}  // namespace moravel::domain::orders
