/*
 * Reads the supplier list from the server's setting and sends saves and deletes of single
 * suppliers. A change goes first to the server's supplier operation; only a 404 leads to the
 * second road, which reads the whole list, changes it and writes it back. Both roads fill the same
 * result, so the public save and delete need not know which one ran.
 */
#include "data/bom/suppliers.h"

#include "core/display.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/record_edits.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/bom/source.h"
#include "net/operations_bom.h"
#include "net/operations_settings.h"
#include "store/bom.h"

#include <algorithm>
#include <stdexcept>

namespace moravel::data::bom {

namespace {

// Stored ids are trimmed before the comparison, the given one is not. No match gives `end()`,
// which callers must test before use.
std::vector<Record>::iterator supplier_with_id(std::vector<Record>& rows, const std::string& id) {
    return std::find_if(rows.begin(), rows.end(), [&](const Record& row) { return record_trimmed(row, "supplier_id") == id; });
}

}  // namespace

namespace {

// A server without the entry operations: the whole list, read now (the read
// must work), changed here and written back.
domain::bom::SupplierChangeResult change_whole_server_list(const data::DataContext& ctx, const Json& change,
                                                           bool is_save) {
    // Declared before the read and alive until the function returns, so it spans the read, the
    // change and the write as one sequence.
    net::HeldAppSettingKey held(domain::bom::SUPPLIER_RECORDS_SETTING);
    auto value = net::fetch_app_setting(ctx.server_settings(), domain::bom::SUPPLIER_RECORDS_SETTING, Json::array());
    std::vector<Record> rows = domain::bom::normalize_supplier_list(value ? *value : Json());
    domain::bom::SupplierChangeResult result;
    if (is_save) {
        // The dereference relies on the row in the change normalising. The public save meets this
        // by returning early for a row that does not, before a change is built.
        Record row = *store::normalize_supplier_row(change.at("supplier"));
        std::string id = record_trimmed(row, "supplier_id");
        auto it = supplier_with_id(rows, id);
        if (it == rows.end()) rows.push_back(row);
        else *it = row;
        result.supplier = row;
    } else {
        std::string id = json_text(change.value("supplier_id", Json()));
        auto before = rows.size();
        // Removes each row with the id, and the change in size tells whether there was one. The
        // list is written back either way.
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const Record& r) { return record_trimmed(r, "supplier_id") == id; }),
                   rows.end());
        result.deleted = rows.size() != before;
    }
    Json list = Json::array();
    for (const auto& row : rows) list.push_back(row);
    Json stored = net::save_app_setting(ctx.server_settings(), domain::bom::SUPPLIER_RECORDS_SETTING, list);
    result.suppliers = domain::bom::normalize_supplier_list(stored.is_array() ? stored : list);
    if (is_save) {
        // Looks the supplier up again in the list the server gave back, so the caller gets it as
        // stored. If it is not there, the row that was sent stays in the result.
        std::string id = json_text(result.supplier.value("supplier_id", Json()));
        auto it = supplier_with_id(result.suppliers, id);
        if (it != result.suppliers.end()) result.supplier = *it;
    }
    return result;
}

}  // namespace

namespace {

domain::bom::SupplierChangeResult send_supplier_change(const data::DataContext& ctx, const Json& change, bool is_save) {
    ctx.ensure_local_server_running();
    try {
        Record reply = net::save_supplier_change(ctx.server_settings(), change);
        domain::bom::SupplierChangeResult result;
        result.suppliers = domain::bom::normalize_supplier_list(reply.value("suppliers", Json()));
        result.supplier = reply.value("supplier", Json());
        result.deleted = reply.value("deleted", false);
        return result;
    } catch (const std::exception& error) {
        // Any other failure may have come after the server took the change, so it is raised rather
        // than tried again through the whole list.
        if (!data::bom::is_bom_missing_endpoint_error(error)) throw;
    }
    return change_whole_server_list(ctx, change, is_save);
}

}  // namespace

domain::bom::SupplierRows load_supplier_rows_from_source(const data::DataContext& ctx) {
    domain::bom::SupplierRows out;
    // The server's list is the answer, empty or not; a failed read is raised.
    ctx.ensure_local_server_running();
    auto value = net::fetch_app_setting(ctx.server_settings(), domain::bom::SUPPLIER_RECORDS_SETTING, Json::array());
    out.rows = domain::bom::normalize_supplier_list(value ? *value : Json());
    out.from_server = true;
    return out;
}

Record save_supplier_row_to_source(const data::DataContext& ctx, const Record& row, const Json& base) {
    auto normalised = store::normalize_supplier_row(row);
    // A row that does not normalise gives an empty object and nothing is sent.
    if (!normalised) return Record::object();
    domain::bom::SupplierChangeResult result =
        send_supplier_change(ctx, domain::bom::supplier_save_change(*normalised, base), true);
    // A reply without a supplier object still gives the caller the normalised row it asked to
    // store.
    return result.supplier.is_object() ? Record(result.supplier) : *normalised;
}

void delete_supplier_row_from_source(const data::DataContext& ctx, std::string_view supplier_id, const Json& base) {
    std::string id = trim(supplier_id);
    if (id.empty()) return;
    send_supplier_change(ctx, domain::bom::supplier_delete_change(id, base), false);
}

}  // namespace moravel::data::bom
