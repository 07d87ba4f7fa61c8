#include "gui/shell/module_registry.h"

#include "core/text.h"

#include <algorithm>

namespace moravel::gui {

void ModuleRegistry::create(MoravelApp& app, const std::vector<ShellModuleFactory>& factories) {
    for (const ShellModuleFactory& factory : factories) {
        if (!factory) continue;
        std::unique_ptr<ShellModule> module = factory(app);
        if (!module) continue;
        // A later attachment replaces an earlier one of the same key.
        const std::string_view key = module->key();
        std::erase_if(by_type_, [key](const auto& entry) { return entry.second->key() == key; });
        std::erase_if(modules_, [key](const auto& existing) { return existing->key() == key; });
        ShellModule& made = *module;
        by_type_[std::type_index(typeid(made))] = &made;
        modules_.push_back(std::move(module));
    }
}

ShellModule* ModuleRegistry::find(std::string_view key) const {
    auto it = std::find_if(modules_.begin(), modules_.end(), [key](const auto& m) { return m->key() == key; });
    return it == modules_.end() ? nullptr : it->get();
}

}  // namespace moravel::gui

namespace moravel::gui {

Json row_identity(const Record& row, const std::vector<std::string>& keys) {
    Json identity = Json::array();
    for (const std::string& key : keys) {
        const auto value = row.is_object() ? row.find(key) : row.end();
        if (row.is_object() && value != row.end() && value->is_array()) {
            Json parts = Json::array();
            for (const Json& part : *value) parts.push_back(trim(json_text(part)));
            identity.push_back(std::move(parts));
        } else {
            identity.push_back(row.is_object() ? record_trimmed(row, key) : std::string());
        }
    }
    return identity;
}

std::optional<std::size_t> find_row_by_identity(const std::vector<Record>& rows, const std::vector<std::string>& keys,
                                                const Json& identity) {
    if (identity.is_null()) return std::nullopt;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (row_identity(rows[i], keys) == identity) return i;
    return std::nullopt;
}

}  // namespace moravel::gui
