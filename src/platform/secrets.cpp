/*
 * Keeps secrets in the desktop's secret service through libsecret's synchronous calls; the Windows
 * branch stores nothing and finds nothing. Each operation takes one shared mutex, builds a lookup
 * table from service and account, makes its call and turns a GError into a plain failure result.
 * Entries are matched by the schema name and these attributes, so changing either would hide
 * entries already stored.
 */
#include "platform/secrets.h"

#include <algorithm>
#include <mutex>

#ifndef _WIN32
#include <libsecret/secret.h>
#endif

namespace moravel::platform {

#ifdef _WIN32

// The Credential Manager branch is not written yet: nothing is remembered.
bool store_secret(std::string_view, std::string_view, std::string_view) { return false; }
std::optional<std::string> lookup_secret(std::string_view, std::string_view) { return std::nullopt; }
bool delete_secret(std::string_view, std::string_view) { return false; }
std::vector<std::string> secret_accounts(std::string_view) { return {}; }

#else

namespace {

// The null name ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema value = {
        "com.palvor.brantelerpapp.Secret",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

// The sync calls of libsecret spin their own main loop; one at a time.
std::mutex& secret_mutex() {
    static std::mutex m;
    return m;
}

// The table is made without copy or free functions, so it only borrows pointers into the two
// strings here. That is why copying is forbidden and the object must outlive the libsecret call.
// Without an account the table matches every account of the service.
struct Attributes {
    GHashTable* table;
    std::string service;
    std::string account;
    Attributes(std::string_view s, std::optional<std::string_view> a)
        : table(g_hash_table_new(g_str_hash, g_str_equal)), service(s), account(a.value_or("")) {
        g_hash_table_insert(table, const_cast<char*>("service"), service.data());
        if (a) g_hash_table_insert(table, const_cast<char*>("account"), account.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// Takes ownership of the error and frees it; true means there was none.
bool ok_or_clear(GError* error) {
    if (!error) return true;
    g_error_free(error);
    return false;
}

}  // namespace

bool store_secret(std::string_view service, std::string_view account, std::string_view secret) {
    std::lock_guard lock(secret_mutex());
    Attributes attrs(service, account);
    std::string label = "Brantel ERP App " + attrs.service + ": " + attrs.account;
    // libsecret expects a C string, and a string_view need not end in a null byte.
    std::string value(secret);
    GError* error = nullptr;
    gboolean stored = secret_password_storev_sync(schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                                  label.c_str(), value.c_str(), nullptr, &error);
    return ok_or_clear(error) && stored;
}

std::optional<std::string> lookup_secret(std::string_view service, std::string_view account) {
    std::lock_guard lock(secret_mutex());
    Attributes attrs(service, account);
    GError* error = nullptr;
    gchar* found = secret_password_lookupv_sync(schema(), attrs.table, nullptr, &error);
    if (!ok_or_clear(error) || !found) {
        if (found) secret_password_free(found);
        return std::nullopt;
    }
    std::string value(found);
    // Clears the memory before freeing it, which a plain g_free would not do.
    secret_password_free(found);
    return value;
}

bool delete_secret(std::string_view service, std::string_view account) {
    std::lock_guard lock(secret_mutex());
    Attributes attrs(service, account);
    GError* error = nullptr;
    // The call's own result tells whether something was removed; it is ignored so that a missing
    // entry still counts as success.
    secret_password_clearv_sync(schema(), attrs.table, nullptr, &error);
    return ok_or_clear(error);
}

std::vector<std::string> secret_accounts(std::string_view service) {
    std::lock_guard lock(secret_mutex());
    Attributes attrs(service, std::nullopt);
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL only one match would come back. The secrets themselves are not
    // requested.
    GList* items = secret_password_searchv_sync(schema(), attrs.table, SECRET_SEARCH_ALL, nullptr, &error);
    std::vector<std::string> accounts;
    if (!ok_or_clear(error)) return accounts;
    for (GList* node = items; node; node = node->next) {
        auto* item = static_cast<SecretRetrievable*>(node->data);
        // Returns a new reference, released below.
        GHashTable* found = secret_retrievable_get_attributes(item);
        if (found) {
            if (auto* account = static_cast<const char*>(g_hash_table_lookup(found, "account")))
                accounts.emplace_back(account);
            g_hash_table_unref(found);
        }
    }
    // The list owns one reference to each item.
    g_list_free_full(items, g_object_unref);
    std::sort(accounts.begin(), accounts.end());
    // unique drops only neighbouring duplicates, so the sort has to come first.
    accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
    return accounts;
}

#endif

}  // namespace moravel::platform
