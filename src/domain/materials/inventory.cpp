/*
 * Joins two sets of sums into stock rows: ordered quantities, added up by style, item and unit,
 * and stock moves, which also name a warehouse. Each move yields one row, and an order without a
 * move yields none. Quantities stay whole ten-thousandths until they are written as text, so no
 * rounding enters the subtraction.
 */
#include "domain/materials/inventory.h"

#include "domain/materials/records.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace moravel::domain::materials {

std::string inventory_row_id(const std::string& warehouse_code, const std::string& style_code,
                             const std::string& item_code, const std::string& uom) {
    return warehouse_code + "|" + style_code + "|" + item_code + "|" + uom;
}

std::vector<Record> build_inventory_rows(const store::MaterialStockSums& sums) {
    std::map<std::tuple<std::string, std::string, std::string>, std::int64_t> ordered;
    // The key has no warehouse, so each warehouse holding the same item shows the full ordered
    // quantity; adding that column across warehouses would count it repeatedly.
    for (const auto& sum : sums.ordered) ordered[{sum.style_code, sum.item_code, sum.uom}] += sum.ordered_e4;
    std::vector<const store::MaterialStockMove*> moves;
    moves.reserve(sums.moves.size());
    // Sorting pointers leaves the const input in place and copies no moves.
    for (const auto& move : sums.moves) moves.push_back(&move);
    std::sort(moves.begin(), moves.end(), [](const auto* a, const auto* b) {
        return std::tie(a->warehouse_code, a->style_code, a->item_code, a->uom) <
               std::tie(b->warehouse_code, b->style_code, b->item_code, b->uom);
    });
    std::vector<Record> rows;
    rows.reserve(moves.size());
    // Moves are not merged here: the input must hold one per warehouse, style, item and unit, or
    // two rows would share an inventory_id. With 400000 received and 150000 issued, 250000 is on
    // hand, that is 25 units. A larger issue gives a negative quantity, which is kept.
    for (const auto* move : moves) {
        auto it = ordered.find({move->style_code, move->item_code, move->uom});
        const std::int64_t ordered_e4 = it == ordered.end() ? 0 : it->second;
        rows.push_back(Record{{"inventory_id", inventory_row_id(move->warehouse_code, move->style_code,
                                                                move->item_code, move->uom)},
                              {"warehouse_code", move->warehouse_code},
                              {"style_code", move->style_code},
                              {"item_code", move->item_code},
                              {"uom", move->uom},
                              {"ordered_qty", material_e4_text(ordered_e4)},
                              {"received_qty", material_e4_text(move->received_e4)},
                              {"issued_qty", material_e4_text(move->issued_e4)},
                              {"on_hand_qty", material_e4_text(move->received_e4 - move->issued_e4)}});
    }
    return rows;
}

}  // namespace moravel::domain::materials
