#pragma once
// The feature modules of one session, created by the application object in
// the fixed attaching order and reached through it. A sidebar key without a
// module shows the shell's placeholder page.
#include "gui/shell/shell_module.h"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

using ShellModuleFactory = std::function<std::unique_ptr<ShellModule>(MoravelApp&)>;

// The modules of the program in their attaching order.
std::vector<ShellModuleFactory> shell_module_factories();

class ModuleRegistry {
public:
    // Creates each module in order; a key given twice keeps the later module.
    void create(MoravelApp& app, const std::vector<ShellModuleFactory>& factories);
    ShellModule* find(std::string_view key) const;
    // In attaching order.
    const std::vector<std::unique_ptr<ShellModule>>& modules() const { return modules_; }

private:
    std::vector<std::unique_ptr<ShellModule>> modules_;
};

}  // namespace moravel::gui
