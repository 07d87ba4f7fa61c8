/*
 * Holds result rows in memory and hands them out by position, by name or as texts. A Cursor gives
 * its rows away by moving them, so a row fetched once is not there for a second fetch. The default
 * each_row_text builds on execute and fetchall, so the whole result is in memory before the first
 * visit.
 */
#include "store/connection.h"

namespace moravel::store {

CompatRow::CompatRow(std::shared_ptr<const std::vector<std::string>> names, std::vector<Json> values)
    : names_(std::move(names)), values_(std::move(values)) {}

const Json& CompatRow::operator[](std::size_t index) const {
    if (index >= values_.size()) throw DatabaseError("Column index out of range: " + std::to_string(index));
    return values_[index];
}

const Json* CompatRow::find(std::string_view name) const {
    // Of two columns with the same name, the first answers.
    for (std::size_t i = 0; i < names_->size(); ++i)
        if ((*names_)[i] == name) return &values_[i];
    return nullptr;
}

const Json& CompatRow::operator[](std::string_view name) const {
    // One shared null lets an unknown column be answered by reference.
    static const Json null_value;
    const Json* value = find(name);
    return value ? *value : null_value;
}

std::string CompatRow::text(std::string_view name) const { return json_text((*this)[name]); }

Record CompatRow::to_record() const {
    Record record = Record::object();
    // Here a repeated column name keeps its last value, unlike find.
    for (std::size_t i = 0; i < names_->size(); ++i) record[(*names_)[i]] = values_[i];
    return record;
}

void Connection::each_row_text(std::string_view sql, const Params& params, const RowTextVisit& visit) {
    RowTexts columns;
    // Owns the texts made from values that are not text. It gets its full size before the columns
    // are filled, because growing it later would invalidate the views into it.
    std::vector<std::string> held;
    for (const auto& row : execute(sql, params).fetchall()) {
        const auto& values = row.values();
        columns.assign(values.size(), std::nullopt);
        held.assign(values.size(), std::string());
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i].is_null()) continue;
            if (values[i].is_string()) {
                columns[i] = std::string_view(values[i].get_ref<const std::string&>());
                continue;
            }
            held[i] = json_text(values[i]);
            columns[i] = std::string_view(held[i]);
        }
        visit(columns);
    }
}

std::optional<CompatRow> Cursor::fetchone() {
    if (rows_.empty()) return std::nullopt;
    CompatRow row = std::move(rows_.front());
    rows_.pop_front();
    return row;
}

std::vector<CompatRow> Cursor::fetchall() {
    std::vector<CompatRow> rows(std::make_move_iterator(rows_.begin()), std::make_move_iterator(rows_.end()));
    rows_.clear();
    return rows;
}

}  // namespace moravel::store
