/*
 * Keeps the sign-in memory in two places: a JSON file with the last e-mail, the history and the
 * account addresses, and the secret service with the passwords. Loading joins both into an
 * AuthMemory and moves over passwords found in the file. persist_auth_settings derives the next
 * AuthMemory from the current one, brings the secret service in line with it and writes the file
 * last.
 */
#include "net/auth_settings.h"

#include "core/fileutil.h"
#include "core/text.h"

#include <algorithm>

namespace moravel::net {

namespace fs = std::filesystem;

Record load_auth_settings(const fs::path& path) {
    try {
        auto text = read_file(path);
        if (!text) return Record::object();
        // With exceptions turned off, a syntax error gives a discarded value, which the next line
        // tests for.
        Record parsed = Record::parse(*text, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) return Record::object();
        return parsed;
    } catch (...) {
        return Record::object();
    }
}

Record save_auth_settings(const fs::path& path, const Record& payload) {
    Record data = payload.is_object() ? payload : Record::object();
    // The replace handler puts a substitute character for invalid UTF-8, where dump would
    // otherwise throw. The returned record still has the original bytes.
    write_private_file(path, data.dump(2, ' ', false, Json::error_handler_t::replace));
    return data;
}

// The pointer leads into remembered_accounts and holds only until that list changes; null means
// that the address is not remembered.
const std::string* AuthMemory::password_for(std::string_view address) const {
    for (const auto& [key, password] : remembered_accounts)
        if (key == address) return &password;
    return nullptr;
}

void AuthMemory::forget(std::string_view address) {
    std::erase_if(remembered_accounts, [&](const auto& entry) { return entry.first == address; });
}

namespace {

struct FileMemory {
    std::string email;
    std::vector<std::string> history;
    // address -> the plain-text password an older file held ("" for none)
    std::vector<std::pair<std::string, std::string>> accounts;
};

// Fields of the wrong type are skipped one by one, so a damaged entry does not cost the rest. An
// account whose value is not text still counts, with an empty password.
FileMemory read_memory(const Record& file) {
    FileMemory m;
    m.email = record_trimmed(file, "email");
    if (auto it = file.find("login_history"); it != file.end() && it->is_array())
        for (const auto& entry : *it)
            if (entry.is_string())
                if (std::string a = trim(entry.get<std::string>()); !a.empty()) m.history.push_back(a);
    if (auto it = file.find("remembered_accounts"); it != file.end() && it->is_object())
        for (const auto& [key, value] : it->items()) {
            std::string address = trim(key);
            if (address.empty()) continue;
            std::string legacy = value.is_string() ? value.get<std::string>() : std::string();
            m.accounts.emplace_back(address, legacy);
        }
    return m;
}

// Writes the addresses alone: whatever passwords the list holds, each value in the file is an
// empty string.
Json accounts_json(const std::vector<std::pair<std::string, std::string>>& accounts) {
    Json out = Json::object();
    for (const auto& entry : accounts) out[entry.first] = "";
    return out;
}

}  // namespace

// The result has no remembered accounts. It must not serve as `current` for persist_auth_settings,
// which would then delete the stored passwords of the other addresses.
AuthMemory load_auth_file_memory(const fs::path& path) {
    FileMemory fm = read_memory(load_auth_settings(path));
    AuthMemory memory;
    memory.email = std::move(fm.email);
    memory.login_history = std::move(fm.history);
    return memory;
}

AuthMemory load_auth_memory(const fs::path& path, std::string_view secret_service) {
    Record file = load_auth_settings(path);
    FileMemory fm = read_memory(file);
    AuthMemory memory;
    memory.email = fm.email;
    memory.login_history = fm.history;
    bool had_plain_text = false;
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& [address, legacy] : fm.accounts) {
        if (!legacy.empty()) {
            // An older file kept this password in clear: move it.
            had_plain_text = true;
            // Only a password the secret service took is listed in `kept`; a refused one is left
            // out, and the address disappears from the file with it.
            if (platform::store_secret(secret_service, address, legacy)) {
                memory.remembered_accounts.emplace_back(address, legacy);
                kept.emplace_back(address, "");
            }
            continue;
        }
        if (auto stored = platform::lookup_secret(secret_service, address)) {
            memory.remembered_accounts.emplace_back(address, *stored);
            kept.emplace_back(address, "");
        } else {
            kept.emplace_back(address, "");  // a secret service that is down now may answer later
        }
    }
    // A file without plain-text passwords is not rewritten. Otherwise only the account map is
    // replaced, and the file's other fields stay as read.
    if (had_plain_text) {
        file["remembered_accounts"] = accounts_json(kept);
        try {
            save_auth_settings(path, file);
        } catch (...) {
            // The file stays as it was; the next successful sign-in rewrites it.
        }
    }
    return memory;
}

// Secrets are changed before the file is written, so when save_auth_settings throws, the secret
// service already has the new state and the caller gets no new memory.
AuthMemory persist_auth_settings(const fs::path& path, const AuthMemory& current, std::string_view email_text,
                                 std::string_view password, bool remember, std::string_view secret_service) {
    std::string email = trim(email_text);
    AuthMemory next;
    next.email = email;

    // Dropping the address before putting it first avoids duplicates: history b, a with a signing
    // in becomes a, b. A new address on a full list of 12 pushes out the last one.
    for (const auto& entry : current.login_history)
        if (entry != email) next.login_history.push_back(entry);
    if (!email.empty()) next.login_history.insert(next.login_history.begin(), email);
    if (next.login_history.size() > LOGIN_HISTORY_LIMIT) next.login_history.resize(LOGIN_HISTORY_LIMIT);

    next.remembered_accounts = current.remembered_accounts;
    // A blank e-mail leaves the remembered accounts as they were.
    if (!email.empty()) {
        if (remember) {
            std::string typed(password);
            if (platform::store_secret(secret_service, email, typed)) {
                auto it = std::find_if(next.remembered_accounts.begin(), next.remembered_accounts.end(),
                                       [&](const auto& entry) { return entry.first == email; });
                if (it != next.remembered_accounts.end()) it->second = typed;
                else next.remembered_accounts.emplace_back(email, typed);
            } else {
                next.forget(email);  // no secret service: not remembered
            }
        } else {
            next.forget(email);
        }
    }
    // Removes every entry under `secret_service` that has no place in the new memory, so secrets
    // of another kind must not be kept under that service name.
    for (const auto& address : platform::secret_accounts(secret_service))
        if (!next.password_for(address)) platform::delete_secret(secret_service, address);

    Record file = Record::object();
    file["email"] = email;
    file["remember_password"] = remember;
    file["login_history"] = next.login_history;
    file["remembered_accounts"] = accounts_json(next.remembered_accounts);
    save_auth_settings(path, file);
    return next;
}

}  // namespace moravel::net
