#pragma once
// The report builder's working state and its list operations, without a
// window: the scopes in the order the builder shows them, the available and
// chosen fields of a scope, the six list operations, and the in-memory
// templates whose unsaved edits survive a change of scope.
#include "core/record.h"
#include "domain/admin/report_templates.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain {

// One scope of the builder: its key and the text keys of its label, its
// subtitle and its target summary.
struct ReportScopeTexts {
    std::string_view scope;
    std::string_view label_key;
    std::string_view subtitle_key;
    std::string_view summary_key;
};

// The six scopes in the order of the scope choice and the saved-templates list.
inline constexpr ReportScopeTexts REPORT_BUILDER_SCOPES[] = {
    {"purchase_order", "report_scope_purchase_order", "report_subtitle", "report_current_view_count"},
    {"costing", "report_scope_costing", "report_subtitle_costing", "report_current_view_costing_count"},
    {"bom", "report_scope_bom", "report_subtitle_bom", "report_current_view_bom_count"},
    {"samples", "report_scope_samples", "report_subtitle_samples", "report_current_view_samples_count"},
    {"tech_pack", "report_scope_tech_pack", "report_subtitle_tech_pack", "report_current_view_tech_pack_count"},
    {"all", "report_scope_all", "report_subtitle_all", "report_current_view_all"},
};

// The scope itself when the builder knows it, else "purchase_order".
std::string normalize_report_scope(std::string_view scope);
// The texts of a scope; an unknown scope gets those of "purchase_order".
const ReportScopeTexts& report_scope_texts(std::string_view scope);

// The scope's catalogue keys, in catalogue order, that are not among `selected`.
std::vector<std::string> report_available_fields(std::string_view scope, const std::vector<std::string>& selected);

// What a list operation leaves: the chosen fields and the line of the chosen
// list to select (none: no line). `changed` is false when the operation had
// nothing to do; the lists and their selections then stay as they were.
struct ReportFieldEdit {
    std::vector<std::string> selected;
    std::optional<std::size_t> selected_line;
    bool changed = false;
};

// "Add ->": the available list's line `available_line` goes to the end.
ReportFieldEdit add_report_field(std::string_view scope, std::vector<std::string> selected,
                                 std::optional<std::size_t> available_line);
// "Add All ->>": every available field, in catalogue order.
ReportFieldEdit add_all_report_fields(std::string_view scope, std::vector<std::string> selected);
// "<- Remove": the chosen list's line leaves it.
ReportFieldEdit remove_report_field(std::vector<std::string> selected, std::optional<std::size_t> line);
// "<<- Remove All".
ReportFieldEdit remove_all_report_fields(std::vector<std::string> selected);
// "Move Up" / "Move Down": the line swaps with its neighbour.
ReportFieldEdit move_report_field_up(std::vector<std::string> selected, std::optional<std::size_t> line);
ReportFieldEdit move_report_field_down(std::vector<std::string> selected, std::optional<std::size_t> line);

// The builder's templates in memory, the current scope and its working list.
class ReportBuilderState {
public:
    explicit ReportBuilderState(ReportTemplates templates = parse_report_templates(Json()),
                                std::string_view scope = "purchase_order");

    const std::string& scope() const { return scope_; }
    const std::vector<std::string>& selected() const { return selected_; }
    void set_selected(std::vector<std::string> fields) { selected_ = std::move(fields); }

    // Keeps the working list under the scope that was current, then makes
    // `scope` (normalised) current with a copy of its list.
    void set_scope(std::string_view scope);
    // A scope's fields as an export takes them: the working list for the
    // current scope, the in-memory list for the others.
    std::vector<std::string> fields_of(std::string_view scope) const;
    // The working list becomes the current scope's default.
    void reset_current();
    // The value that stores every scope: the working list under the current
    // scope, the others with their in-memory lists.
    Json stored_value();
    // Takes a new set of templates (a load) and the current scope's list from it.
    void replace_templates(ReportTemplates templates);
    const ReportTemplates& templates() const { return templates_; }

private:
    ReportTemplates templates_;
    std::string scope_;
    std::vector<std::string> selected_;
};

}  // namespace moravel::domain
