#pragma once
// The sign-in dialog's memory between runs: auth_settings.json (last e-mail,
// history, which accounts have a remembered password). The passwords live in
// the secret service under SIGN_IN_SECRET_SERVICE, never in the file.
#include "core/record.h"
#include "platform/secrets.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::net {

inline constexpr std::size_t LOGIN_HISTORY_LIMIT = 12;

// The file's object; an empty map when it is missing, unreadable, not JSON or
// not an object. Never throws.
Record load_auth_settings(const std::filesystem::path& path);
// Writes the payload (a non-object as an empty map) indented by two, creating
// the folder, and returns it. Throws AppError when it cannot be written.
Record save_auth_settings(const std::filesystem::path& path, const Record& payload);

// What the dialog keeps: the file's fields as read, with the remembered
// passwords from the secret service.
struct AuthMemory {
    std::string email;
    std::vector<std::string> login_history;
    // address -> remembered password, in the file's order
    std::vector<std::pair<std::string, std::string>> remembered_accounts;
    const std::string* password_for(std::string_view address) const;
    void forget(std::string_view address);
};

// The file's fields alone (e-mail and history), without asking the secret
// service: what a window shows at once while the passwords are read elsewhere.
AuthMemory load_auth_file_memory(const std::filesystem::path& path);

// Reads the file and the secret service. An address whose password the secret
// service cannot give counts as not remembered. A password that an older file
// held in plain text is moved into the secret service at once and the file is
// rewritten without it (where no secret service answers, it is dropped).
AuthMemory load_auth_memory(const std::filesystem::path& path,
                            std::string_view secret_service = platform::SIGN_IN_SECRET_SERVICE);

// The save after a successful sign-in: history with `email` first (at most
// 12), the password stored or forgotten by the remember box, every stored
// entry no longer in the map removed, and the file written (email,
// remember_password, login_history, remembered_accounts). Returns the new memory.
AuthMemory persist_auth_settings(const std::filesystem::path& path, const AuthMemory& current,
                                 std::string_view email, std::string_view password, bool remember,
                                 std::string_view secret_service = platform::SIGN_IN_SECRET_SERVICE);

}  // namespace moravel::net
