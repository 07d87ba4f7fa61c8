#pragma once
// Protected storage for secrets the user asks the system to remember: the
// desktop's secret service on Linux. Each entry belongs to the current user and
// is found by a service name and an account (an e-mail address, a user name).
// Where no secret service answers nothing is stored, and callers treat the
// secret as not remembered: a secret is never written anywhere else.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::platform {

// Service names of the secrets this system keeps.
inline constexpr const char* SIGN_IN_SECRET_SERVICE = "sign-in";
inline constexpr const char* SMTP_SECRET_SERVICE = "smtp";
inline constexpr const char* PLM_SECRET_SERVICE = "plm";

// Stores (or replaces) the secret; false when no secret service took it.
bool store_secret(std::string_view service, std::string_view account, std::string_view secret);
// The stored secret; nullopt when there is none or no secret service answers.
std::optional<std::string> lookup_secret(std::string_view service, std::string_view account);
// Removes the entry; true when the service answered (also when there was none).
bool delete_secret(std::string_view service, std::string_view account);
// The accounts that hold an entry under `service`, sorted; empty when no
// secret service answers.
std::vector<std::string> secret_accounts(std::string_view service);

}  // namespace moravel::platform
