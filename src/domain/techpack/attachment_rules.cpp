/*
 * Decides how a tech pack attachment may be opened, and builds the edits that change a record's
 * attachments and source files. A stored source is first resolved to a URL or path and then judged
 * by its scheme: web targets go to the browser, file URLs and plain paths share one local check,
 * and other schemes are refused. For editing, rows are read out of the record together with their
 * original entry and list position, and the edit builders rely on those copies. Nothing here opens
 * a file or alters the record; callers get decisions and edits to carry out.
 */
#include "domain/techpack/attachment_rules.h"

#include "core/openable_file.h"
#include "core/text.h"
#include "domain/orders/attachment.h"
#include "store/tech_packs.h"

#include <algorithm>
#include <array>

namespace moravel::domain::techpack {

namespace fs = std::filesystem;

namespace {

// Returns the lower-cased scheme, or blank when the text before the first colon holds a character
// no scheme may have: "docs/a:b" has none because of the slash.
std::string scheme_of(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon < 2) return {};  // "C:\..." is a drive
    for (std::size_t i = 0; i < colon; ++i) {
        // The cast is needed because isalnum is undefined for negative char values, which bytes of
        // non-ASCII names can be.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return {};
    }
    return to_lower_ascii(text.substr(0, colon));
}

// The local path of a file: URL ("file:///x", "file://localhost/x"), percent-decoded.
fs::path file_url_path(std::string_view url) {
    std::string_view rest = url.substr(url.find(':') + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    // Query and fragment are cut before decoding, so an encoded "%23" can still become a "#"
    // inside a file name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // Both hex digits must be present, otherwise the percent sign is copied as it is: "a%20b"
        // becomes "a b", while "100%" stays unchanged.
        if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(rest[i]);
        }
    }
    return out;
}

// Files that run something when the system's opener is handed them.
bool is_program_like(const fs::path& real) {
    static const std::array<std::string_view, 20> programs = {
        ".desktop", ".sh",  ".bash", ".run", ".bin", ".appimage", ".exe", ".com", ".bat", ".cmd",
        ".msi",     ".scr", ".ps1",  ".vbs", ".js",  ".jar",      ".py",  ".pl",  ".lnk", ".url"};
    const std::string ext = to_lower_ascii(real.extension().string());
    if (std::find(programs.begin(), programs.end(), ext) != programs.end()) return true;
    std::error_code error;
    // Covers programs without a listed extension: an execute bit for owner, group or others is
    // enough.
    const auto perms = fs::status(real, error).permissions();
    const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return !error && (perms & exec) != fs::perms::none;
}

AttachmentOpenDecision local_decision(const fs::path& path, const std::vector<fs::path>& own_folders) {
    std::error_code error;
    if (!fs::exists(path, error)) return {AttachmentOpenKind::Missing, path.string()};
    // A document, picture or archive opens anywhere; anything else only
    // inside the own folders, and a program never.
    const bool typed = is_openable_local_file(path, {});
    if (!is_openable_local_file(path, own_folders)) return {AttachmentOpenKind::Refused, path.string()};
    // canonical follows links, so the extension and permissions tested are those of the real file
    // and not of a link's name.
    if (!typed && is_program_like(fs::canonical(path, error))) return {AttachmentOpenKind::Refused, path.string()};
    return {AttachmentOpenKind::Local, path.string()};
}

std::string text_of(const Json& item, const char* key) {
    return item.is_object() ? trim(json_text(item.value(key, Json("")))) : std::string();
}

}  // namespace

std::string tech_pack_attachment_source_value(const Json& item) {
    // The order is the precedence: an entry with both source_file and url yields source_file, and
    // blank values are passed over.
    for (const char* key : {"source_file", "file_url", "url", "path", "file_path", "attachment_path"}) {
        std::string value = text_of(item, key);
        if (!value.empty()) return value;
    }
    return {};
}

std::string resolve_tech_pack_attachment_target(std::string_view source, std::string_view shared_files_base_url) {
    const std::string text = trim(source);
    if (text.empty()) return {};
    const std::string scheme = scheme_of(text);
    if (scheme == "file" || scheme == "http" || scheme == "https") return text;
    std::error_code error;
    // An existing path wins over the shared rule below, so a real local folder named "shared" is
    // used as such.
    if (fs::exists(fs::path(text), error)) return fs::path(text).make_preferred().string();
    std::string relative = text;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    relative.erase(0, relative.find_first_not_of('/'));
    std::string base = trim(shared_files_base_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Slashes are evened out first, so "\shared\docs\a.pdf" is seen as "shared/docs/a.pdf" and
    // becomes the base, one slash and "docs/a.pdf". Without a base, or with another first folder,
    // the text is returned with its own separators.
    if (relative.rfind("shared/", 0) == 0 && !base.empty()) {
        std::string rest = relative.substr(7);
        rest.erase(0, rest.find_first_not_of('/'));
        return base + "/" + rest;
    }
    return text;
}

AttachmentOpenDecision decide_tech_pack_attachment_open(std::string_view source, const AttachmentOpenPlaces& places) {
    // Resolving comes first because a shared path may turn into a web address, which changes the
    // branch taken below.
    const std::string target = resolve_tech_pack_attachment_target(source, places.shared_files_base_url);
    if (target.empty()) return {AttachmentOpenKind::Empty, {}};
    const std::string scheme = scheme_of(target);
    if (scheme == "http" || scheme == "https") return {AttachmentOpenKind::Browser, target};
    if (scheme == "file") {
        AttachmentOpenDecision local = local_decision(file_url_path(target), places.own_folders);
        // A refusal reports the URL as it was given; the other outcomes keep the decoded local
        // path.
        if (local.kind == AttachmentOpenKind::Refused) local.target = target;
        return local;
    }
    // Stops any remaining scheme, for instance "mailto:", before the text could be taken for a
    // path.
    if (!scheme.empty()) return {AttachmentOpenKind::Refused, target};
    return local_decision(target, places.own_folders);
}

std::string tech_pack_attachment_display_name(std::string_view source) {
    return orders::po_attachment_display_name(source);
}

std::vector<TechPackAttachmentRow> tech_pack_attachment_rows(const Record& record) {
    std::vector<TechPackAttachmentRow> rows;
    auto list = record.is_object() ? record.find("attachments_data") : record.end();
    if (!record.is_object() || list == record.end() || !list->is_array()) return rows;
    // Counts every item, including those skipped for not being objects, while row.index counts
    // only the rows made. For a list of a text and then an object, the row has index 0 and
    // list_position 1.
    int position = -1;
    for (const Json& item : *list) {
        ++position;
        if (!item.is_object()) continue;
        TechPackAttachmentRow row;
        row.index = static_cast<int>(rows.size());
        row.list_position = position;
        row.entry = item;
        row.source = tech_pack_attachment_source_value(item);
        row.title = text_of(item, "title");
        if (row.title.empty()) row.title = "Attachment " + std::to_string(row.index + 1);
        std::string file_name = text_of(item, "file_name");
        if (file_name.empty() && !row.source.empty()) file_name = tech_pack_attachment_display_name(row.source);
        row.stored_description = text_of(item, "description");
        row.description = row.stored_description;
        // The title stands in for a missing description unless it merely repeats the file name.
        if (row.description.empty() && (file_name.empty() || row.title != file_name)) row.description = row.title;
        const std::string page = text_of(item, "page_number");
        // The page is added to the shown description only; stored_description keeps the text
        // without it. Title "Spec" with page 3 and no description shows "Spec - Page 3".
        if (!page.empty()) row.description = row.description.empty() ? "Page " + page : row.description + " - Page " + page;
        row.file_name = file_name.empty() ? "-" : file_name;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Blank entries are left out, so positions count within this result and not within the stored
// list. The signature lookup and the removals index the same result and agree with it.
std::vector<std::string> tech_pack_source_files(const Record& record) {
    std::vector<std::string> files;
    auto list = record.is_object() ? record.find("source_files") : record.end();
    if (!record.is_object() || list == record.end() || !list->is_array()) return files;
    for (const Json& item : *list) {
        std::string text = trim(json_text(item));
        if (!text.empty()) files.push_back(std::move(text));
    }
    return files;
}

std::string tech_pack_source_file_signature(const Record& record, std::size_t position) {
    const std::vector<std::string> files = tech_pack_source_files(record);
    if (position >= files.size()) return {};
    // Pairs are matched by file name, so a file listed twice gets the first pair's signature at
    // either position.
    for (const Json& pair : store::paired_source_file_signatures(record))
        if (pair["source_file"] == files[position]) return pair["signature"].get<std::string>();
    return {};
}

std::string tech_pack_source_files_delete_question(const std::vector<std::string>& names) {
    std::string text = "Delete " + std::to_string(names.size()) + " imported file references?\n";
    // Names at most eight files and counts the rest: ten names give eight lines and "... and 2
    // more".
    for (std::size_t i = 0; i < names.size() && i < 8; ++i) text += "\n- " + names[i];
    if (names.size() > 8) text += "\n- ... and " + std::to_string(names.size() - 8) + " more";
    return text;
}

RecordEdits tech_pack_source_file_removals(const Record& record, const std::vector<std::size_t>& positions) {
    const std::vector<std::string> files = tech_pack_source_files(record);
    std::vector<std::size_t> ordered = positions;
    // Puts the removals in list order, whatever order the positions arrived in; positions past the
    // end are skipped below.
    std::sort(ordered.begin(), ordered.end());
    RecordEdits edits;
    std::vector<std::string> done;
    for (std::size_t position : ordered) {
        if (position >= files.size()) continue;
        const std::string& file = files[position];
        // A file listed twice leaves with one request, taking one signature.
        if (std::find(done.begin(), done.end(), file) != done.end()) continue;
        done.push_back(file);
        EntryEdit edit;
        edit.kind = EntryEdit::Kind::Remove;
        edit.path = Json::array({"source_files"});
        edit.match = file;
        // The file's signature leaves with it, whatever it is by now.
        edit.also = Json{{"source_file_signatures", Json{{"source_file", file}}}};
        edits.entries.push_back(std::move(edit));
    }
    return edits;
}

RecordEdits tech_pack_attachment_removals(const std::vector<TechPackAttachmentRow>& rows) {
    RecordEdits edits;
    for (const TechPackAttachmentRow& row : rows) {
        EntryEdit edit;
        edit.kind = EntryEdit::Kind::Remove;
        edit.path = Json::array({"attachments_data"});
        // Matches by the whole entry as it was read, not by its position in the list.
        edit.match = row.entry;
        edits.entries.push_back(std::move(edit));
    }
    return edits;
}

RecordEdits tech_pack_attachment_description_edit(const TechPackAttachmentRow& row, const std::string& description) {
    RecordEdits edits;
    auto cell = [&](const char* key, Json value) {
        CellEdit edit;
        // Uses list_position, since index would point at another item wherever a non-object was
        // skipped.
        edit.path = Json::array({"attachments_data", row.list_position, key});
        auto it = row.entry.find(key);
        edit.base = it == row.entry.end() ? Json() : *it;
        edit.value = std::move(value);
        edits.cells.push_back(std::move(edit));
    };
    // These cells have equal base and value, so they ask for no change; they state what the entry
    // held beside the new description. A missing key is given as null.
    for (const char* key : {"title", "file_name", "source_file", "page_number"}) {
        auto it = row.entry.find(key);
        cell(key, it == row.entry.end() ? Json() : *it);
    }
    cell("description", description);
    return edits;
}

RecordEdits tech_pack_attachment_append(const Record& entry) {
    RecordEdits edits;
    EntryEdit edit;
    edit.kind = EntryEdit::Kind::Append;
    edit.path = Json::array({"attachments_data"});
    edit.value = entry;
    edits.entries.push_back(std::move(edit));
    return edits;
}

}  // namespace moravel::domain::techpack
