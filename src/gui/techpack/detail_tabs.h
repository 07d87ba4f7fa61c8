#pragma once
// The tab builders of the tech-pack detail window. Each builds into `frame`
// (which has no layout yet), reads `row` (the effective row: a baby style's
// inherited tabs get the lead style's data), registers its editable values in
// `state`, and reports failure by throwing.
#include "core/record.h"
#include "gui/techpack/detail_state.h"

#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace moravel::gui {

class BackgroundRunner;

void build_tech_pack_overview_tab(QWidget* frame, const Record& row, TechPackDetailState& state);
void build_tech_pack_bom_tab(QWidget* frame, const Record& row, TechPackDetailState& state);
void build_tech_pack_constructions_tab(QWidget* frame, const Record& row, TechPackDetailState& state);
void build_tech_pack_instructions_tab(QWidget* frame, const Record& row, TechPackDetailState& state);
void build_tech_pack_stitching_tab(QWidget* frame, const Record& row, TechPackDetailState& state);
void build_tech_pack_pom_tab(QWidget* frame, const Record& row, TechPackDetailState& state);
void build_tech_pack_consumption_tab(QWidget* frame, const Record& row, TechPackDetailState& state);
void build_tech_pack_samples_tab(QWidget* frame, const Record& row, TechPackDetailState& state);
void build_tech_pack_attachments_tab(QWidget* frame, const Record& row, TechPackDetailState& state);
void build_tech_pack_more_tab(QWidget* frame, const Record& row, TechPackDetailState& state);

// The baby-style panel under "Lead Style Information" of the Overview: draws
// into `host` and sets `state.refresh_baby_style_panel`.
void build_tech_pack_baby_style_panel(QWidget* host, const Record& row, TechPackDetailState& state);

// The "Tech Pack Images" gallery over local paths or http(s) addresses.
// Remote pictures are fetched on `runner`.
void open_tech_pack_preview_gallery(BackgroundRunner& runner, QWidget* parent, const std::vector<std::string>& image_paths,
                                    int start_index = 0);
// One line to tech_pack_detail_debug.log; never fails.
void append_tech_pack_detail_ui_debug_log(std::string_view message);

}  // namespace moravel::gui
