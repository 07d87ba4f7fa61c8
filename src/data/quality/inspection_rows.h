#pragma once
// The quality tab's rows: each inspection with the season it shows and its
// lead style's picture, found in copies of the production orders and the
// tech-pack records (snapshots of their stores), built on a worker.
#include "core/record.h"
#include "data/record_store.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace moravel::data::quality {

struct QaRowSources {
    Snapshot production;  // the production orders' store
    Snapshot tech_packs;  // the tech-pack records' store
};

class QaRowIndex {
public:
    // Indexed: one pass over the production orders now, for the rows of a
    // whole list. Else each lookup reads the orders until it has its answer,
    // for one or a few records.
    explicit QaRowIndex(QaRowSources sources, bool indexed = true);

    // (picture, lead style): the lead style's picture from the production
    // orders, then the tech-pack records, then the record's own picture when
    // it was taken for that style; ("", lead style) without one, ("", "")
    // without a lead style.
    std::pair<std::string, std::string> lead_style_image(const Record& inspection) const;
    // The stored season, else the seasons of its loaded production orders (one
    // per line), else the season of its single style in the tech-pack records.
    std::string display_season(const Record& inspection) const;
    // A copy of the inspection as the tab shows it: the display season, and
    // `image_path`, `image_style` and `style` from the lead style's picture.
    Record display_row(const Record& inspection) const;

private:
    const Record* order_of(const std::string& id) const;
    std::string order_picture_of(const std::string& style) const;

    QaRowSources sources_;
    bool indexed_ = true;
    std::unordered_map<std::string, const Record*> orders_by_id_;
    std::unordered_map<std::string, std::string> order_picture_by_style_;  // the first order of a style with one
};

// Indexed when there are more than a few.
std::vector<Record> qa_display_rows(const std::vector<Record>& inspections, const QaRowSources& sources);

}  // namespace moravel::data::quality
