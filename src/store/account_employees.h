#pragma once
// The employee records linked to accounts, inside an account change's own
// transaction: the employee a new account brings, and the links that a
// deleted account leaves behind.
#include "core/record.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::store {

class Connection;

// The stored employee of this id (in its stored form), or nothing. The
// records are the stored documents with the row's columns; the HR rules that
// read them are the caller's.
std::optional<Record> employee_with_id(Connection& conn, std::string_view employee_id);
// The stored employee linked to this e-mail, or nothing.
std::optional<Record> employee_linked_to(Connection& conn, std::string_view email);
// Stores a new employee, normalised by the caller; returns it as stored.
Record insert_employee(Connection& conn, const Record& employee);
// The employees linked to these e-mails stay, without the link.
void unlink_employees(Connection& conn, const std::vector<std::string>& emails);

}  // namespace moravel::store
