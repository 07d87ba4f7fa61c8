/*
 * Works out the season, lead style and picture that inspections show, from the production orders
 * and tech-pack records given. The lead style is found first and its normalised code is the key
 * for the picture, while the season is looked up on its own. QaRowIndex answers from maps filled
 * in its constructor or by reading the orders at each lookup; either way the first order that fits
 * counts. The snapshots are only read, and the rows returned are copies.
 */
#include "data/quality/inspection_rows.h"

#include "core/style_code.h"
#include "core/text.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/quality/records.h"

#include <algorithm>

namespace moravel::data::quality {

namespace {

std::string text_of(const Json& record, const char* key) { return trim(moravel::quality::qa_field_text(record, key)); }

// A style code: the text itself when it is one already (as the production
// orders hold theirs), else made one; thousands of orders are read per build.
std::string style_code(const Json& value) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // all_of holds for an empty range, so the empty text is tested apart. "AB123" returns as
        // it is; "ab-123" goes on to the normaliser.
        if (!text.empty() && std::all_of(text.begin(), text.end(),
                                         [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
            return text;
    }
    return normalize_style_identifier(value);
}

// A source's picture: its image, else its preview image.
std::string picture_of(const Json& record) {
    std::string path = text_of(record, "image_path");
    return path.empty() ? text_of(record, "preview_image_path") : path;
}

// The group comes before the summary, and both before the order lines, read in sequence until one
// gives a code. With no code anywhere the result is empty, which lead_style_image() takes as no
// lead style.
std::string lead_style_of(const Record& inspection) {
    std::string lead = normalize_style_identifier(inspection.value("style_group", Json()));
    if (lead.empty()) lead = normalize_style_identifier(inspection.value("style_summary", Json()));
    if (!lead.empty()) return lead;
    auto lines = inspection.find("production_orders");
    if (lines != inspection.end() && lines->is_array())
        for (const auto& line : *lines)
            if (line.is_object())
                if (std::string style = normalize_style_identifier(line.value("style", Json())); !style.empty())
                    return style;
    return {};
}

}  // namespace

QaRowIndex::QaRowIndex(QaRowSources sources, bool indexed) : sources_(std::move(sources)), indexed_(indexed) {
    // The parameter has been moved from, so the body reads sources_. The map of orders holds bare
    // pointers into its rows, good only while this snapshot keeps them.
    if (!sources_.production || !indexed_) return;
    for (const auto& row : sources_.production->rows) {
        if (!row) continue;
        const std::string id = text_of(*row, "record_id");
        if (!id.empty()) orders_by_id_.emplace(id, row.get());
        const std::string picture = picture_of(*row);
        // emplace keeps the first entry, so an order without a picture must not take its style's
        // place: of two orders of AB12, the second alone with a picture, the second's is held.
        if (picture.empty()) continue;
        auto style = row->find("style");
        const std::string code = style == row->end() ? std::string() : style_code(*style);
        if (!code.empty()) order_picture_by_style_.emplace(code, picture);
    }
}

const Record* QaRowIndex::order_of(const std::string& id) const {
    if (indexed_) {
        auto it = orders_by_id_.find(id);
        return it == orders_by_id_.end() ? nullptr : it->second;
    }
    if (sources_.production)
        for (const auto& row : sources_.production->rows)
            if (row && text_of(*row, "record_id") == id) return row.get();
    return nullptr;
}

std::string QaRowIndex::order_picture_of(const std::string& style) const {
    if (indexed_) {
        auto it = order_picture_by_style_.find(style);
        return it == order_picture_by_style_.end() ? std::string() : it->second;
    }
    if (sources_.production)
        for (const auto& row : sources_.production->rows) {
            if (!row) continue;
            auto code = row->find("style");
            if (code == row->end() || style_code(*code) != style) continue;
            if (std::string picture = picture_of(*row); !picture.empty()) return picture;
        }
    return {};
}

std::pair<std::string, std::string> QaRowIndex::lead_style_image(const Record& inspection) const {
    const std::string lead = lead_style_of(inspection);
    if (lead.empty()) return {"", ""};
    if (std::string picture = order_picture_of(lead); !picture.empty()) return {picture, lead};
    if (sources_.tech_packs)
        if (const Record* record = techpack::TechPackStore::find_style(sources_.tech_packs, lead))
            if (std::string picture = picture_of(*record); !picture.empty()) return {picture, lead};
    // The picture the booking stored, unless it was taken for another style.
    const std::string own = picture_of(inspection);
    // A stored picture that names no style counts as the lead style's. With lead CD34, one taken
    // for AB12 is refused and the row keeps CD34 with an empty picture.
    const std::string own_style = normalize_style_identifier(inspection.value("image_style", Json()));
    if (!own.empty() && (own_style.empty() || own_style == lead)) return {own, lead};
    return {"", lead};
}

std::string QaRowIndex::display_season(const Record& inspection) const {
    const std::string stored = text_of(inspection, "season");
    if (!stored.empty()) return stored;
    std::vector<std::string> seasons;
    auto lines = inspection.find("production_orders");
    if (lines != inspection.end() && lines->is_array())
        for (const auto& line : *lines) {
            if (!line.is_object()) continue;
            const Record* order = order_of(text_of(line, "production_record_id"));
            if (!order) continue;
            // Orders of SS25, FW25 and SS25 give SS25 and FW25 on two lines, in the sequence of
            // the inspection's own lines.
            const std::string season = text_of(*order, "season");
            if (!season.empty() && std::find(seasons.begin(), seasons.end(), season) == seasons.end())
                seasons.push_back(season);
        }
    if (!seasons.empty()) return join(seasons, "\n");
    // A summary of several styles names no one style, and so no season.
    const std::string summary = text_of(inspection, "style_summary");
    if (summary.empty() || summary.find('\n') != std::string::npos || !sources_.tech_packs) return {};
    auto row = techpack::TechPackStore::style_row(sources_.tech_packs, summary);
    return row ? trim(row->season) : std::string();
}

Record QaRowIndex::display_row(const Record& inspection) const {
    Record row = inspection;
    // Both lookups read the inspection, not the copy being filled, so what is written here cannot
    // sway them. Empty results are written too, so that a picture refused for its style does not
    // stay in `image_path`.
    row["season"] = display_season(inspection);
    auto [picture, lead] = lead_style_image(inspection);
    row["image_path"] = picture;
    row["image_style"] = lead;
    row["style"] = lead;
    return row;
}

std::vector<Record> qa_display_rows(const std::vector<Record>& inspections, const QaRowSources& sources) {
    // Up to eight inspections read the orders at each lookup; from nine on, one pass builds the
    // maps first.
    QaRowIndex index(sources, inspections.size() > 8);
    std::vector<Record> rows;
    rows.reserve(inspections.size());
    for (const auto& inspection : inspections) rows.push_back(index.display_row(inspection));
    return rows;
}

}  // namespace moravel::data::quality
