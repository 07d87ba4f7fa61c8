/*
 * Holds what the BOM workbook imports need around reading and storing: it picks the workbooks of a
 * folder, caps long cell texts, words issue lines, and sorts the upsert's replies into saved items
 * and refusals. Both reply functions work on the same list, and bom_import_saved_items moves the
 * items out of it. The notes that capping adds to belong to the caller.
 */
#include "domain/bom/import_files.h"

#include "core/folder_files.h"
#include "core/text.h"
#include "core/style_code.h"
#include "domain/bom/bulk_fabric.h"
#include "domain/bom/generation.h"
#include "domain/bom/record.h"
#include "domain/costing/form_record.h"
#include "domain/costing/form_cache.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <typeinfo>

namespace fs = std::filesystem;

namespace moravel::domain::bom {

std::string bom_import_suffix(const fs::path& path) { return path.extension().string(); }

std::vector<fs::path> bom_import_folder_files(const fs::path& folder,
                                              std::initializer_list<std::string_view> extensions) {
    std::vector<std::string> wanted(extensions.begin(), extensions.end());
    auto files = collect_folder_files(folder, FolderWalk{false, [&](const fs::path& path) {
                                                            std::string name = path.filename().string();
                                                            // Office programs leave such owner files beside a
                                                            // workbook that is open; they carry its extension
                                                            // but are no workbooks.
                                                            if (name.starts_with("~$")) return false;
                                                            std::string suffix = to_lower_ascii(path.extension().string());
                                                            return std::find(wanted.begin(), wanted.end(), suffix) !=
                                                                   wanted.end();
                                                        }});
    // Names that differ only in case compare as equal, and the stable sort leaves those in the
    // order of the folder walk.
    std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return to_lower_text(a.filename().string()) < to_lower_text(b.filename().string());
    });
    return files;
}

std::string cap_bom_import_cell_text(std::string text, const std::string& sheet, int row, int col,
                                     BomImportNotes* notes) {
    // A text never has more characters than bytes, so one this short in bytes needs no counting.
    if (text.size() <= BOM_IMPORT_CELL_TEXT_CAP) return text;
    // Count characters, not bytes: cut after the cap's last whole character.
    std::size_t at = 0, count = 0;
    while (at < text.size() && count < BOM_IMPORT_CELL_TEXT_CAP) {
        unsigned char lead = static_cast<unsigned char>(text[at]);
        // The lead byte of a UTF-8 character tells its length: 0x41 is one byte, 0xC3 starts two,
        // 0xE2 three and 0xF0 four.
        std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        at = std::min(text.size(), at + width);
        ++count;
    }
    // Long in bytes but not in characters: 20,000 two-byte letters take 40,000 bytes and stay
    // whole, without a note.
    if (at >= text.size()) return text;
    text.resize(at);
    std::string line = "sheet " + sheet + " cell " + docs::cell_ref_text(row, col) + ": text cut to 32,767 characters";
    if (notes && notes->seen.insert(line).second) notes->lines.push_back(line);
    return text;
}

std::string bom_import_issue_line(const fs::path& path, std::string_view error) {
    return path.filename().string() + ": " + std::string(error);
}

std::string bom_import_trace(const std::exception& error) {
    // No stack frames in C++ exceptions: the kind of the failure stands for them.
    return std::string(typeid(error).name()) + " | " + collapse_whitespace(error.what());
}

std::vector<Record> bom_import_saved_items(std::vector<Record>&& replies) {
    std::vector<Record> saved;
    saved.reserve(replies.size());
    for (auto& reply : replies) {
        if (!reply.is_object()) continue;
        std::string result = record_trimmed(reply, "result");
        auto item = reply.find("item");
        // An unchanged item counts as saved too, since it stands in the store as the sheet gives
        // it.
        if ((result == "stored" || result == "unchanged") && item != reply.end() && item->is_object() && !item->empty())
            saved.push_back(std::move(*item));
    }
    return saved;
}

std::vector<std::string> bom_import_refusals(const std::vector<Record>& items, const std::vector<Record>& replies) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < replies.size(); ++i)
        if (record_trimmed(replies[i], "result") == "refused") {
            // Replies are matched to items by position, so both lists must be in the same order. A
            // reply without an item, or an item without a code, is shown as "-".
            std::string code = i < items.size() ? record_trimmed(items[i], "item_code") : std::string();
            lines.push_back((code.empty() ? std::string("-") : code) + ": " + record_trimmed(replies[i], "detail"));
        }
    return lines;
}

}  // namespace moravel::domain::bom
