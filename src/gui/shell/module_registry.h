#pragma once
// The feature modules of one session, created by the application object in
// the fixed attaching order and reached through it, with the descriptor of
// each and those the program registers for sidebar keys without a module
// (they show the shell's placeholder page).
#include "gui/shell/module_descriptor.h"
#include "gui/shell/shell_module.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

// Makes one module; the program's list of them (apps/moravel) gives the attaching order.
using ShellModuleFactory = std::function<std::unique_ptr<ShellModule>(MoravelApp&)>;

class ModuleRegistry {
public:
    // Creates each module in order; a key given twice keeps the later module.
    // `placeholders` describe sidebar keys that no module takes.
    void create(MoravelApp& app, const std::vector<ShellModuleFactory>& factories,
                const std::vector<ModuleDescriptor>& placeholders = {});
    ShellModule* find(std::string_view key) const;
    // The descriptor of a key: its module's, else its placeholder's, else none.
    const ModuleDescriptor* descriptor(std::string_view key) const;
    // Every descriptor: the modules' in attaching order, then the placeholders'.
    const std::vector<ModuleDescriptor>& descriptors() const { return descriptors_; }
    // The default sidebar order: the permission model's module list with each
    // described key moved to its sidebar place, and described keys it lacks added.
    std::vector<std::string> default_module_order() const;
    // Every sidebar key in the order the pages are built: by build place, then
    // the keys without one in default sidebar order.
    std::vector<std::string> page_build_order() const;
    // The keys whose descriptor has `flag` set, in default sidebar order.
    std::vector<std::string> keys_with(bool ModuleDescriptor::*flag) const;
    // The attached module of class T, or of a module interface T (see
    // module_interfaces.h), or none (not attached in this session).
    template <class T>
    T* get() const {
        if constexpr (std::is_base_of_v<ShellModule, T>) {
            auto it = by_type_.find(std::type_index(typeid(T)));
            return it == by_type_.end() ? nullptr : static_cast<T*>(it->second);
        }
        for (const auto& module : modules_)
            if (auto* offered = dynamic_cast<T*>(module.get())) return offered;
        return nullptr;
    }
    // In attaching order.
    const std::vector<std::unique_ptr<ShellModule>>& modules() const { return modules_; }

private:
    std::vector<std::unique_ptr<ShellModule>> modules_;
    std::map<std::type_index, ShellModule*> by_type_;
    std::vector<ModuleDescriptor> descriptors_;
};

}  // namespace moravel::gui
