#pragma once
// The change set of one tab of the tech-pack detail window: only the values
// the user changed. Top-level and overview keys travel as record changes
// (overview keys merge key by key on the store); a changed value inside a list
// entry travels as a cell edit with the value the tab was built from, so two
// users editing different cells of one style both keep their work.
#include "core/record.h"
#include "core/record_edits.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::techpack {

// One registered value: `text` now, `initial` when the tab was built.
struct DetailCellText {
    std::string key;
    std::string text;
    std::string initial;
    bool changed() const;  // trimmed texts differ
};

struct DetailChangeInput {
    std::string tab;                              // the tab whose values are saved
    std::vector<DetailCellText> field_vars;       // overview fields, in registration order
    std::vector<DetailCellText> text_widgets;     // overview text boxes
    std::vector<DetailCellText> bom_widgets;      // bom::s::i::display::column, bom::s::i::color::CW::line
    std::vector<DetailCellText> structured_widgets;
    std::optional<DetailCellText> cover;          // the carousel's cover image
    std::vector<std::string> preview_images;      // the carousel's images
    std::string now;                              // last_updated
};

// A key's segments (split at every "::"), and a segment read as a position.
std::vector<std::string> split_tech_pack_detail_key(const std::string& key);
std::optional<std::size_t> tech_pack_detail_key_position(std::string_view text);

// The path inside `base` of a list-entry key (bom::, construction::,
// stitching::, intent::, attachment::) when its positions name an existing
// map entry; nothing for any other key.
std::optional<Json> tech_pack_detail_cell_path(const std::string& key, const Record& base);

// The value at `path` in `record`; null when absent.
Json tech_pack_detail_value_at(const Record& record, const Json& path);

// The lead style number as stored: "Lead" for "lead" or the style's own code,
// else the normalised code, else the text as typed.
std::string tech_pack_lead_style_value(const std::string& text, const std::string& own_style_code);

// The edits of `input.tab` against `base`, the record the tab was built from.
// Every change set but the Attachments tab's carries `last_updated`. Keys
// whose positions name no entry of `base` are skipped.
RecordEdits build_tech_pack_detail_edits(const Record& base, const DetailChangeInput& input);

// Whether a `structured_widgets` key is saved by `tab`.
bool tech_pack_detail_key_belongs_to_tab(const std::string& tab, const std::string& structured_key);

}  // namespace moravel::domain::techpack
