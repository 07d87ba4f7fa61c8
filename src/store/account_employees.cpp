/*
 * Reads and writes employee rows on a connection the caller already holds, so the work belongs to
 * the caller's transaction. A row holds the employee as a JSON document with some fields repeated
 * in columns. Reading lets the id, e-mail and time stamp columns win over the document, and
 * writing fills the document and its columns from one record, which keeps them in step.
 */
#include "store/account_employees.h"

#include "core/identity.h"
#include "core/text.h"
#include "store/connection.h"

namespace moravel::store {

namespace {

constexpr const char* SELECT_LINKED_EMPLOYEES =
    "SELECT employee_id, user_email, full_name, employee_json, created_at, updated_at FROM hr_employees";

Record stored_employee(const CompatRow& row) {
    Record employee = parse_record_json(row.text("employee_json"));
    employee["employee_id"] = row.text("employee_id");
    employee["user_email"] = row.text("user_email");
    // An empty time stamp column leaves the value from the document, if it has one.
    if (!row.text("created_at").empty()) employee["created_at"] = row.text("created_at");
    if (!row.text("updated_at").empty()) employee["updated_at"] = row.text("updated_at");
    return employee;
}

void write_linked_employee(Connection& conn, const Record& employee) {
    // Without an e-mail the column gets NULL, while the document keeps the field as given. On a
    // conflict created_at is not among the updated columns, so the first one stays.
    const std::string email = record_text(employee, "user_email");
    conn.execute(
        "INSERT INTO hr_employees (employee_id, user_email, full_name, employee_json, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) "
        "ON CONFLICT(employee_id) DO UPDATE SET user_email = excluded.user_email, full_name = excluded.full_name, "
        "employee_json = excluded.employee_json, updated_at = CURRENT_TIMESTAMP",
        {employee["employee_id"], email.empty() ? Json() : Json(email), employee["full_name"], dump_json(employee)});
}

}  // namespace

std::optional<Record> employee_with_id(Connection& conn, std::string_view employee_id) {
    std::string id = trim(employee_id);
    if (id.empty()) return std::nullopt;
    auto row = conn.execute(std::string(SELECT_LINKED_EMPLOYEES) + " WHERE employee_id = ?", {id}).fetchone();
    if (!row) return std::nullopt;
    return stored_employee(*row);
}

std::optional<Record> employee_linked_to(Connection& conn, std::string_view email) {
    std::string key = normalize_email(email);
    if (key.empty()) return std::nullopt;
    auto row = conn.execute(std::string(SELECT_LINKED_EMPLOYEES) + " WHERE LOWER(TRIM(user_email)) = ?", {key})
                   .fetchone();
    if (!row) return std::nullopt;
    return stored_employee(*row);
}

Record insert_employee(Connection& conn, const Record& employee) {
    write_linked_employee(conn, employee);
    // Reading the row back adds the time stamps the database set; the given record is returned
    // when the lookup finds nothing.
    auto stored = employee_with_id(conn, record_text(employee, "employee_id"));
    return stored ? *stored : employee;
}

void unlink_employees(Connection& conn, const std::vector<std::string>& emails) {
    for (const auto& raw : emails) {
        std::string key = normalize_email(raw);
        if (key.empty()) continue;
        // Several rows can match, because the comparison ignores case and outer spaces. They are
        // fetched in full before the loop writes to the same table.
        for (const auto& row :
             conn.execute(std::string(SELECT_LINKED_EMPLOYEES) + " WHERE LOWER(TRIM(user_email)) = ?", {key}).fetchall()) {
            Record employee = stored_employee(row);
            employee["user_email"] = "";
            write_linked_employee(conn, employee);
        }
    }
}

}  // namespace moravel::store
