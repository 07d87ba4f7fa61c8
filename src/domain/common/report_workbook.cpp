/*
 * Turns report rows into a one-sheet workbook and saves it as an xlsx file. A first pass over the
 * image fields picks a file for each cell that resolves to one and scales the distinct files; a
 * second pass writes the cells and falls back to text where scaling gave nothing. Scaled pictures
 * pass through one process-wide cache behind a mutex, so decoding may use several threads while
 * the calling thread fills the sheet. Text lengths and picture widths are collected along the way,
 * so column widths are set after the last row.
 */
#include "domain/common/report_workbook.h"

#include "core/display.h"
#include "core/text.h"
#include "docs/xlsx/xlsx_writer.h"


#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>

namespace moravel::domain {

namespace {

std::string cell_text_of(const Json& value) {
    if (value.is_null()) return "";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array() || value.is_object()) return value.dump();
    return json_text(value);
}

// Gives a shared null for a row that is not an object or lacks the key, so callers need no check
// of their own. Otherwise the reference points into `row` and lasts no longer than it.
const Json& value_of(const Record& row, const std::string& key) {
    static const Json missing;
    if (!row.is_object()) return missing;
    auto it = row.find(key);
    return it == row.end() ? missing : *it;
}

// Scaled pictures by file, its time and size: an export of many rows showing
// the same pictures, or a second export, decodes each file once. Bounded, the
// oldest use dropped first.
class ScaledPictureCache {
public:
    // The box belongs to the key because one file scaled to two boxes gives two pictures; time and
    // size make an overwritten file miss its old entry.
    struct Key {
        std::string path;
        std::filesystem::file_time_type::rep stamp = 0;
        std::uintmax_t size = 0;
        int box_width = 0;
        int box_height = 0;
        bool operator==(const Key&) const = default;
        bool operator<(const Key& other) const {
            return std::tie(path, stamp, size, box_width, box_height) <
                   std::tie(other.path, other.stamp, other.size, other.box_width, other.box_height);
        }
    };
    using Value = std::shared_ptr<const std::optional<ScaledPicture>>;

    Value find(const Key& key) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return nullptr;
        // splice moves the node to the recent end without copying it, so the iterator kept in the
        // entry stays valid.
        uses_.splice(uses_.end(), uses_, it->second.use);
        return it->second.value;
    }
    // Stores or replaces an entry, then drops the least recently used ones until the total fits. A
    // 20,000-byte PNG under a 40-character path costs 20,000 + 40 + 64 = 20,104 bytes.
    void put(const Key& key, Value value) {
        const std::size_t cost = (value && *value ? (*value)->png.size() : 0) + key.path.size() + 64;
        std::lock_guard lock(mutex_);
        // Two threads may have scaled the same file at once. The old entry goes first: emplace
        // would not overwrite it, and a second node for the key in `uses_` would upset the
        // eviction below.
        if (auto it = entries_.find(key); it != entries_.end()) {
            bytes_ -= it->second.cost;
            uses_.erase(it->second.use);
            entries_.erase(it);
        }
        uses_.push_back(key);
        entries_.emplace(key, Entry{std::move(value), cost, std::prev(uses_.end())});
        bytes_ += cost;
        // The newest entry stays even when it alone is over the limit, so the list never runs
        // empty here.
        while (bytes_ > MAX_BYTES && uses_.size() > 1) {
            auto oldest = entries_.find(uses_.front());
            bytes_ -= oldest->second.cost;
            entries_.erase(oldest);
            uses_.pop_front();
        }
    }

private:
    static constexpr std::size_t MAX_BYTES = 64u << 20;
    struct Entry {
        Value value;
        std::size_t cost = 0;
        std::list<Key>::iterator use;
    };
    std::mutex mutex_;
    // `entries_` and `uses_` hold the same keys, the list running from oldest to latest use, and
    // `bytes_` is the sum of the entries' costs; `mutex_` guards all three.
    std::map<Key, Entry> entries_;
    std::list<Key> uses_;
    std::size_t bytes_ = 0;
};

ScaledPictureCache& picture_cache() {
    static ScaledPictureCache cache;
    return cache;
}

// Empty when the time or size cannot be read, as for a missing file; such a file bypasses the
// cache but is still handed to the scaler.
std::optional<ScaledPictureCache::Key> picture_key(const std::filesystem::path& file, int width, int height) {
    std::error_code error;
    const auto stamp = std::filesystem::last_write_time(file, error);
    if (error) return std::nullopt;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    return ScaledPictureCache::Key{file.string(), stamp.time_since_epoch().count(), size, width, height};
}

}  // namespace

std::vector<std::optional<ScaledPicture>> scaled_report_pictures(const std::vector<std::filesystem::path>& files,
                                                                 int max_width, int max_height, TaskRunner* pool) {
    // One slot per input file, in input order, sized beforehand so that decoding threads write to
    // separate slots and need no lock.
    std::vector<std::optional<ScaledPicture>> pictures(files.size());
    std::vector<std::optional<ScaledPictureCache::Key>> keys(files.size());
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < files.size(); ++i) {
        keys[i] = picture_key(files[i], max_width, max_height);
        if (keys[i])
            if (auto cached = picture_cache().find(*keys[i])) {
                pictures[i] = **cached;
                continue;
            }
        missing.push_back(i);
    }
    const std::function<void(std::size_t)> decode = [&](std::size_t k) {
        const std::size_t i = missing[k];
        pictures[i] = scaled_report_picture(files[i], max_width, max_height);
        // A file changed while it was read is not kept.
        if (keys[i] && picture_key(files[i], max_width, max_height) == keys[i])
            picture_cache().put(*keys[i], std::make_shared<const std::optional<ScaledPicture>>(pictures[i]));
    };
    if (pool) {
        pool->for_each_index(missing.size(), decode);
    } else {
        for (std::size_t k = 0; k < missing.size(); ++k) decode(k);
    }
    return pictures;
}

bool report_field_supports_embedded_image(std::string_view field_key) {
    return field_key == "image" || field_key == "image_path" || field_key == "preview_images";
}

// An empty list means no picture. A preview text "a.png | b.png" gives "a.png" and "b.png"; for
// the other two fields the whole text is one candidate, and "-" stands for none.
std::vector<std::string> report_image_candidates(std::string_view field_key, const Json& value) {
    std::vector<std::string> candidates;
    if (!report_field_supports_embedded_image(field_key)) return candidates;
    if (field_key == "preview_images") {
        if (value.is_array()) {
            for (const auto& item : value) {
                std::string text = trim(cell_text_of(item));
                if (!text.empty()) candidates.push_back(std::move(text));
            }
        } else if (value.is_string()) {
            const std::string text = trim(value.get<std::string>());
            if (text != "-")
                for (const std::string& part : split(text, '|')) {
                    std::string piece = trim(part);
                    if (!piece.empty()) candidates.push_back(std::move(piece));
                }
        }
        return candidates;
    }
    std::string text = trim(cell_text_of(value));
    if (!text.empty() && text != "-") candidates.push_back(std::move(text));
    return candidates;
}

// Skips UTF-8 continuation bytes (10xxxxxx): "é" is the two bytes C3 A9 and counts as one.
std::size_t text_width_chars(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

docs::Workbook build_report_workbook(const std::vector<Record>& report_rows, const std::vector<std::string>& field_keys,
                                     const std::vector<std::string>& headers, const std::string& sheet_title,
                                     const ReportImageResolver& resolve_image, TaskRunner* pool) {
    docs::Workbook book;
    docs::Sheet& sheet = book.add_sheet(sheet_title);
    const int columns = static_cast<int>(std::min(field_keys.size(), headers.size()));

    docs::CellStyle header_style;
    header_style.font.bold = true;
    header_style.fill.pattern = "solid";
    header_style.fill.fg_color = "D9EAF7";
    docs::CellStyle value_style;
    value_style.alignment.vertical = "top";
    value_style.alignment.wrap_text = true;
    docs::CellStyle picture_style;
    picture_style.alignment.vertical = "top";
    picture_style.alignment.horizontal = "center";
    picture_style.alignment.wrap_text = true;

    std::vector<std::size_t> longest(static_cast<std::size_t>(columns), 0);
    std::vector<double> picture_width(static_cast<std::size_t>(columns), 0.0);
    for (int col = 1; col <= columns; ++col) {
        const std::string& label = headers[static_cast<std::size_t>(col - 1)];
        sheet.set_text(1, col, label);
        sheet.cell(1, col).set_style(header_style);
        longest[static_cast<std::size_t>(col - 1)] = text_width_chars(label);
    }

    // The picture of each image cell: the first candidate that resolves. Each
    // distinct file is decoded and scaled once, on a few threads.
    std::map<std::pair<std::size_t, int>, std::size_t> picture_of_cell;  // (row, column) -> file
    std::vector<std::filesystem::path> files;
    if (resolve_image) {
        // A candidate that did not resolve is remembered as empty, so the resolver runs once per
        // distinct text however many rows repeat it.
        std::unordered_map<std::string, std::optional<std::size_t>> resolved;  // candidate -> file
        std::map<std::filesystem::path, std::size_t> file_index;
        for (std::size_t r = 0; r < report_rows.size(); ++r) {
            for (int col = 1; col <= columns; ++col) {
                const std::string& key = field_keys[static_cast<std::size_t>(col - 1)];
                if (!report_field_supports_embedded_image(key)) continue;
                for (const std::string& candidate : report_image_candidates(key, value_of(report_rows[r], key))) {
                    auto [slot, fresh] = resolved.try_emplace(candidate);
                    if (fresh)
                        if (std::optional<std::filesystem::path> file = resolve_image(candidate)) {
                            // Different candidates may lead to one path and then share its index.
                            // The index is the length of `files` before the push: the third new
                            // path gets 2.
                            auto [known, added] = file_index.try_emplace(*file, files.size());
                            if (added) files.push_back(*file);
                            slot->second = known->second;
                        }
                    if (!slot->second) continue;
                    // `r` counts report rows from 0, not sheet rows; the second pass looks up by
                    // the same pair.
                    picture_of_cell[{r, col}] = *slot->second;
                    // One picture per cell: later candidates are not tried, even if this file
                    // turns out not to decode.
                    break;
                }
            }
        }
    }
    const std::vector<std::optional<ScaledPicture>> pictures = scaled_report_pictures(files, REPORT_IMAGE_MAX_PX, REPORT_IMAGE_MAX_PX, pool);

    // Row 1 holds the labels, so report row r lands on sheet row r + 2.
    int row_index = 1;
    for (std::size_t r = 0; r < report_rows.size(); ++r) {
        const Record& row = report_rows[r];
        ++row_index;
        for (int col = 1; col <= columns; ++col) {
            const std::string& key = field_keys[static_cast<std::size_t>(col - 1)];
            const Json& value = value_of(row, key);
            bool placed = false;
            if (auto cell_picture = picture_of_cell.find({r, col}); cell_picture != picture_of_cell.end()) {
                // A picture that fails keeps the cell's text.
                if (const std::optional<ScaledPicture>& picture = pictures[cell_picture->second]) {
                    docs::Image image;
                    image.data = picture->png;
                    image.extension = "png";
                    image.anchor = {row_index, col};
                    image.width = picture->width;
                    image.height = picture->height;
                    sheet.images.push_back(std::move(image));
                    docs::RowInfo& info = sheet.row_info[row_index];
                    // The tallest picture of the row decides its height: 100 pixels ask for 78,
                    // and less than 15 is never set here.
                    info.height = std::max(info.height.value_or(15.0), 0.78 * picture->height);
                    // Takes 7 pixels per width unit, held between 14 and 24: 110 pixels need 15.7,
                    // while 70 pixels come to 10 and get 14.
                    const double need = std::min(24.0, std::max(14.0, picture->width / 7.0));
                    double& width = picture_width[static_cast<std::size_t>(col - 1)];
                    width = std::max({width, 8.43, need});
                    sheet.cell(row_index, col).set_style(picture_style);
                    placed = true;
                }
            }
            // A cell with a picture gets no text, and its text does not widen the column.
            if (placed) continue;
            docs::Cell& cell = sheet.cell(row_index, col);
            if (value.is_number()) {
                cell.value = value.get<double>();
            } else if (value.is_boolean()) {
                cell.value = value.get<bool>();
            } else {
                // Text stays text: "=HYPERLINK(...)" is never a formula here.
                cell.value = cell_text_of(value);
            }
            cell.set_style(value_style);
            const std::size_t chars = text_width_chars(value.is_null() ? std::string() : cell_text_of(value));
            longest[static_cast<std::size_t>(col - 1)] = std::max(longest[static_cast<std::size_t>(col - 1)], chars);
        }
    }

    sheet.frozen_rows = 1;
    sheet.frozen_cols = 0;
    // With no report rows `row_index` is still 1 and the filter covers just the labels; without
    // columns there is no range to name.
    if (columns > 0) sheet.auto_filter = docs::CellRange{1, 1, row_index, columns};
    for (int col = 1; col <= columns; ++col) {
        const auto at = static_cast<std::size_t>(col - 1);
        // The cap applies to text, and the picture width comes after it: 10 characters give 12, 70
        // give 60, and a 110-pixel picture lifts 12 to 15.7.
        double width = std::min(REPORT_MAX_COLUMN_WIDTH, static_cast<double>(longest[at]) + 2.0);
        width = std::max(width, picture_width[at]);
        sheet.columns[col].width = width;
    }
    return book;
}

void write_report_workbook(const std::filesystem::path& save_path, const std::vector<Record>& report_rows,
                           const std::vector<std::string>& field_keys, const std::vector<std::string>& headers,
                           const std::string& sheet_title, const ReportImageResolver& resolve_image, TaskRunner* pool) {
    // The workbook is complete in memory before writing starts, so a throw while building leaves
    // an existing file as it was.
    docs::write_xlsx(build_report_workbook(report_rows, field_keys, headers, sheet_title, resolve_image, pool),
                     save_path);
}

std::string report_file_name(std::string_view name, std::string_view stamp12) {
    std::string safe;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == ' ' || c == '-' || c == '_' || c == '.') safe.push_back(c);
    }
    // Reached when no character was kept, as for "///". "Q1/Q2: sales" becomes "Q1Q2 sales".
    if (safe.empty()) safe = "report";
    return safe + "_" + std::string(stamp12) + ".xlsx";
}

}  // namespace moravel::domain
