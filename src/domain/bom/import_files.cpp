#include "domain/bom/import_files.h"

#include "core/folder_files.h"
#include "core/text.h"
#include "core/style_code.h"
#include "data/costing_form_source.h"
#include "domain/bom/bulk_fabric.h"
#include "domain/bom/generation.h"
#include "domain/bom/record.h"
#include "domain/costing/form_record.h"
#include "domain/costing/form_store.h"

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
                                                            if (name.starts_with("~$")) return false;
                                                            std::string suffix = to_lower_ascii(path.extension().string());
                                                            return std::find(wanted.begin(), wanted.end(), suffix) !=
                                                                   wanted.end();
                                                        }});
    std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return to_lower_text(a.filename().string()) < to_lower_text(b.filename().string());
    });
    return files;
}

std::string cap_bom_import_cell_text(std::string text, const std::string& sheet, int row, int col,
                                     BomImportNotes* notes) {
    if (text.size() <= BOM_IMPORT_CELL_TEXT_CAP) return text;
    // Count characters, not bytes: cut after the cap's last whole character.
    std::size_t at = 0, count = 0;
    while (at < text.size() && count < BOM_IMPORT_CELL_TEXT_CAP) {
        unsigned char lead = static_cast<unsigned char>(text[at]);
        std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        at = std::min(text.size(), at + width);
        ++count;
    }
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

std::vector<Record> upsert_bom_import_items(const data::DataContext& ctx, std::string_view origin,
                                            const std::vector<Record>& items, const Json& options,
                                            const std::function<void(const std::vector<Record>&)>& after_batch,
                                            const Record& actor) {
    std::vector<Record> replies;
    for (std::size_t at = 0; at < items.size(); at += BOM_IMPORT_BATCH_ITEMS) {
        std::size_t end = std::min(items.size(), at + BOM_IMPORT_BATCH_ITEMS);
        std::vector<Record> batch(items.begin() + static_cast<std::ptrdiff_t>(at),
                                  items.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<Record> answered = upsert_bom_items_to_source(ctx, origin, batch, options, actor);
        if (after_batch) after_batch(answered);
        for (auto& reply : answered) replies.push_back(std::move(reply));
    }
    return replies;
}

int sync_costing_form_prices_after_bom_batch(const data::DataContext& ctx, const std::vector<Record>& replies,
                                             BomImportFormCodes* codes) {
    int changed = 0;
    BomImportFormCodes own;
    auto& holders = (codes ? *codes : own).holders;
    for (const auto& reply : replies) {
        // An unchanged item left the forms as they were: a price set there since stays.
        if (record_trimmed(reply, "result") != "stored") continue;
        Json item = reply.value("item", Json::object());
        if (!item.is_object()) continue;
        std::string code = record_trimmed(item, "item_code");
        std::string price = record_trimmed(item, "standard_price");
        std::string currency = to_upper_text(record_trimmed(item, "currency"));
        if (code.empty() || (price.empty() && currency.empty())) continue;
        try {
            if (!holders) {
                holders.emplace();
                for (const auto& form : data::read_costing_forms_from_source(ctx).forms) {
                    std::string style = normalize_style_identifier(form.value("style_code", Json()));
                    Json lines = form.value("material_lines", Json::array());
                    if (style.empty() || !lines.is_array()) continue;
                    for (const auto& line : lines)
                        if (line.is_object())
                            if (std::string held = record_trimmed(line, "item_code"); !held.empty())
                                (*holders)[held].insert(style);
                }
            }
            auto held = holders->find(code);
            if (held == holders->end()) continue;
            // An item without styles covers every style.
            std::vector<std::string> styles;
            std::vector<std::string> covered = bulk_fabric_style_tokens(record_text(item, "style_code"));
            for (const auto& style : held->second)
                if (covered.empty() || std::find(covered.begin(), covered.end(), style) != covered.end())
                    styles.push_back(style);
            if (styles.empty()) continue;
            Json fields = Json::object();
            if (!price.empty()) fields["price"] = price;
            if (!currency.empty()) fields["currency"] = currency;
            int count = data::set_costing_form_line_fields_in_source(ctx, styles, {"material_lines"},
                                                                     Json{{"item_code", code}}, fields,
                                                                     costing::_costing_form_now_text(),
                                                                     costing::costing_form_store_shape())
                            .changed_lines;
            if (count > 0) append_bom_debug_log("save api sync-costing-form-price count=" + std::to_string(count));
            changed += count;
        } catch (const std::exception& error) {
            append_bom_debug_log(std::string("save api sync-costing-form-price warning=") + error.what());
        }
    }
    return changed;
}

std::vector<Record> bom_import_saved_items(std::vector<Record>&& replies) {
    std::vector<Record> saved;
    saved.reserve(replies.size());
    for (auto& reply : replies) {
        if (!reply.is_object()) continue;
        std::string result = record_trimmed(reply, "result");
        auto item = reply.find("item");
        if ((result == "stored" || result == "unchanged") && item != reply.end() && item->is_object() && !item->empty())
            saved.push_back(std::move(*item));
    }
    return saved;
}

std::vector<std::string> bom_import_refusals(const std::vector<Record>& items, const std::vector<Record>& replies) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < replies.size(); ++i)
        if (record_trimmed(replies[i], "result") == "refused") {
            std::string code = i < items.size() ? record_trimmed(items[i], "item_code") : std::string();
            lines.push_back((code.empty() ? std::string("-") : code) + ": " + record_trimmed(replies[i], "detail"));
        }
    return lines;
}

}  // namespace moravel::domain::bom
