// moravel: the desktop client. Signs the user in and opens the main window;
// in local mode it starts the local server over this computer's store.
#include "core/heap_reuse.h"
#include "gui/admin/history_module.h"
#include "gui/admin/role_page_module.h"
#include "gui/admin/setting_module.h"
#include "gui/bom/bom_module.h"
#include "gui/costing/costing_module.h"
#include "gui/hr/hr_module.h"
#include "gui/materials/warehouse_module.h"
#include "gui/orders/po_module.h"
#include "gui/production/production_module.h"
#include "gui/quality/qa_module.h"
#include "gui/samples/samples_module.h"
#include "gui/shell/program.h"
#include "gui/techpack/tech_pack_module.h"

#include "core/shared_tables.h"

#include <algorithm>
#include <memory>

namespace {

template <class Module>
moravel::gui::ShellModuleFactory module_of() {
    return [](moravel::MoravelApp& app) -> std::unique_ptr<moravel::gui::ShellModule> {
        return std::make_unique<Module>(app);
    };
}

// One of the three role pages.
moravel::gui::ShellModuleFactory role_page(const char* role) {
    return [role](moravel::MoravelApp& app) -> std::unique_ptr<moravel::gui::ShellModule> {
        return std::make_unique<moravel::gui::RolePageModule>(app, role);
    };
}

// A UI-state value that must be one of `allowed`, else `fallback`.
moravel::gui::UiStateKey ui_state_choice(std::string key, std::vector<std::string> allowed, std::string fallback) {
    auto normalize = [allowed = std::move(allowed), fallback = std::move(fallback)](const moravel::Json& stored) {
        const std::string value = stored.is_string() ? stored.get<std::string>() : std::string();
        const bool known = std::find(allowed.begin(), allowed.end(), value) != allowed.end();
        return moravel::Json(known ? value : fallback);
    };
    return {std::move(key), std::move(normalize)};
}

// The sidebar keys without a module: their placeholder pages, built among the
// modules' pages in this order. The Tools page keeps its view and the report
// builder's scope in the UI state.
std::vector<moravel::gui::ModuleDescriptor> placeholders() {
    std::vector<moravel::gui::ModuleDescriptor> pages;
    for (const auto& [key, build_place] : {std::pair<const char*, int>{"tool", 1}, {"purchasing", 8},
                                           {"dashboard", 16}, {"finance", 17}}) {
        pages.emplace_back();
        pages.back().key = key;
        pages.back().build_place = build_place;
    }
    std::vector<std::string> report_scopes;
    for (const auto& [scope, fields] : moravel::REPORT_FIELDS_BY_SCOPE()) report_scopes.emplace_back(scope);
    moravel::gui::ModuleDescriptor& tools = pages.front();
    tools.page = {"Card", 20, false};
    tools.ui_state_keys = {ui_state_choice("tool_view", {"home", "report_builder", "download_tech_pack"}, "home"),
                           ui_state_choice("report_scope", std::move(report_scopes), "purchase_order")};
    return pages;
}

}  // namespace

int main(int argc, char** argv) {
    moravel::keep_freed_heap_for_reuse();
    // The feature modules in their attaching order; every new module lands here.
    return moravel::gui::run_moravel(argc, argv,
                                     {module_of<moravel::gui::PurchaseOrderModule>(),
                                      module_of<moravel::gui::TechPackModule>(),
                                      module_of<moravel::gui::CostingModule>(),
                                      module_of<moravel::gui::BomModule>(),
                                      module_of<moravel::gui::SamplesModule>(),
                                      module_of<moravel::gui::HrModule>(),
                                      module_of<moravel::gui::ProductionModule>(),
                                      module_of<moravel::gui::QaModule>(),
                                      module_of<moravel::gui::WarehouseModule>(),
                                      module_of<moravel::gui::SettingModule>(),
                                      module_of<moravel::gui::HistoryModule>(),
                                      role_page("admin"), role_page("moderate"), role_page("user")},
                                     placeholders());
}
