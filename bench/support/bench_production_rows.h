#pragma once
// Set-up pieces the production benches share: the stored overlays of
// production orders, and the lines of a style's production consumption.
// Header-only, over the domain's rules.
#include "core/record.h"
#include "domain/production/record.h"
#include "store/connection.h"

#include <filesystem>
#include <string>
#include <vector>

namespace moravel::bench {

// Stores overlays of production orders as the server keeps them (each names its record id).
inline void insert_production_overlays(store::Connection& conn, const std::vector<Record>& overlays) {
    namespace dprod = domain::production;
    std::vector<store::Params> rows;
    rows.reserve(overlays.size());
    for (const auto& overlay : overlays)
        rows.push_back({record_text(overlay, "record_id"),
                        dprod::production_style_season_text(dprod::production_style_season_key(overlay)),
                        dump_json(overlay), record_text(overlay, "updated_at")});
    conn.executemany("INSERT INTO production_order_overlays (record_id, style_season, record_json, revised_at) "
                     "VALUES (?, ?, ?, ?)",
                     rows);
}

// Line `l` of a style's consumption: the first `colors` lines used per colour
// (colour `color_names[l]`), the next `sizes` per size, the rest for all garments.
inline Json production_consumption_line(const std::string& style, int l, int colors, int sizes,
                                        const std::vector<std::string>& color_names) {
    const char* scope = l < colors ? "By Color" : l < colors + sizes ? "By Size" : "All";
    Json line{{"line_id", style + "-L" + std::to_string(l)},
              {"bom_item_code", style + "-M" + std::to_string(l)},
              {"bom_item_name", "Material " + std::to_string(l)},
              {"usage_scope", scope},
              {"consumption", "1.25"},
              {"uom", "M"},
              {"waste_percent", "3"}};
    if (l < colors) line["color"] = color_names[std::size_t(l) % color_names.size()];
    return line;
}

// The bare floor's read of BOM items by code: one SELECT of the rows whose
// code is among the request's "codes", each row's columns as "c0", "c1"...
inline std::string bare_bom_items_by_codes(const std::filesystem::path& db, const std::string& body) {
    const Json codes = Json::parse(body)["codes"];
    store::Params params;
    std::string marks;
    for (const auto& code : codes) {
        params.push_back(code);
        marks += marks.empty() ? "?" : ", ?";
    }
    Json items = Json::array();
    store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
        for (const auto& row : conn.execute("SELECT * FROM bom_items WHERE UPPER(item_code) IN (" + marks + ")", params)
                                   .fetchall()) {
            Json item = Json::object();
            for (std::size_t i = 0; i < row.size(); ++i) item["c" + std::to_string(i)] = row[i];
            items.push_back(std::move(item));
        }
    });
    return Json{{"items", items}}.dump();
}

}  // namespace moravel::bench
