#pragma once
// The Samples tab of the tech-pack detail window: the style's sample records,
// read on a worker and shown read-only.
#include "core/record.h"
#include "gui/techpack/detail_state.h"

#include <functional>
#include <vector>

class QWidget;

namespace moravel::gui {

// Reads every sample record of the data source; runs on a worker, so it holds
// only copies.
using SampleRecordsLoader = std::function<std::vector<Record>()>;

// The data source of the window's application (the local store of the
// runtime folder when the state has none).
SampleRecordsLoader tech_pack_samples_loader(const TechPackDetailState& state);

// Builds the tab at once and fills it when `load` has answered on its worker;
// the answer is dropped when the tab is gone by then.
void build_tech_pack_samples_tab_with(QWidget* frame, const Record& row, TechPackDetailState& state,
                                      SampleRecordsLoader load);

}  // namespace moravel::gui
