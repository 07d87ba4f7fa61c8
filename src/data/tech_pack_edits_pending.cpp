// Stand-ins until the store side of these saves exists.
#include "data/tech_pack_source.h"

#include <stdexcept>

namespace moravel::data {

// Throws on each call before looking at its arguments, so a caller never gets a set back and no
// hidden style changes.
std::set<std::string> change_tech_pack_hidden_styles_in_source(const DataContext&, const std::set<std::string>&,
                                                               const std::set<std::string>&) {
    throw std::runtime_error("Hiding styles is not available.");
}

// Likewise ends in the exception, with no record returned or stored.
Record save_tech_pack_record_edits_to_source(const DataContext&, const Json&, const RecordEdits&,
                                             const TechPackSourceHooks&) {
    throw std::runtime_error("Saving tech-pack edits is not available.");
}

}  // namespace moravel::data
