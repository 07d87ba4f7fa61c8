/*
 * Runs a small D-Bus service on its own thread and holds the replies to its method calls until a
 * set moment. The constructor fills the shared State, starts slow_secret_run and waits until that
 * thread has its bus name or has failed, then points libsecret at the name. Calls enter through
 * slow_secret_method, wait on a timer, and slow_secret_reply builds and sends the result; property
 * reads skip the timer. The object, the thread, the registrations and the waiting calls share
 * State, whose mutex guards the entries. The destructor turns libsecret away before it stops and
 * joins the thread.
 */
#include "gui/shell/slow_secret_service.h"

// Qt's keyword macros would rename the GDBus structures' members.
#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include <gio/gio.h>
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#pragma pop_macro("slots")
#pragma pop_macro("signals")

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace moravel::test {

namespace {

// GDBus checks incoming calls against this description before slow_secret_method sees them, so the
// handlers unpack arguments without testing their types. A new method needs both an entry here and
// a branch in slow_secret_answer.
const char* const SLOW_SECRET_INTROSPECTION = R"xml(
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/><arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/><arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="locked" type="ao" direction="out"/>
    </method>
    <method name="Unlock">
      <arg name="objects" type="ao" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <method name="GetSecrets">
      <arg name="items" type="ao" direction="in"/><arg name="session" type="o" direction="in"/>
      <arg name="secrets" type="a{o(oayays)}" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.Secret.Session">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="Delete"><arg name="prompt" type="o" direction="out"/></method>
    <method name="GetSecret">
      <arg name="session" type="o" direction="in"/><arg name="secret" type="(oayays)" direction="out"/>
    </method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
</node>)xml";

// Reported as the xdg:schema attribute of the items and compared in searches: a search that names
// another schema finds nothing.
const char* const SLOW_SECRET_SCHEMA = "com.palvor.brantelerpapp.Secret";
// One fixed session path is handed to whoever opens a session. Close answers but changes nothing,
// so the path stays usable.
const char* const SLOW_SECRET_SESSION = "/org/freedesktop/secrets/session/s1";
// The closing slash matters: item_path appends the item number directly, and account_of reads the
// number from the first character after this prefix.
const char* const SLOW_SECRET_ITEMS = "/org/freedesktop/secrets/collection/login/";

}  // namespace

// The fields set by the constructor before the thread starts (service, bus_name, ready_at,
// accounts, context) do not change afterwards and may be read without the lock. The mutex guards
// entries and started. The connection, node info and registrations belong to the service thread.
struct SlowSecretService::State {
    std::string service;
    std::string bus_name;
    std::chrono::steady_clock::time_point ready_at;
    mutable std::mutex mutex;
    std::map<std::string, std::string> entries;  // account -> secret
    // Never shortened, so a delete does not renumber the other items.
    std::vector<std::string> accounts;            // item number - 1 -> account
    std::atomic<int> answered{0};

    // Created by the constructor and released by the destructor after the join, because the
    // service thread iterates it until its end.
    GMainContext* context = nullptr;
    std::atomic<bool> stopping{false};
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* info = nullptr;
    std::vector<guint> registrations;
    std::thread thread;
    std::condition_variable started_cv;
    bool started = false;
    // Written by the service thread before it sets started, and not changed later; the
    // constructor's wait on started makes it readable from the other thread.
    bool owns_name = false;

    // Item numbers start at 1, so index 0 gives a path ending in "login/1".
    std::string item_path(std::size_t index) const { return SLOW_SECRET_ITEMS + std::to_string(index + 1); }
    // The account of an item path; none for an unknown or deleted one.
    std::optional<std::string> account_of(const std::string& path) const {
        // Locks nothing itself: callers hold the mutex already, and locking it again on the same
        // thread would not work.
        if (path.rfind(SLOW_SECRET_ITEMS, 0) != 0) return std::nullopt;
        // strtoul gives 0 when no digits follow the prefix, and 0 is refused below along with
        // numbers past the end. With three accounts, "login/2" gives accounts[1], while "login/4"
        // gives none.
        std::size_t number = std::strtoul(path.c_str() + std::string(SLOW_SECRET_ITEMS).size(), nullptr, 10);
        if (number == 0 || number > accounts.size()) return std::nullopt;
        const std::string& account = accounts[number - 1];
        // The account keeps its place in the list after a delete, so whether the item still exists
        // is decided by entries.
        if (!entries.count(account)) return std::nullopt;
        return account;
    }
    // The account must be present, since at() throws for a missing one; callers get it from
    // account_of under the same lock. The result is a floating reference that the enclosing
    // g_variant_new or builder takes over.
    GVariant* secret_of(const std::string& account) const {
        const std::string& value = entries.at(account);
        // The value is copied as raw bytes with its explicit length, so it needs no terminator and
        // may contain zero bytes.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(), value.size(), 1);
        // A plain session has no cipher parameters, but the secret structure still needs the
        // field, hence an array of zero bytes.
        GVariant* none = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
        return g_variant_new("(o@ay@ays)", SLOW_SECRET_SESSION, none, bytes, "text/plain");
    }
};

namespace {

using SlowState = SlowSecretService::State;

// The answer to one call, built when its time has come.
GVariant* slow_secret_answer(SlowState& s, const std::string& path, const std::string& method, GVariant* parameters,
                             std::string& error) {
    // Held for the whole answer, so a search or a secret lookup sees the entries either before or
    // after a delete, never halfway.
    std::lock_guard lock(s.mutex);
    if (method == "OpenSession") {
        const gchar* algorithm = nullptr;
        GVariant* input = nullptr;
        g_variant_get(parameters, "(&sv)", &algorithm, &input);
        g_variant_unref(input);
        // Only unencrypted sessions are offered. libsecret asks for an encrypted one first and
        // turns to "plain" when it gets exactly this error, so another error name would end the
        // attempt.
        if (std::string(algorithm) != "plain") {
            error = "org.freedesktop.DBus.Error.NotSupported";
            return nullptr;
        }
        return g_variant_new("(vo)", g_variant_new_string(""), SLOW_SECRET_SESSION);
    }
    if (method == "SearchItems") {
        GVariantIter* iter = nullptr;
        g_variant_get(parameters, "(a{ss})", &iter);
        const gchar* key = nullptr;
        const gchar* value = nullptr;
        std::map<std::string, std::string> wanted;
        while (g_variant_iter_next(iter, "{&s&s}", &key, &value)) wanted[key] = value;
        g_variant_iter_free(iter);
        GVariantBuilder found;
        g_variant_builder_init(&found, G_VARIANT_TYPE("ao"));
        // An attribute missing from the search does not restrict it, and attributes other than the
        // three compared here are ignored. When service or schema differs, the loop is skipped and
        // the reply is an empty list, not an error.
        bool ours = (!wanted.count("service") || wanted["service"] == s.service) &&
                    (!wanted.count("xdg:schema") || wanted["xdg:schema"] == SLOW_SECRET_SCHEMA);
        for (std::size_t i = 0; ours && i < s.accounts.size(); ++i) {
            const std::string& account = s.accounts[i];
            // Deleted accounts are passed over but still use up their index. With accounts a, b
            // and c and b deleted, a search without an account gives items 1 and 3.
            if (!s.entries.count(account)) continue;
            if (wanted.count("account") && wanted["account"] != account) continue;
            g_variant_builder_add(&found, "o", s.item_path(i).c_str());
        }
        // The null stands for an empty array: no item is ever reported as locked.
        return g_variant_new("(aoao)", &found, nullptr);
    }
    if (method == "Unlock") {
        // The requested paths are returned as unlocked without looking them up, and the prompt
        // path "/" tells the client that no prompt is needed.
        GVariant* objects = g_variant_get_child_value(parameters, 0);
        return g_variant_new("(@aoo)", objects, "/");
    }
    if (method == "GetSecrets") {
        GVariantIter* iter = nullptr;
        const gchar* session = nullptr;
        g_variant_get(parameters, "(ao&o)", &iter, &session);
        GVariantBuilder secrets;
        g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{o(oayays)}"));
        const gchar* item = nullptr;
        // Unknown or deleted items are left out of the result instead of failing the whole call,
        // unlike GetSecret, which returns an error for its single item.
        while (g_variant_iter_next(iter, "&o", &item))
            if (auto account = s.account_of(item))
                g_variant_builder_add(&secrets, "{o@(oayays)}", item, s.secret_of(*account));
        g_variant_iter_free(iter);
        return g_variant_new("(a{o(oayays)})", &secrets);
    }
    if (method == "GetSecret") {
        auto account = s.account_of(path);
        if (!account) {
            error = "org.freedesktop.Secret.Error.NoSuchObject";
            return nullptr;
        }
        return g_variant_new("(@(oayays))", s.secret_of(*account));
    }
    if (method == "Delete") {
        // Deleting an item that is already gone gets the same reply as a first delete. The "/"
        // again means that no prompt follows.
        if (auto account = s.account_of(path)) s.entries.erase(*account);
        return g_variant_new("(o)", "/");
    }
    if (method == "Close") return g_variant_new("()");
    error = "org.freedesktop.DBus.Error.UnknownMethod";
    return nullptr;
}

// Holds what a reply needs after the handler has returned. The strings are copies, because GDBus
// lends its arguments only for the length of the call, and the shared pointer keeps State alive
// for the timer.
struct SlowCall {
    std::shared_ptr<SlowState> state;
    GDBusMethodInvocation* invocation;
    std::string path;
    std::string method;
};

gboolean slow_secret_reply(gpointer data) {
    // Takes over the call allocated in slow_secret_method and frees it on return, so the timer
    // must not fire twice; G_SOURCE_REMOVE sees to that.
    std::unique_ptr<SlowCall> call(static_cast<SlowCall*>(data));
    std::string error;
    GVariant* answer =
        slow_secret_answer(*call->state, call->path, call->method, g_dbus_method_invocation_get_parameters(call->invocation), error);
    // Counted before the reply is sent, so a client that has its reply already finds it in
    // answered(). Error replies count too.
    ++call->state->answered;
    if (answer) g_dbus_method_invocation_return_value(call->invocation, answer);
    else g_dbus_method_invocation_return_dbus_error(call->invocation, error.c_str(), "not here");
    return G_SOURCE_REMOVE;
}

void slow_secret_method(GDBusConnection*, const gchar*, const gchar* object_path, const gchar*, const gchar* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto& holder = *static_cast<std::shared_ptr<SlowState>*>(data);
    // The wait runs to one common moment rather than for a fixed time per call. With a delay of
    // 500 ms, a call arriving after 120 ms waits 380 ms, and one arriving after 700 ms gives -200,
    // raised to 0 below so that the unsigned cast cannot wrap.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(holder->ready_at - std::chrono::steady_clock::now());
    auto* call = new SlowCall{holder, invocation, object_path, method};
    GSource* source = g_timeout_source_new(static_cast<guint>(std::max<long long>(0, wait.count())));
    g_source_set_callback(source, slow_secret_reply, call, nullptr);
    // Attached to the service's own context, so the reply runs on the service thread while further
    // calls can still come in. The context keeps its own reference, which allows the unref that
    // follows.
    g_source_attach(source, holder->context);
    g_source_unref(source);
}

// Runs at once, without the delay, and does not add to answered.
GVariant* slow_secret_property(GDBusConnection*, const gchar*, const gchar* object_path, const gchar*,
                               const gchar* property, GError** error, gpointer data) {
    auto& s = **static_cast<std::shared_ptr<SlowState>*>(data);
    std::lock_guard lock(s.mutex);
    auto account = s.account_of(object_path);
    if (!account) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "no such item");
        return nullptr;
    }
    std::string name = property;
    if (name == "Locked") return g_variant_new_boolean(FALSE);
    if (name == "Label") return g_variant_new_string(account->c_str());
    if (name == "Created" || name == "Modified") return g_variant_new_uint64(0);
    // Only Attributes is left here, as the introspection data lists no other property. The three
    // pairs are the ones that SearchItems compares.
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", s.service.c_str());
    g_variant_builder_add(&attributes, "{ss}", "account", account->c_str());
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", SLOW_SECRET_SCHEMA);
    return g_variant_builder_end(&attributes);
}

const GDBusInterfaceVTable SLOW_SECRET_VTABLE = {slow_secret_method, slow_secret_property, nullptr, {}};

void slow_secret_free_holder(gpointer data) { delete static_cast<std::shared_ptr<SlowState>*>(data); }

// Each registration gets its own heap copy of the shared pointer, which slow_secret_free_holder
// deletes when GDBus drops the registration.
void slow_secret_register(const std::shared_ptr<SlowState>& s, const std::string& path, const char* interface) {
    GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(s->info, interface);
    guint id = g_dbus_connection_register_object(s->connection, path.c_str(), info, &SLOW_SECRET_VTABLE,
                                                 new std::shared_ptr<SlowState>(s), slow_secret_free_holder, nullptr);
    if (id) s->registrations.push_back(id);
}

void slow_secret_run(std::shared_ptr<SlowState> s) {
    // Must come before the connection and the registrations: GDBus calls the handlers in the
    // context that was the thread's default when the object was registered.
    g_main_context_push_thread_default(s->context);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
        // A private connection instead of the process-wide one from g_bus_get, so closing it at
        // the end affects nobody else.
        s->connection = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
    }
    if (s->connection) {
        s->info = g_dbus_node_info_new_for_xml(SLOW_SECRET_INTROSPECTION, nullptr);
        // The objects are registered before the name is requested, so a client that finds the name
        // also finds the objects.
        slow_secret_register(s, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service");
        slow_secret_register(s, SLOW_SECRET_SESSION, "org.freedesktop.Secret.Session");
        for (std::size_t i = 0; i < s->accounts.size(); ++i)
            slow_secret_register(s, s->item_path(i), "org.freedesktop.Secret.Item");
        GVariant* reply = g_dbus_connection_call_sync(
            s->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", s->bus_name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            // Any result other than 1 counts as failure: the loop below is then skipped and the
            // thread goes straight to its cleanup.
            s->owns_name = result == 1;
            g_variant_unref(reply);
        }
    }
    if (error) g_error_free(error);
    {
        // Set on failure as well, or the constructor would wait forever. Changing it under the
        // mutex prevents the notification from falling between the constructor's check and its
        // wait.
        std::lock_guard lock(s->mutex);
        s->started = true;
    }
    s->started_cv.notify_all();
    while (s->owns_name && !s->stopping) g_main_context_iteration(s->context, TRUE);
    // Comes before the context is drained below, so that work left there by unregistering can
    // still run while the connection exists.
    for (guint id : s->registrations) g_dbus_connection_unregister_object(s->connection, id);
    // Calls still waiting are answered by nobody: the service has gone.
    while (g_main_context_iteration(s->context, FALSE)) {
    }
    if (s->connection) {
        g_dbus_connection_close_sync(s->connection, nullptr, nullptr);
        g_object_unref(s->connection);
    }
    if (s->info) g_dbus_node_info_unref(s->info);
    g_main_context_pop_thread_default(s->context);
}

}  // namespace

SlowSecretService::SlowSecretService(std::string service, std::map<std::string, std::string> entries, int delay_ms)
    : state_(std::make_shared<State>()) {
    state_->service = std::move(service);
    state_->bus_name = "com.moravel.test.SlowSecrets.p" + std::to_string(::getpid());
    // Has to read the names before the map is moved away in the next statement. The map is sorted,
    // so items are numbered in account order.
    for (const auto& entry : entries) state_->accounts.push_back(entry.first);
    state_->entries = std::move(entries);
    state_->context = g_main_context_new();
    // The delay is counted from here, so the time the thread takes to connect is part of it.
    state_->ready_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
    state_->thread = std::thread(slow_secret_run, state_);
    std::unique_lock lock(state_->mutex);
    state_->started_cv.wait(lock, [this] { return state_->started; });
    lock.unlock();
    // libsecret keeps its connection to a service: it is dropped so that the
    // next call finds this one, and again at the end for the keyring.
    setenv("SECRET_SERVICE_BUS_NAME", state_->bus_name.c_str(), 1);
    secret_service_disconnect();
}

SlowSecretService::~SlowSecretService() {
    // Done while the service still runs, so libsecret lets go of a live connection and later calls
    // do not look for a name that is about to vanish.
    unsetenv("SECRET_SERVICE_BUS_NAME");
    secret_service_disconnect();
    // Set before the wakeup: the thread may be blocked in an iteration, and once woken it must
    // find the flag or it would go back to sleep.
    state_->stopping = true;
    g_main_context_wakeup(state_->context);
    if (state_->thread.joinable()) state_->thread.join();
    g_main_context_unref(state_->context);
}

// Tells whether the name was obtained at the start; it stays true afterwards, so a test can check
// it once after construction.
bool SlowSecretService::running() const { return state_->owns_name; }

std::map<std::string, std::string> SlowSecretService::entries() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries;
}

int SlowSecretService::answered() const { return state_->answered.load(); }

}  // namespace moravel::test
