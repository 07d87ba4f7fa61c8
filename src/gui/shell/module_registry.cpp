/*
 * Builds a session's feature modules from factories and answers questions about them. create()
 * fills the module list, the lookup by type and the descriptors, and the const queries then read
 * these. default_module_order() is the base that page_build_order() and keys_with() work from, so
 * all three follow one sidebar order. The two free functions at the end reduce a table row to a
 * comparable identity and find the row again by it.
 */
#include "gui/shell/module_registry.h"

#include "core/shared_tables.h"
#include "core/text.h"

#include <algorithm>

namespace moravel::gui {

void ModuleRegistry::create(MoravelApp& app, const std::vector<ShellModuleFactory>& factories,
                            const std::vector<ModuleDescriptor>& placeholders) {
    for (const ShellModuleFactory& factory : factories) {
        if (!factory) continue;
        std::unique_ptr<ShellModule> module = factory(app);
        if (!module) continue;
        // A later attachment replaces an earlier one of the same key.
        const std::string_view key = module->key();
        // by_type_ holds bare pointers into modules_, and this line reads a key through each, so
        // it must run before the next line destroys the replaced module.
        std::erase_if(by_type_, [key](const auto& entry) { return entry.second->key() == key; });
        std::erase_if(modules_, [key](const auto& existing) { return existing->key() == key; });
        ShellModule& made = *module;
        by_type_[std::type_index(typeid(made))] = &made;
        modules_.push_back(std::move(module));
    }
    descriptors_.clear();
    for (const auto& module : modules_) {
        ModuleDescriptor described = module->descriptor();
        // The module's own key() overrides the key in its descriptor, so that find() and
        // descriptor() agree.
        described.key = std::string(module->key());
        descriptors_.push_back(std::move(described));
    }
    for (const ModuleDescriptor& placeholder : placeholders) {
        // descriptor() already sees the modules and the placeholders added so far: a module wins
        // over a placeholder, and the first of two equal placeholders stays.
        if (placeholder.key.empty() || descriptor(placeholder.key)) continue;
        descriptors_.push_back(placeholder);
    }
}

// The pointer leads into descriptors_, so the next create() invalidates it.
const ModuleDescriptor* ModuleRegistry::descriptor(std::string_view key) const {
    auto it = std::find_if(descriptors_.begin(), descriptors_.end(), [key](const auto& d) { return d.key == key; });
    return it == descriptors_.end() ? nullptr : &*it;
}

std::vector<std::string> ModuleRegistry::default_module_order() const {
    std::vector<std::string> order(DEFAULT_MODULE_ORDER.begin(), DEFAULT_MODULE_ORDER.end());
    for (const ModuleDescriptor& described : descriptors_)
        if (std::find(order.begin(), order.end(), described.key) == order.end()) order.push_back(described.key);
    std::vector<const ModuleDescriptor*> placed;
    for (const ModuleDescriptor& described : descriptors_)
        if (described.sidebar_place) placed.push_back(&described);
    // Lower places first, so that a later insertion does not shift an earlier one.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto* a, const auto* b) { return *a->sidebar_place < *b->sidebar_place; });
    for (const ModuleDescriptor* described : placed) {
        // With a, b, c, d and places c=0, a=2: c moves first, giving c, a, b, d; then a is taken
        // out and put back at 2, giving c, b, a, d. A negative place counts as 0, one past the end
        // appends.
        order.erase(std::find(order.begin(), order.end(), described->key));
        const auto at = static_cast<std::size_t>(std::max(0, *described->sidebar_place));
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(at, order.size())), described->key);
    }
    return order;
}

std::vector<std::string> ModuleRegistry::page_build_order() const {
    const std::vector<std::string> sidebar = default_module_order();
    std::vector<std::string> order = sidebar;
    auto place = [this](const std::string& key) {
        const ModuleDescriptor* described = descriptor(key);
        return described ? described->build_place : std::nullopt;
    };
    // Two keys without a build place compare equal, and the stable sort leaves them in sidebar
    // order. Sidebar w, x, y, z with x=2 and z=1 becomes z, x, w, y.
    std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        const auto pa = place(a), pb = place(b);
        if (pa && pb) return *pa < *pb;
        return pa.has_value() && !pb.has_value();
    });
    return order;
}

std::vector<std::string> ModuleRegistry::keys_with(bool ModuleDescriptor::*flag) const {
    std::vector<std::string> keys;
    for (const std::string& key : default_module_order()) {
        const ModuleDescriptor* described = descriptor(key);
        if (described && described->*flag) keys.push_back(key);
    }
    return keys;
}

ShellModule* ModuleRegistry::find(std::string_view key) const {
    auto it = std::find_if(modules_.begin(), modules_.end(), [key](const auto& m) { return m->key() == key; });
    return it == modules_.end() ? nullptr : it->get();
}

}  // namespace moravel::gui

namespace moravel::gui {

// One entry per key, in key order; an array value becomes an array of trimmed texts. A row that is
// not an object yields an empty string for each key.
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

// Of several rows with the same identity the first is returned. `keys` must be the list, in the
// same order, that the identity was made with.
std::optional<std::size_t> find_row_by_identity(const std::vector<Record>& rows, const std::vector<std::string>& keys,
                                                const Json& identity) {
    if (identity.is_null()) return std::nullopt;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (row_identity(rows[i], keys) == identity) return i;
    return std::nullopt;
}

}  // namespace moravel::gui
