#pragma once
// The material requirement figures of BOM rows: the approved order demand of
// a row's styles times its tech-pack consumption per version, merged across
// styles into one group per shared material, set against what material orders,
// approved receipts and issues hold of that material. One pure function over
// rows, demand, document sums and a consumption index; it reads nothing.
#include "core/record.h"
#include "domain/materials/records.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace moravel::domain::bom {

// The family of a unit: lengths count in M, weights in KG, EA and SET each by
// themselves, any other unit by itself ("raw:U").
struct UomContext {
    std::string family;
    std::string common;
    double factor = 1.0;
};
UomContext uom_conversion_context(std::string_view unit);
// The quantity in `common` when both units are of one family; unchanged otherwise.
double convert_quantity_to_common_uom(double quantity, std::string_view unit, std::string_view common);

// The seven texts that make BOM rows one material: type, identifier, colour,
// colour code, garment size, unit family and common unit.
std::vector<std::string> bom_shared_material_key(const Record& row);
// `uom`, else `purchase_uom`, upper case; CONE for thread bought in cones.
std::string bom_requirement_uom(const Record& row);

// The demand of a row's styles (their `size` entries when given): total_qty,
// po_numbers, po_count, po_summary, style_code.
Json combine_po_summary_for_styles(const Json& demand, const std::vector<std::string>& styles,
                                   std::string_view size = "");

// The booking, production and settlement consumption lines of every tech pack,
// by style and then by the item ids and codes each line names (its own and
// the source ids of a group line). Made once per library.
class RequirementConsumptionIndex {
public:
    RequirementConsumptionIndex() = default;
    explicit RequirementConsumptionIndex(const std::vector<Record>& library);

    struct Match {
        std::array<double, 3> values{};    // booking, production, settlement per garment
        std::array<bool, 3> matched{};     // a line of the version matched
        std::array<bool, 3> nonzero{};     // a matching line of the version was above 0
        int line_count = 0;
    };
    Match find(const std::string& style, const std::string& item_id, const std::string& item_code) const;

private:
    struct Line {
        int version = 0;
        double consumption = 0.0;
    };
    struct StyleLines {
        std::vector<Line> lines;
        std::unordered_map<std::string, std::vector<std::size_t>> by_id, by_code;
    };
    std::unordered_map<std::string, StyleLines> styles_;
};

// What approved material documents hold per (item id, style, item code, unit),
// in ten-thousandths: the server's sums.
struct MaterialSumRow {
    std::string item_id;
    std::string style_code;
    std::string item_code;
    std::string uom;
    std::int64_t ordered_e4 = 0;
    std::int64_t received_e4 = 0;
    std::int64_t issued_e4 = 0;
};
std::vector<MaterialSumRow> material_sum_rows_from_json(const Json& items);

struct RequirementInputs {
    Json demand = Json::object();  // style -> {total_qty, po_numbers, by_size}
    std::vector<MaterialSumRow> sums;
    const RequirementConsumptionIndex* consumption = nullptr;
};

// Copies of the rows with the nine figures and the private values (keys
// beginning with "_"), same order; rows that are not approved show zeros.
std::vector<Record> compute_bom_requirement_rows(const std::vector<Record>& rows, const RequirementInputs& inputs);
// The same over rows given up: each row is moved into its result, not copied.
std::vector<Record> compute_bom_requirement_rows(std::vector<Record>&& rows, const RequirementInputs& inputs);

// A copy of a row that is not approved with zero figures in its unit; an
// approved row unchanged.
Record sanitize_bom_requirement_row(const Record& row);
// The same on the row itself.
void sanitize_bom_requirement_row_in_place(Record& row);

// One automatic order per shared material whose booking requirement is above
// what is on hand and still to come, from the first approved row with a
// consumption match, in list order. The quantity is in the row's purchase unit
// when of the group's family, else in the group's common unit.
std::vector<materials::AutoMaterialCandidate> auto_material_candidates(const std::vector<Record>& enriched);

}  // namespace moravel::domain::bom
