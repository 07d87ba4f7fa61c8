#pragma once
// Account identity rules shared by every form and store: e-mail addresses and roles.
#include "core/record.h"

#include <string>
#include <string_view>

namespace moravel {

// Trimmed and in lower case; the form every store keeps and compares.
std::string normalize_email(std::string_view email);

// After trimming: exactly one "@", no white space, something before the "@",
// and after it a "." that is neither its first nor its last character.
bool is_valid_email(std::string_view text);

// "user", "moderate" or "admin"; empty and every other text give "user".
std::string normalize_role(std::string_view role);

}  // namespace moravel
