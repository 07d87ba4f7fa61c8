#pragma once
// Save of the detail window: the current tab's change set (only the values
// the user changed) goes to the store on a worker; the saved record comes
// back to the library, the list and the window on the user-interface thread.
#include "domain/techpack/detail_patch.h"
#include "gui/techpack/detail_state.h"

#include <functional>
#include <string>

namespace moravel::gui {

// What the registries of `state` hold for the change set of `tab`.
domain::techpack::DetailChangeInput tech_pack_detail_change_input(const TechPackDetailState& state,
                                                                  const std::string& tab);

// The Save button: builds the current tab's change set and stores it on a worker.
// `then` runs once the save is over (after its messages): with the message of
// a failure, or empty when the record is stored or the tab has nothing to
// store; while another save of the window runs, it waits for that one.
void save_tech_pack_detail_overview(TechPackDetailState& state,
                                    std::function<void(const std::string& error)> then = {});

}  // namespace moravel::gui
