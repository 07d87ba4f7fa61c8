/*
 * Fills a sample request form, an xlsx template, with one sample's record, and can also build that
 * template itself. Lookups for the stage, logo, brand and gender supply values the record lacks;
 * their caller passes them in as SampleCoverValues. build_sample_cover_page_file reads the
 * template, lets fill_sample_cover_workbook write texts, ticks, borders and pictures, and saves
 * the result elsewhere. The fill relies on the template's fixed cell addresses, moved down when
 * the sample has more items than the form has rows. build_sample_cover_snapshot makes such a
 * record from the editor's current values.
 */
#include "domain/samples/cover_page.h"

#include "core/errors.h"
#include "core/style_code.h"
#include "core/text.h"
#include "docs/image/scaled_picture.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/samples/records.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace moravel::domain::samples {

namespace fs = std::filesystem;
using docs::CellStyle;
using docs::Sheet;

namespace {

constexpr int COVER_LAST_COL = 10;  // J, folded into G to I by the fill


// The top-left cell of the merged range holding the cell, or the cell.
docs::CellRef cover_anchor(const Sheet& sheet, int row, int col) {
    if (const docs::CellRange* range = sheet.merge_at(row, col)) return {range->first_row, range->first_col};
    return {row, col};
}

// Writes go to the top-left cell of a merged range, since a spreadsheet shows that cell alone. The
// template's formula and rich text are cleared, or they would remain beside the new value.
void cover_write(Sheet& sheet, int row, int col, const std::string& text) {
    const docs::CellRef at = cover_anchor(sheet, row, col);
    docs::Cell& cell = sheet.cell(at.row, at.col);
    cell.formula.clear();
    cell.rich.clear();
    // Record text is always a string cell, never a formula; empty text an empty cell.
    if (text.empty()) cell.value = std::monostate{};
    else cell.value = text;
}

// A null horizontal or vertical keeps the template's setting, while wrapping is set on every call.
// The cell is used as given, so for a merged range the caller passes its anchor.
void cover_align(Sheet& sheet, int row, int col, const char* horizontal, const char* vertical, bool wrap) {
    CellStyle& style = sheet.cell(row, col).mutable_style();
    if (horizontal) style.alignment.horizontal = horizontal;
    if (vertical) style.alignment.vertical = vertical;
    style.alignment.wrap_text = wrap;
}

void cover_solid(Sheet& sheet, int row, int col, const char* color) {
    CellStyle& style = sheet.cell(row, col).mutable_style();
    style.fill = docs::Fill{"solid", color, ""};
}

void cover_no_fill(Sheet& sheet, int row, int col) { sheet.cell(row, col).mutable_style().fill = docs::Fill{}; }

// Does nothing when exactly this range is merged already, so a template that brings the merge does
// not get it listed twice. The top-left cell keeps its value.
void cover_merge(Sheet& sheet, int first_row, int first_col, int last_row, int last_col) {
    if (const docs::CellRange* range = sheet.merge_at(first_row, first_col);
        range && range->first_row == first_row && range->first_col == first_col && range->last_row == last_row &&
        range->last_col == last_col)
        return;
    // Cells under the new range lose their values, as a spreadsheet's merge does.
    for (int r = first_row; r <= last_row; ++r)
        for (int c = first_col; c <= last_col; ++c)
            if ((r != first_row || c != first_col) && sheet.find(r, c)) {
                // Reached only for cells that exist, so merging adds no empty cells to the sheet.
                docs::Cell& cell = sheet.cell(r, c);
                cell.value = std::monostate{};
                cell.formula.clear();
                cell.rich.clear();
            }
    sheet.merges.push_back(docs::CellRange{first_row, first_col, last_row, last_col});
}

// `range_text` must be a valid range, as the parse result is used unchecked. A null `fill` keeps
// the cells' own fill, and `border` false keeps their borders. With `border` set, each cell gets
// all four sides, so the inner lines are drawn too.
void cover_range_style(Sheet& sheet, const char* range_text, const char* fill, bool border) {
    const docs::CellRange range = *docs::parse_range(range_text);
    const docs::BorderSide thin{"thin", "000000"};
    for (int r = range.first_row; r <= range.last_row; ++r)
        for (int c = range.first_col; c <= range.last_col; ++c) {
            CellStyle& style = sheet.cell(r, c).mutable_style();
            if (fill) style.fill = docs::Fill{"solid", fill, ""};
            if (border) style.border.left = style.border.right = style.border.top = style.border.bottom = thin;
        }
}

// Only ever raises a row: a row of 48 points asked for 44 stays at 48. A row without a height
// counts as 15 points.
void cover_min_height(Sheet& sheet, int row, double points) {
    std::optional<double>& height = sheet.row_info[row].height;
    height = std::max(height.value_or(15.0), points);
}

// A missing key is passed on as an empty object, so the formatter decides what an absent entry
// looks like.
std::string checklist_text(const Record& checklist, const char* key) {
    return format_sample_material_checklist_value(checklist.value(key, Json::object()));
}
// Expects a checklist that has been through normalize_sample_material_checklist, as the fill
// passes it; a missing entry counts as not ticked.
bool checklist_checked(const Record& checklist, const char* key) {
    const Json entry = checklist.value(key, Json::object());
    return entry.is_object() && entry.value("checked", false);
}
std::string checklist_comment(const Record& checklist, const char* key) {
    const Json entry = checklist.value(key, Json::object());
    return entry.is_object() ? trim(json_text(entry.value("comment", Json("")))) : std::string();
}

// Each run of letters gets one capital, and any other character ends the run: "polo-SHIRT 2x"
// becomes "Polo-Shirt 2X".
std::string title_case_letters(std::string_view text) {
    std::string out;
    bool in_run = false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            out.push_back(static_cast<char>(in_run ? std::tolower(u) : std::toupper(u)));
            in_run = true;
        } else {
            out.push_back(c);
            in_run = false;
        }
    }
    return out;
}

// Reads one of three date forms. `format` is compared as a name and not interpreted, and anything
// but the two forms with a time means the date alone. `out` is written only on success.
bool read_cover_date(const std::string& text, const char* format, std::tm& out) {
    std::tm parsed{};
    int consumed = 0;
    // A form counts only when it reads the whole text.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    if (std::string_view(format) == "%Y-%m-%d %H:%M:%S") {
        // %n notes how far the reading came without adding to sscanf's count, and %c would add one
        // if a character followed. Exactly 6 together with a full length therefore means that
        // nothing is left over.
        if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n%c", &y, &mo, &d, &h, &mi, &s, &consumed, &tail) != 6 ||
            consumed != static_cast<int>(text.size()))
            return false;
    } else if (std::string_view(format) == "%Y-%m-%d %H:%M") {
        if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%n%c", &y, &mo, &d, &h, &mi, &consumed, &tail) != 5 ||
            consumed != static_cast<int>(text.size()))
            return false;
    } else {
        if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n%c", &y, &mo, &d, &consumed, &tail) != 3 ||
            consumed != static_cast<int>(text.size()))
            return false;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60) return false;
    // The tm holds the full year and a month from 1 to 12, unlike the C convention of years since
    // 1900 and months from 0. It must not be handed to mktime or strftime;
    // format_sample_cover_request_date reads it in this form.
    parsed.tm_year = y;
    parsed.tm_mon = mo;
    parsed.tm_mday = d;
    parsed.tm_hour = h;
    parsed.tm_min = mi;
    parsed.tm_sec = s;
    out = parsed;
    return true;
}

// The picture scaled into a box and anchored in a cell, centred by offsets.
bool place_cover_picture(Sheet& sheet, const fs::path& file, int row, int col, int box_w, int box_h, int full_w,
                         int full_h) {
    // The picture is scaled to fit box_w by box_h, while full_w and full_h are the area it is
    // centred in. The caller leaves a margin by making the box smaller.
    std::optional<docs::ScaledPicture> picture = docs::scaled_report_picture(file, box_w, box_h);
    if (!picture) return false;
    docs::Image image;
    image.data = std::move(picture->png);
    image.extension = "png";
    image.anchor = {row, col};
    image.width = picture->width;
    image.height = picture->height;
    // An area 106 wide with a picture 80 wide gives an offset of 13. The offset stops at 0, so a
    // picture larger than the area starts at its edge.
    image.x_offset = std::max(0, (full_w - picture->width) / 2);
    image.y_offset = std::max(0, (full_h - picture->height) / 2);
    sheet.images.push_back(std::move(image));
    return true;
}

// Sets text, font and alignment together and always centres; a label that should sit elsewhere has
// to be changed after this call.
void set_label(Sheet& sheet, const char* ref, const char* text, bool bold = true, double size = 10) {
    docs::Cell& cell = sheet.cell(ref);
    cell.value = std::string(text);
    CellStyle& style = cell.mutable_style();
    style.font.name = "Arial";
    style.font.bold = bold;
    style.font.size = size;
    style.alignment.horizontal = "center";
    style.alignment.vertical = "center";
    style.alignment.wrap_text = true;
}

}  // namespace

// Turns a column width in characters into pixels at 7 per character plus 5 of padding. The default
// 8.43 gives 64 and a width of 22 gives 159. A width of 0 is read as not set, and the result is at
// least 12.
int sample_cover_page_column_width_pixels(std::optional<double> width) {
    const double w = (!width || *width == 0) ? 8.43 : *width;
    return std::max(12, static_cast<int>(std::nearbyint(w * 7 + 5)));
}

// Points become pixels at 96 per inch, with 72 points to the inch: 15 gives 20 and 48 gives 64. As
// with columns, 0 means not set and 12 is the least.
int sample_cover_page_row_height_pixels(std::optional<double> height) {
    const double h = (!height || *height == 0) ? 15.0 : *height;
    return std::max(12, static_cast<int>(std::nearbyint(h * 96 / 72)));
}

// The addresses used here are the ones fill_sample_cover_workbook writes to, so a label moved in
// one has to move in the other.
docs::Workbook build_sample_cover_template_workbook() {
    docs::Workbook wb;
    Sheet& sheet = wb.add_sheet("Sample Request");
    // Widths of columns A to J in order. The fill later shares J's 6.0 among G, H and I.
    const std::array<double, COVER_LAST_COL> widths = {2.0, 22.0, 15.0, 14.0, 10.0, 15.0, 15.0, 13.0, 12.0, 6.0};
    for (int col = 1; col <= COVER_LAST_COL; ++col) sheet.columns[col].width = widths[std::size_t(col - 1)];
    // Every form row gets the common height first; the list below then replaces it for the rows
    // that differ.
    for (int row = 1; row <= SAMPLE_COVER_LAST_FORM_ROW; ++row) sheet.row_info[row].height = 18.0;
    for (auto [row, height] : std::initializer_list<std::pair<int, double>>{
             {1, 48.0}, {2, 30.0}, {3, 24.0}, {4, 36.0}, {5, 8.0}, {6, 24.0}, {7, 30.0}, {8, 20.0}, {20, 22.0},
             {32, 8.0}, {34, 8.0}, {36, 30.0}, {38, 30.0}, {39, 18.0}, {40, 48.0}, {41, 18.0}, {42, 48.0}})
        sheet.row_info[row].height = height;
    // Item rows and B20:E20 stay unmerged; the fill merges what it needs.
    for (const char* range : {"C1:H2", "I1:J2", "D3:E3", "D4:E4", "D6:E6", "D7:E7", "B33:C33", "D35:E35", "D36:E36",
                              "D37:E37", "D38:E38", "B40:I40", "B42:I42"})
        sheet.merges.push_back(*docs::parse_range(range));
    // Each material name spans B and C, which leaves D and E for the text that the fill merges and
    // writes.
    for (int row = 21; row <= 31; ++row) sheet.merges.push_back(docs::CellRange{row, 2, row, 3});

    set_label(sheet, "C1", "SAMPLE REQUEST", true, 20);
    const std::array<std::pair<const char*, const char*>, 7> head = {{{"B3", "REQUEST DATE"}, {"C3", "DEADLINE"},
                                                                      {"D3", "BRAND"}, {"F3", "STYLE"},
                                                                      {"G3", "DESCRIPTION"}, {"H3", "SEASON"},
                                                                      {"I3", "GENDER"}}};
    for (const auto& [ref, text] : head) set_label(sheet, ref, text);
    const std::array<std::pair<const char*, const char*>, 8> people = {{{"B6", "SAMPLE STAGE"}, {"C6", "MATERIAL"},
                                                                        {"D6", "COMPOSITION"}, {"F6", "MR"},
                                                                        {"G6", "PATTERN"}, {"H6", "SEWER"},
                                                                        {"I6", "IE"}, {"F8", "TOTAL"}}};
    for (const auto& [ref, text] : people) set_label(sheet, ref, text);
    for (const auto& [ref, text] : std::array<std::pair<const char*, const char*>, 4>{
             {{"B8", "STYLE"}, {"C8", "COLOR"}, {"D8", "SIZE"}, {"E8", "QTY"}}})
        set_label(sheet, ref, text);
    // The names stand in rows 21 to 31. The fill writes the checklist text number i into row 21 +
    // i, so this order has to agree with SAMPLE_MATERIAL_CHECKLIST_ROWS.
    const std::array<const char*, 11> materials = {"Fabric (shell)", "Fabric (Lining/mesh)", "Fabric (contrast/Lens)",
                                                   "Button/snaps",   "Label",                "Logo",
                                                   "Thread",         "Tape",                 "Drawstring",
                                                   "Elastic band",   "Other items"};
    for (int i = 0; i < 11; ++i) {
        docs::Cell& cell = sheet.cell(21 + i, 2);
        cell.value = std::string(materials[std::size_t(i)]);
        CellStyle& style = cell.mutable_style();
        style.font.name = "Arial";
        style.font.size = 11;
        style.alignment.vertical = "center";
    }
    set_label(sheet, "B33", "SAMPLE REFERENCE");
    set_label(sheet, "E33", "NOTE");
    for (const auto& [ref, text] : std::array<std::pair<const char*, const char*>, 4>{
             {{"B35", "PRINT"}, {"C35", "EMB"}, {"D35", "BLING STONE"}, {"F35", "WASH"}}})
        set_label(sheet, ref, text);
    set_label(sheet, "B37", "CUTTING WAY");
    set_label(sheet, "C37", "1 WAY");
    set_label(sheet, "D37", "2 WAYS");
    set_label(sheet, "F37", "4 WAYS");
    set_label(sheet, "B38", "NOTE");
    for (const auto& [ref, text] : std::array<std::pair<const char*, const char*>, 2>{
             {{"B39", "REMARK"}, {"B41", "SUGGESTION"}}}) {
        set_label(sheet, ref, text);
        // Comes after set_label, which has just centred the cell.
        sheet.cell(ref).mutable_style().alignment.horizontal = "left";
    }
    // The value cells: Arial 11, centred.
    for (int row : {4, 7})
        for (int col = 2; col <= 9; ++col) {
            CellStyle& style = sheet.cell(row, col).mutable_style();
            style.font.name = "Arial";
            style.font.size = 11;
            style.alignment.horizontal = "center";
            style.alignment.vertical = "center";
            style.alignment.wrap_text = true;
        }
    // Styles B to F of the item rows. When the fill adds rows, it copies the style of the last of
    // them.
    for (int row = SAMPLE_COVER_ITEM_FIRST_ROW; row < SAMPLE_COVER_ITEM_FIRST_ROW + SAMPLE_COVER_ITEM_ROWS; ++row)
        for (int col = 2; col <= 6; ++col) {
            CellStyle& style = sheet.cell(row, col).mutable_style();
            style.font.name = "Arial";
            style.font.size = 11;
            style.alignment.horizontal = "center";
            style.alignment.vertical = "center";
        }
    // F9 shows the total quantity. The loop above has given it size 11, so the larger bold font
    // must be set afterwards.
    sheet.cell(9, 6).mutable_style().font.bold = true;
    sheet.cell(9, 6).mutable_style().font.size = 14;
    // The cells that take free text get their font here; the fill sets the wrapping and vertical
    // alignment of most of them when it writes.
    for (const char* ref : {"B36", "C36", "D36", "F36", "C38", "D38", "F38", "F33", "B40", "B42"}) {
        CellStyle& style = sheet.cell(ref).mutable_style();
        style.font.name = "Arial";
        style.font.size = 11;
    }
    sheet.page_setup.orientation = "portrait";
    // Paper size 9 is A4 in the xlsx page setup.
    sheet.page_setup.paper_size = 9;
    sheet.page_setup.fit_to_page = true;
    sheet.print_area = docs::CellRange{1, 1, SAMPLE_COVER_LAST_FORM_ROW, COVER_LAST_COL};
    sheet.show_gridlines = false;
    return wb;
}

fs::path write_sample_cover_template(const fs::path& target) {
    // A bare file name has an empty parent path, and there is no folder to create for it.
    if (!target.parent_path().empty()) fs::create_directories(target.parent_path());
    docs::write_xlsx(build_sample_cover_template_workbook(), target);
    return target;
}

Record default_sample_cover_page_assets() {
    return Record{{"template_url", ""}, {"logo_by_buyer", Record::object()}};
}

// Lays stored settings over the defaults, so both default keys are present whatever was stored.
// Other stored keys are carried along, and logos are laid over buyer by buyer.
Record overlay_sample_cover_page_assets(const Json& stored) {
    Record assets = default_sample_cover_page_assets();
    if (!stored.is_object()) return assets;
    Record logos = assets["logo_by_buyer"];
    for (const auto& [key, value] : stored.items()) {
        if (key == "logo_by_buyer") continue;
        assets[key] = value;
    }
    // A "logo_by_buyer" that is no object is passed over and the default map stays, so later code
    // can index it by buyer.
    if (auto it = stored.find("logo_by_buyer"); it != stored.end() && it->is_object())
        for (const auto& [buyer, value] : it->items()) logos[buyer] = value;
    assets["logo_by_buyer"] = logos;
    return assets;
}

// Looks for the trimmed buyer name exactly as written, then for the default buyer. A blank entry
// counts as none, so a buyer with an empty address gets the default logo. "" means that no logo is
// set.
std::string sample_cover_logo_reference(const Record& assets, std::string_view buyer) {
    const Json logos = assets.value("logo_by_buyer", Json::object());
    if (!logos.is_object()) return {};
    const std::string key = trim(buyer);
    if (!key.empty())
        if (auto it = logos.find(key); it != logos.end()) {
            std::string text = trim(json_text(*it));
            if (!text.empty()) return text;
        }
    if (auto it = logos.find(SAMPLE_COVER_DEFAULT_BUYER); it != logos.end()) return trim(json_text(*it));
    return {};
}

// The first address claimed for a buyer stays: if one is there already, the settings come back
// with `changed` false and nothing needs storing. A blank entry may still be claimed, and an empty
// buyer name claims the default.
SampleCoverLogoClaim claim_sample_cover_logo(const Json& stored, std::string_view buyer, const std::string& logo_url) {
    const std::string url = trim(logo_url);
    const std::string lower = to_lower_ascii(url);
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0)
        throw AppError("The logo address must be an http or https address.");
    std::string key = trim(buyer);
    if (key.empty()) key = SAMPLE_COVER_DEFAULT_BUYER;
    SampleCoverLogoClaim claim;
    claim.assets = overlay_sample_cover_page_assets(stored);
    if (!trim(json_text(claim.assets["logo_by_buyer"].value(key, Json("")))).empty()) return claim;
    claim.assets["logo_by_buyer"][key] = url;
    claim.changed = true;
    return claim;
}

// Finds brand and gender by the first three characters of the style code, compared in upper case;
// the first matching row wins. A code shorter than three is compared whole. Without a match both
// texts are empty.
std::pair<std::string, std::string> sample_cover_collection_info(const Json& registry_rows, std::string_view style_code) {
    const std::string code = normalize_style_text(style_code);
    if (code.empty() || !registry_rows.is_array()) return {};
    std::string prefix = code.substr(0, std::min<std::size_t>(3, code.size()));
    for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& row : registry_rows) {
        if (!row.is_object()) continue;
        std::string row_prefix = trim(json_text(row.value("prefix", Json(""))));
        for (char& c : row_prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The prefixes must be equal in full. `prefix` is not empty at this point, so rows with a
        // blank prefix are passed over too.
        if (row_prefix != prefix) continue;
        const std::string brand = title_case_letters(trim(json_text(row.value("collection", Json("")))));
        const std::string gender = to_lower_ascii(trim(json_text(row.value("gender", Json("")))));
        // Genders other than the three known ones are title-cased: "KIDS" is lower-cased above and
        // becomes "Kids".
        std::string label = gender == "lady" ? "Lady" : gender == "men" ? "Men" : gender == "unisex" ? "Unisex"
                                                                                                  : title_case_letters(gender);
        return {brand, label};
    }
    return {};
}

// Takes the first text that is not blank: the row's stage, its overview's stage, its overview's
// type, then the sample's own type. Without a tech pack row the stage is empty and the sample's
// type is not consulted.
std::string sample_cover_stage(const Record* tech_pack_row, const Record& sample) {
    if (!tech_pack_row || !tech_pack_row->is_object()) return {};
    std::string stage = record_trimmed(*tech_pack_row, "sample_stage");
    if (!stage.empty()) return stage;
    const Json overview = tech_pack_row->value("overview_data", Json::object());
    if (overview.is_object()) {
        stage = record_trimmed(overview, "sample_stage");
        if (!stage.empty()) return stage;
        stage = record_trimmed(overview, "sample_type");
        if (!stage.empty()) return stage;
    }
    return record_trimmed(sample, "sample_type");
}

// Cuts a stored timestamp down to date and time: "2026-08-05T14:07:00+07:00" becomes "2026-08-05
// 14:07:00". The offset is dropped and the time is not converted.
std::string clean_sample_cover_date_text(std::string_view text) {
    std::string cleaned = trim(text);
    std::replace(cleaned.begin(), cleaned.end(), 'T', ' ');
    if (auto plus = cleaned.find('+'); plus != std::string::npos) cleaned.resize(plus);
    return trim(cleaned);
}

// "2026-08-05T14:07" becomes "8/5/2026", a line feed and "2:07:00 PM"; seconds that were not given
// show as 00. A date alone has no second line, and text in none of the three forms comes back
// cleaned but otherwise unchanged.
std::string format_sample_cover_request_date(std::string_view created_at) {
    const std::string text = clean_sample_cover_date_text(created_at);
    std::tm at{};
    for (const char* format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d"}) {
        if (!read_cover_date(text, format, at)) continue;
        std::string out = std::to_string(at.tm_mon) + "/" + std::to_string(at.tm_mday) + "/" + std::to_string(at.tm_year);
        if (std::string_view(format) == "%Y-%m-%d") return out;
        // Hours 0 and 12 both show as 12, told apart by AM and PM.
        const int hour12 = at.tm_hour % 12 == 0 ? 12 : at.tm_hour % 12;
        char time[32];
        std::snprintf(time, sizeof time, "%d:%02d:%02d %s", hour12, at.tm_min, at.tm_sec, at.tm_hour < 12 ? "AM" : "PM");
        return out + "\n" + time;
    }
    return text;
}

std::pair<std::vector<SampleCoverItem>, std::string> build_sample_cover_page_items(const Record& sample,
                                                                                   std::string_view style_code) {
    const std::string main = normalize_style_text(style_code);
    std::vector<SampleCoverItem> items;
    std::vector<std::string> quantities;
    for (const SampleItemRow& row : build_sample_item_rows_from_record(sample, main)) {
        // A row that names no style of its own belongs to the request's main style.
        std::string style = normalize_style_identifier(Json(row.style));
        if (style.empty()) style = main;
        items.push_back({style, trim(row.color), trim(row.size), trim(row.quantity)});
        quantities.push_back(trim(row.quantity));
    }
    // The list is never empty: a sample without item rows still shows its style on the first line.
    // `quantities` stays as it was, so this line does not enter the total.
    if (items.empty()) items.push_back({main, "", "", ""});
    return {items, calculate_sample_quantity_total(quantities)};
}

SampleCoverFillResult fill_sample_cover_workbook(docs::Workbook& workbook, const Record& sample,
                                                 std::string_view style_code, const SampleCoverValues& values) {
    if (workbook.sheets.empty()) throw docs::WorkbookError("The cover page template holds no sheet.");
    Sheet& sheet = workbook.sheets.front();
    SampleCoverFillResult result;
    const std::string code = normalize_style_text(style_code);

    // Column J is folded into G to I and hidden.
    const double j_width = sheet.columns.count(10) ? sheet.columns[10].width.value_or(0.0) : 0.0;
    for (int col = 7; col <= 9; ++col)
        sheet.columns[col].width = sheet.column_width(col) + j_width / 3.0;
    const int form_rows = std::max(sheet.last_row(), SAMPLE_COVER_LAST_FORM_ROW);
    for (int row = 1; row <= form_rows; ++row) {
        const docs::Cell* j = sheet.find(row, 10);
        const docs::BorderSide right = j && j->has_style() ? j->style().border.right : docs::BorderSide{};
        if (!right.style.empty() || sheet.find(row, 9)) sheet.cell(row, 9).mutable_style().border.right = right;
    }
    sheet.columns[10].hidden = true;
    sheet.print_area = docs::CellRange{1, 1, form_rows, 9};

    // More items than the block holds: rows go in before the material block,
    // and every later address moves with them.
    const auto [items, total] = build_sample_cover_page_items(sample, code);
    // The number of items beyond the rows the form offers, or 0. `block_end` below is the last
    // item row with these included.
    const int extra = std::max(0, static_cast<int>(items.size()) - SAMPLE_COVER_ITEM_ROWS);
    const int block_end = SAMPLE_COVER_ITEM_FIRST_ROW + SAMPLE_COVER_ITEM_ROWS - 1 + extra;
    if (extra > 0) {
        // The new rows go directly after the original block, so existing item rows keep their
        // place.
        sheet.insert_rows(SAMPLE_COVER_ITEM_FIRST_ROW + SAMPLE_COVER_ITEM_ROWS, extra);
        // The last item row of the original form, from which the inserted rows take their height
        // and the styles of B to F.
        const int model = block_end - extra;
        for (int r = model + 1; r <= block_end; ++r) {
            sheet.row_info[r].height = sheet.row_height(model);
            for (int col = 2; col <= 6; ++col)
                if (const docs::Cell* source = sheet.find(model, col); source && source->has_style()) {
                    // Copied before sheet.cell() is called, so the style no longer depends on the
                    // source pointer when a new cell may be added.
                    const CellStyle style = source->style();
                    sheet.cell(r, col).set_style(style);
                }
        }
    }
    // Turns a row of the template into its row on this sheet. With 3 extra items, row 36 becomes
    // 39 and row 7 stays 7. Every address below the item block has to go through it.
    auto at = [extra](int row) { return row >= SAMPLE_COVER_ITEM_FIRST_ROW + SAMPLE_COVER_ITEM_ROWS ? row + extra : row; };

    const Record checklist = normalize_sample_material_checklist(sample.value("material_checklist", Json("")));
    cover_write(sheet, 4, 2, format_sample_cover_request_date(record_text(sample, "created_at")));
    {
        // cover_write finds the anchor itself, but cover_align styles exactly the cell it is
        // given, so the anchor is looked up first. Wrapping lets the date and the time stand on
        // two lines.
        const docs::CellRef b4 = cover_anchor(sheet, 4, 2);
        cover_align(sheet, b4.row, b4.col, "center", "center", true);
    }
    // The deadline is only cleaned and keeps its stored form; it is not rewritten like the request
    // date.
    cover_write(sheet, 4, 3, clean_sample_cover_date_text(record_text(sample, "deadline")));
    cover_write(sheet, 4, 4, values.brand);
    cover_write(sheet, 4, 6, code);
    cover_write(sheet, 4, 7, record_trimmed(sample, "description"));
    // The sample's own season goes before the one the caller supplies.
    std::string season = record_trimmed(sample, "season");
    if (season.empty()) season = trim(values.season);
    cover_write(sheet, 4, 8, season);
    cover_write(sheet, 4, 9, values.gender);
    cover_write(sheet, 7, 2, values.stage);
    cover_write(sheet, 7, 3, record_trimmed(sample, "bom_item_name"));
    cover_write(sheet, 7, 4, record_trimmed(sample, "bom_composition"));
    cover_write(sheet, 7, 6, record_trimmed(sample, "mr_pic"));
    cover_write(sheet, 7, 7, record_trimmed(sample, "pattern_pic"));
    cover_write(sheet, 7, 8, record_trimmed(sample, "sewer_pic"));
    cover_write(sheet, 7, 9, record_trimmed(sample, "ie_pic"));

    // Only the item block is cleared: the material block below stays.
    for (int row = SAMPLE_COVER_ITEM_FIRST_ROW; row <= block_end; ++row)
        for (int col = 2; col <= 5; ++col)
            if (sheet.find(row, col)) {
                // Clears B to E so that example items left in a template do not show below a
                // shorter list. Styles stay, and F is left out because the total is written there.
                docs::Cell& cell = sheet.cell(row, col);
                cell.value = std::monostate{};
                cell.formula.clear();
                cell.rich.clear();
            }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const int row = SAMPLE_COVER_ITEM_FIRST_ROW + static_cast<int>(i);
        cover_write(sheet, row, 2, items[i].style);
        cover_write(sheet, row, 3, items[i].color);
        cover_write(sheet, row, 4, items[i].size);
        cover_write(sheet, row, 5, items[i].quantity);
    }
    // The total stands beside the first item, whatever the number of items.
    cover_write(sheet, SAMPLE_COVER_ITEM_FIRST_ROW, 6, total);

    const int material_head = at(20);
    // Merged before the heading is written, since merging empties the cells under the range apart
    // from the first.
    cover_merge(sheet, material_head, 2, material_head, 5);
    cover_write(sheet, material_head, 2, "MATERIAL (NPL)");
    {
        CellStyle& style = sheet.cell(material_head, 2).mutable_style();
        style.alignment.horizontal = "left";
        style.alignment.vertical = "center";
        style.font.name = "Arial";
        style.font.size = 14;
        style.font.bold = true;
    }
    // Rows follow the checklist's order and must match the names printed in column B, as no name
    // is compared here.
    for (std::size_t i = 0; i < SAMPLE_MATERIAL_CHECKLIST_ROWS.size(); ++i) {
        const int row = at(21 + static_cast<int>(i));
        cover_merge(sheet, row, 4, row, 5);
        cover_write(sheet, row, 4, checklist_text(checklist, SAMPLE_MATERIAL_CHECKLIST_ROWS[i].key));
        CellStyle& style = sheet.cell(row, 4).mutable_style();
        style.alignment.horizontal = "left";
        style.alignment.vertical = "center";
        style.alignment.wrap_text = true;
        style.font.name = "Arial";
        style.font.size = 14;
        style.font.bold = false;
    }
    // Columns B, C, D and F; E is skipped because the form joins it to D.
    const std::array<std::pair<int, const char*>, 4> options = {
        {{2, "print"}, {3, "emb"}, {4, "bling_stone"}, {6, "wash"}}};
    for (const auto& [col, key] : options) {
        const docs::CellRef cell = cover_anchor(sheet, at(36), col);
        cover_write(sheet, cell.row, cell.col, checklist_text(checklist, key));
        cover_align(sheet, cell.row, cell.col, nullptr, "top", true);
    }
    const std::array<std::pair<int, const char*>, 3> cutting = {
        {{3, "cutting_1_way"}, {4, "cutting_2_ways"}, {6, "cutting_4_ways"}}};
    for (const auto& [col, key] : cutting) {
        const docs::CellRef tick = cover_anchor(sheet, at(37), col);
        // A tick is shown by colouring the label's cell. An unticked option has its fill removed,
        // so a colour left in the template is not taken for a tick.
        if (checklist_checked(checklist, key)) cover_solid(sheet, tick.row, tick.col, SAMPLE_COVER_TICK_FILL);
        else cover_no_fill(sheet, tick.row, tick.col);
        const docs::CellRef note = cover_anchor(sheet, at(38), col);
        cover_write(sheet, note.row, note.col, checklist_comment(checklist, key));
        cover_align(sheet, note.row, note.col, nullptr, "top", true);
    }
    {
        // The sample reference has its tick cell in D and its comment in F of the same row.
        const docs::CellRef tick = cover_anchor(sheet, at(33), 4);
        if (checklist_checked(checklist, "sample_reference")) cover_solid(sheet, tick.row, tick.col, SAMPLE_COVER_TICK_FILL);
        else cover_no_fill(sheet, tick.row, tick.col);
        cover_write(sheet, at(33), 6, checklist_comment(checklist, "sample_reference"));
    }
    // Both texts sit in the wide merged rows under their headings, aligned to the top so that long
    // text reads from its first line.
    for (const auto& [row, key] : std::array<std::pair<int, const char*>, 2>{{{40, "remark"}, {42, "sample_suggestion"}}}) {
        const docs::CellRef cell = cover_anchor(sheet, at(row), 2);
        cover_write(sheet, cell.row, cell.col, record_trimmed(sample, key));
        cover_align(sheet, cell.row, cell.col, nullptr, "top", true);
    }
    // Leaves room for the request date's second line.
    cover_min_height(sheet, 4, 36.0);

    // Builds a range text from template rows, each moved by at(). With 3 extra items, B33 to F33
    // gives "B36:F36".
    auto shifted = [&](const char* first, int first_row, const char* last, int last_row) {
        return std::string(first) + std::to_string(at(first_row)) + ":" + last + std::to_string(at(last_row));
    };
    // Rows above the item block never move, so their addresses are written out.
    cover_range_style(sheet, "A1:H1", "FFF2CC", false);
    cover_range_style(sheet, "B3:I3", "9DC3E6", true);
    cover_range_style(sheet, "B4:I4", nullptr, true);
    cover_range_style(sheet, "B6:E6", "9DC3E6", true);
    cover_range_style(sheet, "F6:I6", "F8CBAD", true);
    cover_range_style(sheet, "B7:I7", nullptr, true);
    cover_range_style(sheet, "B8:E8", "9DC3E6", true);
    cover_range_style(sheet, "F8", "FFF200", true);
    // `block_end` already includes the added rows and must not go through at() again.
    cover_range_style(sheet, ("B9:F" + std::to_string(block_end)).c_str(), nullptr, true);
    cover_range_style(sheet, "F9", "E2F0D9", true);
    cover_range_style(sheet, shifted("B", 20, "E", 20).c_str(), nullptr, true);
    cover_range_style(sheet, shifted("B", 21, "E", 31).c_str(), nullptr, true);
    cover_range_style(sheet, shifted("B", 33, "F", 33).c_str(), nullptr, true);
    cover_range_style(sheet, shifted("B", 35, "F", 38).c_str(), nullptr, true);
    // These heights have to be final before the pictures below are measured against them.
    cover_min_height(sheet, 1, 44.0);
    cover_min_height(sheet, 2, 24.0);

    // The style picture over column B of rows 1 and 2.
    if (values.style_image) {
        // In the built-in template column B is 159 pixels wide and rows 1 and 2 are 64 and 40
        // high. Less 6 each way, the picture's box is 153 by 98, centred in 159 by 104.
        const int b_px = sample_cover_page_column_width_pixels(sheet.columns.count(2) ? sheet.columns[2].width : std::nullopt);
        const int rows_px = sample_cover_page_row_height_pixels(sheet.row_info[1].height) +
                            sample_cover_page_row_height_pixels(sheet.row_info[2].height);
        const int w = std::max(12, b_px - 6);
        const int h = std::max(12, rows_px - 6);
        // A picture that cannot be placed does not stop the fill; its file name is reported to the
        // caller instead.
        if (!place_cover_picture(sheet, *values.style_image, 1, 2, w, h, w + 6, h + 6))
            result.unreadable_pictures.push_back(values.style_image->filename().string());
    }
    // The logo over the range holding I1 (else I and J of rows 1 and 2).
    if (values.logo) {
        // A template with a differently merged logo area is followed as it is; the fixed range
        // serves when I1 is not merged.
        docs::CellRange region{1, 9, 2, 10};
        if (const docs::CellRange* range = sheet.merge_at(1, 9)) region = *range;
        int w = 0, h = 0;
        for (int col = region.first_col; col <= region.last_col; ++col)
            w += sample_cover_page_column_width_pixels(sheet.columns.count(col) ? sheet.columns[col].width : std::nullopt);
        for (int row = region.first_row; row <= region.last_row; ++row)
            h += sample_cover_page_row_height_pixels(sheet.row_info.count(row) ? sheet.row_info[row].height : std::nullopt);
        // Removes any text from the logo's place, so it does not show behind the picture.
        cover_write(sheet, region.first_row, region.first_col, "");
        if (!place_cover_picture(sheet, *values.logo, region.first_row, region.first_col, std::max(12, w - 6),
                                 std::max(12, h - 6), w, h))
            result.unreadable_pictures.push_back(values.logo->filename().string());
    }
    return result;
}

// Reads the template anew for each file, which gives the fill an untouched sheet every time.
// Pictures that could not be placed are named in the result, and the file is saved all the same.
SampleCoverFillResult build_sample_cover_page_file(const Record& sample, std::string_view style_code,
                                                   const SampleCoverValues& values, const fs::path& template_path,
                                                   const fs::path& save_path) {
    docs::Workbook workbook = docs::read_xlsx(template_path);
    // Links to other workbooks are not carried by the model: a rewrite drops them.
    SampleCoverFillResult result = fill_sample_cover_workbook(workbook, sample, style_code, values);
    if (!save_path.parent_path().empty()) fs::create_directories(save_path.parent_path());
    docs::write_xlsx(workbook, save_path);
    return result;
}

// Style "AB/12" with number "R-7" gives "SAMPLE_REQUEST_AB12_R-7.pdf". The stamp takes the
// number's place when that is blank.
std::string sample_cover_print_file_name(std::string_view style_code, std::string_view request_number,
                                         std::string_view stamp) {
    // Drops every character but letters, digits, blank, hyphen, underscore and point, so slashes
    // or colons in a style code cannot break the file name.
    auto safe = [](std::string_view text) {
        std::string out;
        for (char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (std::isalnum(u) || c == ' ' || c == '-' || c == '_' || c == '.') out.push_back(c);
        }
        return out;
    };
    const std::string number = trim(request_number);
    return "SAMPLE_REQUEST_" + safe(style_code) + "_" + safe(number.empty() ? stamp : std::string_view(number)) + ".pdf";
}

// Starts from a copy of the source record and replaces the fields that the editor holds, so other
// keys pass through. The caller gets the record and its main style code. Nothing is stored here.
std::pair<Record, std::string> build_sample_cover_snapshot(const SampleEditorValues& values, const Record& source,
                                                           const std::vector<SampleStyleOption>& options,
                                                           std::string_view dialog_image, std::string_view now) {
    std::optional<SampleStyleOption> chosen = values.selected_style;
    // A style picked from the list is used first; typed text is looked up among the options, and
    // if none fits it serves as the code itself.
    if (!chosen) chosen = find_style_option(options, values.style_text);
    const std::string code = chosen ? normalize_style_text(chosen->style_code) : normalize_style_text(values.style_text);
    Record record = source.is_object() ? source : Record::object();
    std::vector<std::string> styles, colors, sizes, numbers, units;
    for (const SampleItemRow& row : values.items) {
        // A unit typed into the quantity is split off here and passed to
        // normalize_sample_quantity_unit along with the row's own unit.
        auto [number, parsed_unit] = parse_sample_quantity_and_unit(trim(row.quantity));
        const std::string typed_style = trim(row.style);
        // A row without style, color, size and number is left out, even if it has a unit.
        if (typed_style.empty() && trim(row.color).empty() && trim(row.size).empty() && trim(number).empty()) continue;
        std::string style = typed_style.empty() ? std::string() : resolve_row_style_code(options, typed_style);
        if (style.empty()) style = code;
        // The five lists grow together, one entry per kept row, so the same line number means the
        // same item in every joined field.
        styles.push_back(style);
        colors.push_back(trim(row.color));
        sizes.push_back(trim(row.size));
        numbers.push_back(trim(number));
        units.push_back(normalize_sample_quantity_unit(row.unit, parsed_unit));
    }
    // Empty entries keep their line: "Red", "" and "Blue" become three lines with a blank one
    // between. Dropping them would shift later values to the wrong item.
    auto joined = [](const std::vector<std::string>& lines) {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
        return text;
    };
    std::vector<SewerAssignment> sewers;
    // A quantity without a sewer's name is dropped.
    for (const SewerRow& row : values.sewers)
        if (!trim(row.sewer).empty()) sewers.push_back({trim(row.sewer), trim(row.quantity)});
    record["request_number"] = trim(values.request_number);
    // An existing creation time stays; `now` is used only for a record that has none.
    if (record_trimmed(record, "created_at").empty()) record["created_at"] = std::string(now);
    record["deadline"] = values.deadline;
    record["style"] = code;
    record["style_code"] = code;
    record["style_name"] = chosen ? chosen->style_name : std::string();
    // The chosen style's picture goes first, and the dialog's picture serves when the style has
    // none.
    record["image"] = chosen && !chosen->image.empty() ? chosen->image : std::string(dialog_image);
    record["description"] = values.description;
    record["sample_type"] = values.sample_type;
    record["mr_pic"] = values.mr_pic;
    record["pattern_pic"] = values.pattern_pic;
    record["ie_pic"] = values.ie_pic;
    record["sewer_pic"] = format_sample_sewer_pic(sewers);
    record["bom_item_name"] = values.bom_item_name;
    record["bom_composition"] = values.bom_composition;
    record["material_checklist"] = serialize_sample_material_checklist(values.checklist);
    record["sample_suggestion"] = values.suggestion;
    record["remark"] = values.remark;
    record["sample_item_styles"] = joined(styles);
    record["color"] = joined(colors);
    record["size"] = joined(sizes);
    record["quantity"] = joined(numbers);
    record["quantity_unit"] = joined(units);
    // Summed from the numbers with their units split off, so it covers exactly the rows joined
    // above.
    record["total_quantity"] = calculate_sample_quantity_total(numbers);
    return {record, code};
}

}  // namespace moravel::domain::samples
