#include "store/schema.h"

namespace moravel::store {

// Time-stamp columns default to the database's own current time.
#define STAMP " TEXT DEFAULT CURRENT_TIMESTAMP"

const std::vector<TableDefinition>& schema_tables() {
    static const std::vector<TableDefinition> tables = {
        {"purchase_orders",
         "CREATE TABLE IF NOT EXISTS purchase_orders ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, po_number TEXT NOT NULL, po_date TEXT, po_time TEXT, "
         "simple_domestic_pt TEXT, dept_number TEXT, vendor_name TEXT, vendor_address TEXT, vendor_attention TEXT, "
         "vendor_email TEXT, buyer_name TEXT, buyer_email TEXT, shipping_address TEXT, mailing_address TEXT, "
         "ship_to_name TEXT, ship_to_address TEXT, mark_for TEXT, store_number TEXT, order_date TEXT, ship_date TEXT, "
         "cancel_date TEXT, duns TEXT, duvidu_code TEXT, purchase_disc TEXT, post_dist TEXT, co_op TEXT, "
         "fob_point TEXT, terms TEXT, as_of TEXT, rtv TEXT, reference_number TEXT, new_store_disc TEXT, "
         "freight_allowance TEXT, total_packs_ordered TEXT, total_units TEXT, total_cost TEXT, total_qty TEXT, "
         "special_instructions TEXT, source_pdf TEXT, status TEXT NOT NULL DEFAULT 'draft', "
         "is_active INTEGER NOT NULL DEFAULT 1, raw_json TEXT NOT NULL, created_at" STAMP ", updated_at" STAMP ", "
         "duplicate_signature TEXT, style_summary TEXT)"},
        {"purchase_order_items",
         "CREATE TABLE IF NOT EXISTS purchase_order_items ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, "
         "purchase_order_id INTEGER NOT NULL REFERENCES purchase_orders(id) ON DELETE CASCADE, "
         "sku TEXT, mfg_style TEXT, mfg_color TEXT, size_desc TEXT, description TEXT, upc TEXT, cost_unit TEXT, "
         "comp TEXT, retail TEXT, pack_qty TEXT, total_packs TEXT, total_units TEXT)"},
        {"costing_imports",
         "CREATE TABLE IF NOT EXISTS costing_imports ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, collection TEXT, season TEXT, source_pdf TEXT NOT NULL, "
         "debug_dir TEXT, raw_json TEXT NOT NULL, created_at" STAMP ", updated_at" STAMP ")"},
        {"costing_variants",
         "CREATE TABLE IF NOT EXISTS costing_variants ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, "
         "costing_import_id INTEGER NOT NULL REFERENCES costing_imports(id) ON DELETE CASCADE, "
         "style_code TEXT, color_label TEXT, description TEXT, image_path TEXT, page_image_path TEXT, "
         "page_number INTEGER, crop_meta_json TEXT, collection TEXT, season TEXT, "
         "created_at" STAMP ", updated_at" STAMP ")"},
        {"costing_ws_imports",
         "CREATE TABLE IF NOT EXISTS costing_ws_imports ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, collection TEXT, season TEXT, source_workbook TEXT NOT NULL, "
         "source_sheet TEXT, raw_json TEXT NOT NULL, created_at" STAMP ", updated_at" STAMP ")"},
        {"costing_ws_rows",
         "CREATE TABLE IF NOT EXISTS costing_ws_rows ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, "
         "costing_ws_import_id INTEGER NOT NULL REFERENCES costing_ws_imports(id) ON DELETE CASCADE, "
         "dept_number TEXT, mj_class TEXT, sub_class TEXT, brand TEXT, style_code TEXT, description TEXT, "
         "fabrication TEXT, composition TEXT, manf_color TEXT, color_code TEXT, product_type TEXT, ticket_type TEXT, "
         "packing_type TEXT, total_units INTEGER, allocation_multiple INTEGER, min_qty INTEGER, max_qty INTEGER, "
         "inner_pack INTEGER, outer_pack INTEGER, size_range TEXT, size_scale TEXT, est_cbm REAL, "
         "hanger_supplier TEXT, hanger_type TEXT, item_type_for_freight TEXT, item_retail REAL, po_number TEXT, "
         "color_label TEXT, collection TEXT, season TEXT, source_row_number INTEGER, "
         "status TEXT NOT NULL DEFAULT 'draft', is_active INTEGER NOT NULL DEFAULT 1, "
         "created_at" STAMP ", updated_at" STAMP ")"},
        {"users",
         "CREATE TABLE IF NOT EXISTS users ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL, "
         "display_name TEXT, role TEXT NOT NULL DEFAULT 'user', is_active INTEGER NOT NULL DEFAULT 1, "
         "approval_status TEXT NOT NULL DEFAULT 'approved', approved_by TEXT, approved_at TEXT, "
         "created_at" STAMP ", updated_at" STAMP ")"},
        {"password_reset_tokens",
         "CREATE TABLE IF NOT EXISTS password_reset_tokens ("
         "token TEXT PRIMARY KEY, email TEXT NOT NULL, expires_at TEXT NOT NULL, used_at TEXT, "
         "created_at" STAMP ")"},
        {"user_sessions",
         "CREATE TABLE IF NOT EXISTS user_sessions ("
         "email TEXT PRIMARY KEY, device_id TEXT NOT NULL, device_name TEXT, "
         "client_type TEXT NOT NULL DEFAULT 'desktop', session_token TEXT NOT NULL, "
         "login_at" STAMP ", last_seen_at" STAMP ", expires_at TEXT NOT NULL, ended_at TEXT)"},
        {"app_settings",
         "CREATE TABLE IF NOT EXISTS app_settings ("
         "setting_key TEXT PRIMARY KEY, value_json TEXT NOT NULL, updated_at" STAMP ")"},
        {"tech_pack_records",
         "CREATE TABLE IF NOT EXISTS tech_pack_records ("
         "style_code TEXT PRIMARY KEY, record_json TEXT NOT NULL, created_at" STAMP ", updated_at" STAMP ")"},
        {"costing_forms",
         "CREATE TABLE IF NOT EXISTS costing_forms ("
         "form_seq INTEGER PRIMARY KEY AUTOINCREMENT, style_code TEXT NOT NULL, form_option TEXT NOT NULL, "
         "status TEXT, record_json TEXT NOT NULL, created_at" STAMP ", updated_at" STAMP ")"},
        // What users stored of each production order, beside the order its
        // purchase order builds; `revised_at` is the overlay's own revised time.
        {"production_order_overlays",
         "CREATE TABLE IF NOT EXISTS production_order_overlays ("
         "record_id TEXT PRIMARY KEY, style_season TEXT NOT NULL DEFAULT '', record_json TEXT NOT NULL, "
         "revised_at TEXT NOT NULL DEFAULT '', created_at" STAMP ")"},
        {"sample_records",
         "CREATE TABLE IF NOT EXISTS sample_records ("
         "record_id TEXT PRIMARY KEY, style_code TEXT, request_number TEXT, record_json TEXT NOT NULL, "
         "created_at" STAMP ", updated_at" STAMP ")"},
        {"bom_headers",
         "CREATE TABLE IF NOT EXISTS bom_headers ("
         "bom_id TEXT PRIMARY KEY, style_code TEXT NOT NULL, bom_version TEXT NOT NULL, bom_name TEXT, season TEXT, "
         "collection TEXT, parent_type TEXT, source_type TEXT, source_style_code TEXT, source_note TEXT, "
         "status TEXT NOT NULL DEFAULT 'draft', is_active INTEGER NOT NULL DEFAULT 1, "
         "created_at" STAMP ", updated_at" STAMP ")"},
        {"bom_items",
         "CREATE TABLE IF NOT EXISTS bom_items ("
         "item_id TEXT PRIMARY KEY, bom_id TEXT NOT NULL REFERENCES bom_headers(bom_id) ON DELETE CASCADE, "
         "style_code TEXT NOT NULL, item_code TEXT NOT NULL, item_name TEXT NOT NULL, item_type TEXT NOT NULL, "
         "section TEXT, article_ref TEXT, color TEXT, color_code TEXT, description TEXT, composition TEXT, "
         "position_of_use TEXT, spec_summary TEXT, uom TEXT, qty_per_garment TEXT, trim_size_um TEXT, "
         "trim_size_unit TEXT, length_value TEXT, length_unit TEXT, width_value TEXT, width_unit TEXT, "
         "gsm_value TEXT, gsm_unit TEXT, waste_percent TEXT, tech_comment TEXT, default_supplier TEXT, "
         "supplier_item_code TEXT, moq TEXT, moq_unit TEXT, moq_charge TEXT, moq_charge_unit TEXT, mcq TEXT, "
         "mcq_unit TEXT, mcq_charge TEXT, mcq_charge_unit TEXT, lead_time TEXT, lead_time_unit TEXT, "
         "sample_lead_time TEXT, sample_lead_time_unit TEXT, purchase_uom TEXT, standard_price TEXT, currency TEXT, "
         "purchase_note TEXT, fds_date TEXT, image_path TEXT, status TEXT NOT NULL DEFAULT 'draft', "
         "source_style_code TEXT, source_section TEXT, source_section_index TEXT, source_item_index TEXT, "
         "source_payload_json TEXT, created_at" STAMP ", updated_at" STAMP ")"},
        {"suppliers",
         "CREATE TABLE IF NOT EXISTS suppliers ("
         "supplier_id TEXT PRIMARY KEY, supplier_code TEXT NOT NULL, supplier_name TEXT NOT NULL, short_name TEXT, "
         "supplier_type TEXT, status TEXT NOT NULL DEFAULT 'Active', contact_person TEXT, phone TEXT, email TEXT, "
         "country TEXT, city TEXT, address_line TEXT, tax_code TEXT, payment_term TEXT, currency TEXT, note TEXT, "
         "created_at" STAMP ", updated_at" STAMP ")"},
        {"hr_employees",
         "CREATE TABLE IF NOT EXISTS hr_employees ("
         "employee_id TEXT PRIMARY KEY, user_email TEXT, full_name TEXT, employee_json TEXT NOT NULL, "
         "created_at" STAMP ", updated_at" STAMP ")"},
        {"hr_attendance_records",
         "CREATE TABLE IF NOT EXISTS hr_attendance_records ("
         "attendance_id TEXT PRIMARY KEY, employee_id TEXT NOT NULL, user_email TEXT, work_date TEXT NOT NULL, "
         "record_json TEXT NOT NULL, created_at" STAMP ", updated_at" STAMP ")"},
        {"tech_pack_hidden_styles",
         "CREATE TABLE IF NOT EXISTS tech_pack_hidden_styles (style_code TEXT PRIMARY KEY, updated_at" STAMP ")"},
        {"permission_role_defaults",
         "CREATE TABLE IF NOT EXISTS permission_role_defaults ("
         "role TEXT PRIMARY KEY, modules_json TEXT NOT NULL, actions_json TEXT NOT NULL, updated_at" STAMP ")"},
        {"shared_list_groups",
         "CREATE TABLE IF NOT EXISTS shared_list_groups ("
         "group_key TEXT PRIMARY KEY, position INTEGER NOT NULL, label TEXT NOT NULL DEFAULT '', "
         "leader TEXT NOT NULL DEFAULT '', manager TEXT NOT NULL DEFAULT '', custom INTEGER NOT NULL DEFAULT 0, "
         "updated_at" STAMP ")"},
        {"shared_list_members",
         "CREATE TABLE IF NOT EXISTS shared_list_members ("
         "group_key TEXT NOT NULL, member_key TEXT NOT NULL, member TEXT NOT NULL, position INTEGER NOT NULL, "
         "PRIMARY KEY (group_key, member_key))"},
        {"shared_list_deleted_groups", "CREATE TABLE IF NOT EXISTS shared_list_deleted_groups (group_key TEXT PRIMARY KEY)"},
        {"permission_user_overrides",
         "CREATE TABLE IF NOT EXISTS permission_user_overrides ("
         "email TEXT PRIMARY KEY, role_hint TEXT NOT NULL, modules_json TEXT NOT NULL, actions_json TEXT NOT NULL, "
         "updated_at" STAMP ")"},
        // One row per inspection: the record (without its report) beside the
        // columns the quality tab filters on, the report apart.
        {"qa_inspections",
         "CREATE TABLE IF NOT EXISTS qa_inspections ("
         "inspection_id TEXT PRIMARY KEY, report_number TEXT, inspection_type TEXT, status TEXT, result TEXT, "
         "booking_date TEXT, inspection_date TEXT, factory_code TEXT, buyer TEXT, style_group TEXT, "
         "record_json TEXT NOT NULL, report_json TEXT, created_at" STAMP ", updated_at" STAMP ")"},
        // The production orders each inspection books (the type rule reads them).
        {"qa_inspection_orders",
         "CREATE TABLE IF NOT EXISTS qa_inspection_orders ("
         "inspection_id TEXT NOT NULL, production_record_id TEXT NOT NULL, "
         "PRIMARY KEY (inspection_id, production_record_id))"},
        // Every report number ever given; a deleted inspection's stays taken.
        {"qa_report_numbers",
         "CREATE TABLE IF NOT EXISTS qa_report_numbers ("
         "report_number TEXT PRIMARY KEY, number_base TEXT NOT NULL, inspection_id TEXT NOT NULL)"},
        {"qa_defect_codes",
         "CREATE TABLE IF NOT EXISTS qa_defect_codes ("
         "defect_code TEXT PRIMARY KEY, position INTEGER NOT NULL, row_json TEXT NOT NULL, updated_at" STAMP ")"},
        // Material documents, one row per document: the record beside the
        // columns their sums group by, each quantity as whole ten-thousandths.
        // An order made for a shared material holds the digest of its marker.
        {"material_purchase_orders",
         "CREATE TABLE IF NOT EXISTS material_purchase_orders ("
         "record_id TEXT PRIMARY KEY, mpo_number TEXT, item_id TEXT, style_code TEXT, item_code TEXT, "
         "purchase_uom TEXT, ordered_qty_e4 BIGINT NOT NULL DEFAULT 0, auto_material_key TEXT, "
         "record_json TEXT NOT NULL, revised_at TEXT NOT NULL DEFAULT '')"},
        {"material_receipts",
         "CREATE TABLE IF NOT EXISTS material_receipts ("
         "receipt_id TEXT PRIMARY KEY, receipt_number TEXT, po_record_id TEXT, mpo_number TEXT, item_id TEXT, "
         "style_code TEXT, item_code TEXT, uom TEXT, status TEXT, received_qty_e4 BIGINT NOT NULL DEFAULT 0, "
         "record_json TEXT NOT NULL, revised_at TEXT NOT NULL DEFAULT '', warehouse_code TEXT)"},
        {"material_issues",
         "CREATE TABLE IF NOT EXISTS material_issues ("
         "issue_id TEXT PRIMARY KEY, issue_number TEXT, item_id TEXT, style_code TEXT, item_code TEXT, uom TEXT, "
         "warehouse_code TEXT, issued_qty_e4 BIGINT NOT NULL DEFAULT 0, record_json TEXT NOT NULL, "
         "revised_at TEXT NOT NULL DEFAULT '')"},
        {"warehouses",
         "CREATE TABLE IF NOT EXISTS warehouses ("
         "warehouse_id TEXT PRIMARY KEY, warehouse_code TEXT, record_json TEXT NOT NULL, "
         "revised_at TEXT NOT NULL DEFAULT '')"},
        // Every receipt and automatic order number the server gave.
        {"material_document_numbers",
         "CREATE TABLE IF NOT EXISTS material_document_numbers (number TEXT PRIMARY KEY, record_id TEXT NOT NULL)"},
        // The last number the server gave under each prefix ("GR-20261217").
        {"material_number_counters",
         "CREATE TABLE IF NOT EXISTS material_number_counters (prefix TEXT PRIMARY KEY, last_number BIGINT NOT NULL)"},
        // What an unfinished shared upload holds of its owner's quota, with the
        // database's time of its last chunk.
        {"shared_upload_reservations",
         "CREATE TABLE IF NOT EXISTS shared_upload_reservations ("
         "upload_id TEXT PRIMARY KEY, owner TEXT NOT NULL, reserved BIGINT NOT NULL, last_chunk_at TEXT NOT NULL)"},
        // Tech-pack files waiting for, or read by, the server's reader
        // processes. BIGINT holds epoch seconds past 2038 in both dialects.
        {"tech_pack_import_jobs",
         "CREATE TABLE IF NOT EXISTS tech_pack_import_jobs ("
         "job_id TEXT PRIMARY KEY, owner_email TEXT NOT NULL, filename TEXT NOT NULL, "
         "target_style_code TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'queued', "
         "error TEXT NOT NULL DEFAULT '', style_code TEXT NOT NULL DEFAULT '', attempts INTEGER NOT NULL DEFAULT 0, "
         "worker TEXT NOT NULL DEFAULT '', queued_at BIGINT NOT NULL, lease_until BIGINT NOT NULL DEFAULT 0, "
         "finished_at BIGINT NOT NULL DEFAULT 0, outcome TEXT NOT NULL DEFAULT '')"},
        // Audit rows, appended one per saved change; `listed` 0 keeps a latest
        // editor whose row the History list no longer shows.
        {"entity_history",
         "CREATE TABLE IF NOT EXISTS entity_history (id INTEGER PRIMARY KEY AUTOINCREMENT, history_id TEXT NOT NULL, "
         "scope TEXT NOT NULL, entity_key TEXT NOT NULL, entity_label TEXT, action TEXT, user_email TEXT, "
         "user_display_name TEXT, changed_at TEXT, summary TEXT, details_json TEXT, listed INTEGER NOT NULL DEFAULT 1, "
         "created_at" STAMP ")"},
    };
    return tables;
}

#undef STAMP

const std::vector<std::string>& schema_indexes() {
    static const std::vector<std::string> indexes = {
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_purchase_orders_identity ON purchase_orders(po_number, simple_domestic_pt, source_pdf)",
        "CREATE INDEX IF NOT EXISTS idx_tech_pack_import_jobs_status ON tech_pack_import_jobs(status, queued_at)",
        "CREATE INDEX IF NOT EXISTS idx_tech_pack_import_jobs_owner ON tech_pack_import_jobs(owner_email)",
        // One stored version per document content, decided where orders are stored.
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_purchase_orders_signature ON purchase_orders(duplicate_signature)",
        // Order lines are read, replaced and cascade-deleted by their order.
        "CREATE INDEX IF NOT EXISTS idx_purchase_order_items_order ON purchase_order_items(purchase_order_id)",
        "CREATE INDEX IF NOT EXISTS idx_sample_records_style_code ON sample_records(style_code)",
        // A report import pairs its rows with the stored samples by request number.
        "CREATE INDEX IF NOT EXISTS idx_sample_records_request_number ON sample_records(request_number)",
        // One form per style and option; a style's forms are read together.
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_costing_forms_identity ON costing_forms(style_code, form_option)",
        // A save gives the shared values to every order of its style and season.
        "CREATE INDEX IF NOT EXISTS idx_production_order_overlays_style_season ON production_order_overlays(style_season)",
        "CREATE INDEX IF NOT EXISTS idx_bom_headers_style_code ON bom_headers(style_code)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_bom_headers_identity ON bom_headers(style_code, bom_version)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_bom_items_bom_item_code ON bom_items(bom_id, item_code)",
        "CREATE INDEX IF NOT EXISTS idx_bom_items_style_code ON bom_items(style_code)",
        "CREATE INDEX IF NOT EXISTS idx_bom_items_type ON bom_items(item_type)",
        "CREATE INDEX IF NOT EXISTS idx_bom_items_supplier ON bom_items(default_supplier)",
        "CREATE INDEX IF NOT EXISTS idx_bom_items_status ON bom_items(status)",
        // Each data sheet import asks whether its sheet (article, date) is stored already.
        "CREATE INDEX IF NOT EXISTS idx_bom_items_fds_sheet ON bom_items(UPPER(TRIM(article_ref)), TRIM(fds_date))",
        // A batch finds the stored items of its item codes, letter case aside.
        "CREATE INDEX IF NOT EXISTS idx_bom_items_code_upper ON bom_items(UPPER(item_code))",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_suppliers_code ON suppliers(supplier_code)",
        "CREATE INDEX IF NOT EXISTS idx_suppliers_name ON suppliers(supplier_name)",
        "CREATE INDEX IF NOT EXISTS idx_suppliers_status ON suppliers(status)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_hr_employees_user_email ON hr_employees(user_email)",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_hr_attendance_employee_date ON hr_attendance_records(employee_id, work_date)",
        "CREATE INDEX IF NOT EXISTS idx_hr_attendance_work_date ON hr_attendance_records(work_date)",
        // A member added to a long shared list goes behind the group's last one.
        "CREATE INDEX IF NOT EXISTS idx_shared_list_members_position ON shared_list_members(group_key, position)",
        // No two inspections share a report number.
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_qa_inspections_report_number ON qa_inspections(report_number)",
        "CREATE INDEX IF NOT EXISTS idx_qa_inspection_orders_production ON qa_inspection_orders(production_record_id)",
        // A booking reads the numbers given for its base.
        "CREATE INDEX IF NOT EXISTS idx_qa_report_numbers_base ON qa_report_numbers(number_base)",
        // Every request finds its session by the token's digest.
        "CREATE INDEX IF NOT EXISTS idx_user_sessions_token ON user_sessions(session_token)",
        // One stored order per shared material that automatic orders were made for.
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_material_purchase_orders_auto_key ON material_purchase_orders(auto_material_key)",
        // The receipt history of one order line.
        "CREATE INDEX IF NOT EXISTS idx_material_receipts_po_item ON material_receipts(mpo_number, item_code)",
        // The stock of one (warehouse, style, item), read again after each save of a document of it.
        "CREATE INDEX IF NOT EXISTS idx_material_receipts_stock ON material_receipts(warehouse_code, style_code, item_code)",
        "CREATE INDEX IF NOT EXISTS idx_material_issues_stock ON material_issues(warehouse_code, style_code, item_code)",
        // A receipt's order line: its history and the received quantity its save checks.
        "CREATE INDEX IF NOT EXISTS idx_material_receipts_line ON material_receipts(po_record_id)",
        // A number to give is looked up among those the documents hold, letter case aside.
        "CREATE INDEX IF NOT EXISTS idx_material_receipts_number ON material_receipts(UPPER(receipt_number))",
        "CREATE INDEX IF NOT EXISTS idx_material_purchase_orders_number ON material_purchase_orders(UPPER(mpo_number))",
        // Lapsed upload reservations are found by the time of their last chunk.
        "CREATE INDEX IF NOT EXISTS idx_shared_upload_reservations_last_chunk ON shared_upload_reservations(last_chunk_at)",
        // A record's rows newest first (its latest editor); the History page by module and by date.
        "CREATE INDEX IF NOT EXISTS idx_entity_history_entity ON entity_history(scope, entity_key, id)",
        "CREATE INDEX IF NOT EXISTS idx_entity_history_scope ON entity_history(scope, id)",
        "CREATE INDEX IF NOT EXISTS idx_entity_history_changed ON entity_history(changed_at)",
    };
    return indexes;
}

namespace {
void run_schema_statement(Connection& conn, const std::string& sql) {
    conn.execute(conn.is_postgres() ? translate_schema_statement(sql) : sql);
}

// "CREATE [UNIQUE] INDEX IF NOT EXISTS <name> ON ..." -> <name>
std::string_view index_name_of(std::string_view sql) {
    constexpr std::string_view marker = "IF NOT EXISTS ";
    std::size_t start = sql.find(marker) + marker.size();
    return sql.substr(start, sql.find(' ', start) - start);
}
}  // namespace

void create_table(Connection& conn, std::string_view table_name) {
    for (const auto& table : schema_tables())
        if (table.name == table_name) return run_schema_statement(conn, table.create_sql);
    throw DatabaseError("Unknown table: " + std::string(table_name));
}

void create_index(Connection& conn, std::string_view index_name) {
    for (const auto& index : schema_indexes())
        if (index_name_of(index) == index_name) return run_schema_statement(conn, index);
    throw DatabaseError("Unknown index: " + std::string(index_name));
}

void create_schema(Connection& conn) {
    for (const auto& table : schema_tables()) run_schema_statement(conn, table.create_sql);
    for (const auto& index : schema_indexes()) run_schema_statement(conn, index);
}

}  // namespace moravel::store
