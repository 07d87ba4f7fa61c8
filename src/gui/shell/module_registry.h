#pragma once
// The feature modules of one session, created by the application object in
// the fixed attaching order and reached through it. A sidebar key without a
// module shows the shell's placeholder page.
#include "gui/shell/shell_module.h"

#include <functional>
#include <map>
#include <memory>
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
    void create(MoravelApp& app, const std::vector<ShellModuleFactory>& factories);
    ShellModule* find(std::string_view key) const;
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
};

}  // namespace moravel::gui
