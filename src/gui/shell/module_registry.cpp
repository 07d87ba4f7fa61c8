#include "gui/shell/module_registry.h"

#include "gui/techpack/tech_pack_module.h"

#include <algorithm>

namespace moravel::gui {

std::vector<ShellModuleFactory> shell_module_factories() {
    // Every module lands here, in the attaching order, as it is built.
    return {
        [](MoravelApp& app) -> std::unique_ptr<ShellModule> { return std::make_unique<TechPackModule>(app); },
    };
}

void ModuleRegistry::create(MoravelApp& app, const std::vector<ShellModuleFactory>& factories) {
    for (const ShellModuleFactory& factory : factories) {
        if (!factory) continue;
        std::unique_ptr<ShellModule> module = factory(app);
        if (!module) continue;
        // A later attachment replaces an earlier one of the same key.
        const std::string_view key = module->key();
        std::erase_if(modules_, [key](const auto& existing) { return existing->key() == key; });
        modules_.push_back(std::move(module));
    }
}

ShellModule* ModuleRegistry::find(std::string_view key) const {
    auto it = std::find_if(modules_.begin(), modules_.end(), [key](const auto& m) { return m->key() == key; });
    return it == modules_.end() ? nullptr : it->get();
}

}  // namespace moravel::gui
