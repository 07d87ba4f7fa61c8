/*
 * Edits the ordered field list of a report and keeps one such list per scope. The free functions
 * take the selected list by value and hand back the edited list, a line and whether anything
 * changed. ReportBuilderState holds the current scope's list in selected_, apart from templates_,
 * and writes it back only when set_scope runs. Until then the templates may hold an older list for
 * that scope, so reads of the current scope go to selected_.
 */
#include "domain/admin/report_builder.h"

#include "core/shared_tables.h"

#include <algorithm>
#include <utility>

namespace moravel::domain {

namespace {

// A scope's in-memory list; its default when the templates lack the scope.
std::vector<std::string> builder_scope_fields(const ReportTemplates& templates, std::string_view scope) {
    for (const auto& [key, fields] : templates)
        if (key == scope) return fields;
    return default_report_fields(scope);
}

}  // namespace

std::string normalize_report_scope(std::string_view scope) {
    for (const ReportScopeTexts& known : REPORT_BUILDER_SCOPES)
        if (known.scope == scope) return std::string(scope);
    return "purchase_order";
}

const ReportScopeTexts& report_scope_texts(std::string_view scope) {
    for (const ReportScopeTexts& known : REPORT_BUILDER_SCOPES)
        if (known.scope == scope) return known;
    return REPORT_BUILDER_SCOPES[0];
}

std::vector<std::string> report_available_fields(std::string_view scope, const std::vector<std::string>& selected) {
    // Looked up sorted: "all" has 131 fields on each side.
    std::vector<std::string_view> chosen(selected.begin(), selected.end());
    // binary_search below needs this order; the views are sorted, so the caller's own field order
    // stays untouched.
    std::sort(chosen.begin(), chosen.end());
    std::vector<std::string> available;
    for (const ReportField& field : report_fields_for_scope(normalize_report_scope(scope)))
        if (!std::binary_search(chosen.begin(), chosen.end(), field.key)) available.emplace_back(field.key);
    return available;
}

ReportFieldEdit add_report_field(std::string_view scope, std::vector<std::string> selected,
                                 std::optional<std::size_t> available_line) {
    const std::vector<std::string> available = report_available_fields(scope, selected);
    // The line counts within the available list rebuilt here, so it must come from a list made
    // with the same scope and selection.
    if (!available_line || *available_line >= available.size()) return {std::move(selected), std::nullopt, false};
    selected.push_back(available[*available_line]);
    // Read before the return, because the move there comes first and may leave selected empty.
    const std::size_t last = selected.size() - 1;
    return {std::move(selected), last, true};
}

ReportFieldEdit add_all_report_fields(std::string_view scope, std::vector<std::string> selected) {
    const std::vector<std::string> available = report_available_fields(scope, selected);
    if (available.empty()) return {std::move(selected), std::nullopt, false};
    selected.insert(selected.end(), available.begin(), available.end());
    const std::size_t last = selected.size() - 1;
    return {std::move(selected), last, true};
}

ReportFieldEdit remove_report_field(std::vector<std::string> selected, std::optional<std::size_t> line) {
    // A refused removal hands the line back as it came; a successful one clears it, as the field
    // it pointed to is gone.
    if (!line || *line >= selected.size()) return {std::move(selected), line, false};
    selected.erase(selected.begin() + static_cast<std::ptrdiff_t>(*line));
    return {std::move(selected), std::nullopt, true};
}

ReportFieldEdit remove_all_report_fields(std::vector<std::string> selected) {
    if (selected.empty()) return {std::move(selected), std::nullopt, false};
    return {{}, std::nullopt, true};
}

ReportFieldEdit move_report_field_up(std::vector<std::string> selected, std::optional<std::size_t> line) {
    if (!line || *line == 0 || *line >= selected.size()) return {std::move(selected), line, false};
    std::swap(selected[*line], selected[*line - 1]);
    return {std::move(selected), *line - 1, true};
}

ReportFieldEdit move_report_field_down(std::vector<std::string> selected, std::optional<std::size_t> line) {
    // Adding to the line rather than subtracting from the size avoids an underflow when the list
    // is empty.
    if (!line || *line + 1 >= selected.size()) return {std::move(selected), line, false};
    std::swap(selected[*line], selected[*line + 1]);
    return {std::move(selected), *line + 1, true};
}

ReportBuilderState::ReportBuilderState(ReportTemplates templates, std::string_view scope)
    : scope_(normalize_report_scope(scope)) {
    // Needs scope_ already set, since it picks the selected list by that scope.
    replace_templates(std::move(templates));
}

void ReportBuilderState::set_scope(std::string_view scope) {
    const std::string next = normalize_report_scope(scope);
    bool kept = false;
    for (auto& [key, fields] : templates_)
        if (key == scope_) {
            // The edits are stored under the old scope before scope_ changes; otherwise they would
            // be lost or land under the new one. Setting the same scope again just reloads what
            // was stored.
            fields = selected_;
            kept = true;
        }
    if (!kept) templates_.emplace_back(scope_, selected_);
    scope_ = next;
    selected_ = builder_scope_fields(templates_, scope_);
}

std::vector<std::string> ReportBuilderState::fields_of(std::string_view scope) const {
    const std::string wanted = normalize_report_scope(scope);
    if (wanted == scope_) return selected_;
    return builder_scope_fields(templates_, wanted);
}

void ReportBuilderState::reset_current() { selected_ = default_report_fields(scope_); }

// The live list goes along with the templates, whose entry for this scope may be out of date.
Json ReportBuilderState::stored_value() { return report_templates_value(templates_, scope_, selected_); }

void ReportBuilderState::replace_templates(ReportTemplates templates) {
    templates_ = std::move(templates);
    // Edits to the current list not yet written back are dropped here; the scope itself stays.
    selected_ = builder_scope_fields(templates_, scope_);
}

}  // namespace moravel::domain
