// Holes an attack on moravel-server found: NUL characters that a store would
// cut, and import rights that erased or replaced what others stored. Each is
// tried against the real server on loopback, on SQLite and on PostgreSQL.
#include "server_fixture.h"

#include "core/errors.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/costing_imports.h"
#include "domain/hr/records.h"
#include "store/hr.h"
#include "store/purchase_orders.h"
#include "store/samples.h"
#include "store/tech_packs.h"

#include "support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace moravel;
using moravel::test::ServerTest;
using namespace std::string_literals;

namespace {

// The whole reply text is compared, not just the status, so a 400 given for some other reason,
// such as a missing field, does not pass for the NUL refusal. Rewording the server's message means
// changing it here too.
const char* const NUL_DETAIL = "Request text must not contain NUL characters.";

// The last argument turns parse exceptions off, so a body that is not JSON gives a discarded value
// instead of a throw. The result must hold a response, since it is dereferenced without a check.
Json reply_of(const httplib::Result& res) { return Json::parse(res->body, nullptr, false); }

// An SMTP server on loopback that takes every message; tells whether anyone called.
class LoopbackSmtp {
public:
    LoopbackSmtp() {
        // The socket listens and port_ is set before the thread starts, so a client may connect as
        // soon as the constructor returns.
        listen_fd_ = test::listening_loopback_socket(4, port_);
        // Started in the body, not in an initializer: stop_ and contacted_ are declared after
        // thread_ and would not exist yet when the thread first read them.
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackSmtp() {
        // The order matters: the flag lets run() leave its loop, the join waits for that, and only
        // then is the socket closed, so the thread never polls a descriptor already given back.
        // The join can take as long as the poll or receive timeout then running.
        stop_ = true;
        thread_.join();
        ::close(listen_fd_);
    }
    int port() const { return port_; }
    // Returns as soon as a connection is seen, checking about every 20 ms. A test that expects no
    // call pays for the whole wait.
    bool contacted_within(std::chrono::milliseconds wait) {
        auto end = std::chrono::steady_clock::now() + wait;
        while (!contacted_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return contacted_;
    }

private:
    // Serves one connection at a time on the background thread. The flag is set right after
    // accept, before any SMTP is spoken, so a client that connects and says nothing still counts
    // as contact.
    void run() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            // The 50 ms limit bounds how long a stop goes unnoticed while nobody connects. A
            // timeout and a poll error both lead back to the check of stop_.
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) continue;
            contacted_ = true;
            converse(fd);
            ::close(fd);
        }
    }
    // MSG_NOSIGNAL matters because writing to a connection the client has closed would otherwise
    // raise SIGPIPE and end the whole test process.
    static void say(int fd, const std::string& line) { ::send(fd, line.data(), line.size(), MSG_NOSIGNAL); }
    // Speaks just enough SMTP for a client to deliver a message. TCP may cut or join lines
    // anywhere, so received bytes gather in the buffer and are consumed only in complete lines or
    // complete messages.
    void converse(int fd) {
        // A client that falls silent would otherwise hold the thread in recv, and the destructor's
        // join with it. After three seconds recv fails and the conversation ends.
        timeval tv{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        say(fd, "220 loopback ESMTP\r\n");
        std::string buffer;
        bool in_data = false;
        char chunk[4096];
        while (!stop_) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(n));
            // One read may bring several commands, so this loop answers all that are complete and
            // breaks only when more bytes are needed.
            while (true) {
                // Message text is handled before commands are looked for, otherwise a line of the
                // mail that starts with QUIT would end the conversation.
                if (in_data) {
                    auto end = buffer.find("\r\n.\r\n");
                    if (end == std::string::npos) break;
                    // The 5 is the length of the end mark. With "Hi\r\n.\r\nQUIT\r\n" in the
                    // buffer the mark is found at 2, seven characters go, and "QUIT\r\n" is left
                    // for the next round.
                    buffer.erase(0, end + 5);
                    in_data = false;
                    say(fd, "250 queued\r\n");
                    continue;
                }
                auto eol = buffer.find("\r\n");
                if (eol == std::string::npos) break;
                std::string line = buffer.substr(0, eol);
                buffer.erase(0, eol + 2);
                // rfind with position 0 can match only at the start of the line, which makes it a
                // prefix test. It is case-sensitive.
                if (line.rfind("DATA", 0) == 0) {
                    in_data = true;
                    say(fd, "354 go on\r\n");
                } else if (line.rfind("QUIT", 0) == 0) {
                    say(fd, "221 bye\r\n");
                    return;
                } else {
                    // HELO, EHLO, MAIL and RCPT all end here. The one-line answer to EHLO offers
                    // no extensions, so a client is given neither STARTTLS nor a login to try.
                    say(fd, "250 OK\r\n");
                }
            }
        }
    }

    int listen_fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Both flags are atomic because the test's thread and the server thread share them without a
    // lock: one side writes stop_ and the other reads it, and the reverse for contacted_.
    std::atomic<bool> stop_{false};
    std::atomic<bool> contacted_{false};
};

// The same body with a NUL in the first string value met (depth first).
bool put_nul_in_value(Json& value) {
    // Changes the document in place and stops at the first string, so exactly one value differs
    // from the original body.
    if (value.is_string()) {
        // The s suffix makes the literal a std::string that knows its length. "S1" becomes seven
        // characters, with the NUL third; as a plain C string the literal would add nothing.
        value = value.get<std::string>() + "\0tail"s;
        return true;
    }
    if (value.is_object() || value.is_array())
        for (auto& item : value)
            if (put_nul_in_value(item)) return true;
    // Numbers, booleans, null and empty containers hold no string. The caller must check the
    // result, or it would send an unchanged body.
    return false;
}

// The same body with a key holding a NUL in its innermost first object.
void put_nul_in_key(Json& value) {
    // Only objects are entered, not arrays. {"item": {...}} gets the key inside the item, while
    // {"items": [...]} gets it at the top level beside "items".
    for (auto& item : value)
        if (item.is_object()) return put_nul_in_key(item);
    value["note\0x"s] = "v";
}

}  // namespace

// Adds small helpers to ServerTest, which supplies the running server's port_, the database in
// db_path_, the client and the session helpers. Tests send requests through the server and then
// read the store directly, so a reply alone is not taken as proof of what was stored.
class AttackHoles : public ServerTest {
protected:
    httplib::Result get(const std::string& path, const std::string& token) { return client().Get(path, auth(token)); }
    // The first line the server answers to a request written byte for byte.
    std::string raw_status_line(const std::string& request) {
        // A plain socket is used so that the bytes reach the server exactly as given, whatever an
        // HTTP client library would do with a NUL in a header.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            // A failed connection gives an empty line, which matches no expected status, so the
            // calling check fails.
            return {};
        }
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string answer;
        char chunk[1024];
        // The status line may arrive in pieces, so reading goes on until its line end is in. A
        // closed connection or the five-second timeout ends the loop early.
        while (answer.find("\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            answer.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(fd);
        // If no line end came, find gives npos and substr returns whatever did arrive, which then
        // shows in the failure message.
        return answer.substr(0, answer.find("\r\n"));
    }
    // Takes the first column of the first row, so the statement must yield a row with an integer
    // there. COUNT(*) does so even when nothing matches.
    std::int64_t count(const std::string& sql, const store::Params& params = {}) {
        return store::with_transaction(db_path_, store::Access::Read, [&](store::Connection& conn) {
            return conn.execute(sql, params).fetchone().value()[0].get<std::int64_t>();
        });
    }
};

// ---------------------------------------------------------------- NUL characters

TEST_P(AttackHoles, APlainUserCannotTakeTheResetMailWithANulInTheKey) {
    make_account("boss@x.com", "admin");
    std::string user = seed_session("plain@x.com", "user");
    // Listens for the whole test, so that a mail sent with the settings below would be noticed.
    // Its port is chosen at run time and goes into those settings.
    LoopbackSmtp smtp;
    Json theirs = {{"delivery_mode", "smtp"},         {"smtp_host", "127.0.0.1"},
                   {"smtp_port", smtp.port()},        {"smtp_use_tls", false},
                   {"mail_from", "erp@attacker.test"}, {"reset_link_base_url", "http://attacker.test/reset"}};
    // The key is "mail_settings" plus one NUL, 14 characters. Code that stops at the NUL would see
    // the 13 characters of the real mail settings key, which a plain user may not write.
    auto res = post("/api/app-setting", {{"key", "mail_settings\0"s}, {"value", theirs}}, user);
    EXPECT_EQ(res->status, 400) << res->body;
    EXPECT_EQ(reply_of(res)["detail"], NUL_DETAIL);
    // %00 in a query is decoded to a NUL, so the read is tried with the same key as the write.
    auto read = get("/api/app-setting?key=mail_settings%00", user);
    EXPECT_EQ(read->status, 400) << read->body;
    // The pattern finds the key whether it was stored whole or cut at the NUL.
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE setting_key LIKE ?", {"mail%"}), 0);

    // The reset of the administrator's password mails nobody the attacker chose.
    post("/api/auth/password-reset-token", {{"email", "boss@x.com"}});
    // Waits the full three seconds when all is well, so a mail sent only after the reply would
    // still be caught.
    EXPECT_FALSE(smtp.contacted_within(std::chrono::milliseconds(3000)));
    // With no mail settings stored, the request must not leave a reset token behind either.
    EXPECT_EQ(count("SELECT COUNT(*) FROM password_reset_tokens"), 0);
}

// Each body is sent three times, with the NUL in a key, in a value and in the query string; a GET
// is tried with it in a query name and in a query value. A new route family needs only a new row
// in the table.
TEST_P(AttackHoles, EveryRouteFamilyRefusesANulInAKeyAValueAndAQuery) {
    // An administrator sends them all, so a refusal for a missing right cannot take the place of
    // the 400 that is tested.
    std::string boss = seed_session("boss@x.com", "admin");
    struct Case {
        // Used only in failure messages, to tell which row failed.
        const char* family;
        const char* path;
        Json body;  // null: a GET
    } cases[] = {
        {"sign-in", "/api/auth/login", {{"email", "a@x.com"}, {"password", "secret-pass"}, {"device_id", "d"}}},
        {"registration", "/api/auth/register", {{"email", "new@x.com"}, {"password", "secret-pass"}}},
        {"reset", "/api/auth/password-reset", {{"token", "t"}, {"new_password", "secret-pass"}}},
        {"app setting", "/api/app-setting", {{"key", "report_templates"}, {"value", {{"name", "A"}}}}},
        {"app setting read", "/api/app-setting?key=report_templates", nullptr},
        {"users", "/api/users/role", {{"email", "boss@x.com"}, {"role", "admin"}}},
        {"user read", "/api/user?email=boss@x.com", nullptr},
        {"permissions", "/api/permissions", {{"permissions", {{"version", "1"}}}}},
        {"folders", "/api/folders/create", {{"path", "team"}, {"name", "docs"}}},
        {"folder read", "/api/folder/contents?path=team", nullptr},
        {"shared files", "/api/files/delete", {{"path", "team/a.txt"}}},
        {"tech pack", "/api/tech-pack/record", {{"item", {{"style_code", "S1"}, {"style_name", "Shirt"}}}}},
        {"tech-pack list", "/api/tech-pack/records", {{"items", {{{"style_code", "S1"}, {"style_name", "Shirt"}}}}}},
        {"tech-pack patch", "/api/tech-pack/record-patch", {{"style_code", "S1"}, {"changes", {{"style_name", "X"}}}}},
        {"consumption", "/api/tech-pack/consumption-lines",
         {{"style_code", "S1"}, {"changes", {{{"op", "add"}, {"line", {{"item", "Fabric"}}}}}}}},
        {"hidden styles", "/api/tech-pack/hidden-styles/change", {{"hide", {"S1"}}, {"show", Json::array()}}},
        {"import jobs", "/api/tech-pack/import-jobs?status=queued", nullptr},
        {"samples", "/api/samples/record", {{"item", {{"record_id", "R1"}, {"style", "S1"}}}}},
        {"BOM", "/api/bom/item",
         {{"item", {{"style_code", "S1"}, {"bom_version", "V1"}, {"item_code", "F1"}, {"item_name", "Fabric"}}}}},
        {"HR", "/api/hr/employee/create", {{"item", {{"employee_id", "E1"}, {"full_name", "An"}}}}},
        {"attendance", "/api/hr/attendance/create",
         {{"item", {{"attendance_id", "A1"}, {"employee_id", "E1"}, {"work_date", "2026-02-03"}}}}},
        {"orders", "/api/orders/import",
         {{"order", {{"po_number", "PO-1"}, {"items", {{{"mfg_style", "S1"}, {"total_units", "1"}}}}}}}},
        {"order list", "/api/orders?limit=5", nullptr},
        {"costing", "/api/costing/ws-imports",
         {{"costing", {{"source_workbook", "/b.xlsx"}, {"source_sheet", "BFL"},
                       {"items", {{{"source_row_number", 5}, {"style_code", "S1"}}}}}}}},
        {"costing delete", "/api/costing/styles/delete", {{"style_keys", {{"C1", "SS26", "S1"}}}}},
    };
    for (const auto& c : cases) {
        std::string path = c.path;
        bool has_query = path.find('?') != std::string::npos;
        std::vector<std::pair<std::string, httplib::Result>> tries;
        if (c.body.is_null()) {
            // The extra parameter is one the path does not carry itself. "/api/orders?limit=5"
            // already has a query and gets "&no%00te=1"; a path without one would get "?" in
            // front.
            tries.emplace_back("query name", get(path + (has_query ? "&" : "?") + "no%00te=1", boss));
            tries.emplace_back("query value", get(path + (has_query ? "&" : "?") + "note=a%00b", boss));
        } else {
            // Key and value are changed in separate copies, so each try has a single NUL and shows
            // that this one place is checked.
            Json key = c.body;
            put_nul_in_key(key);
            Json value = c.body;
            // A row whose body holds no string would be sent unchanged and test nothing, so it
            // stops the test here.
            ASSERT_TRUE(put_nul_in_value(value)) << c.family;
            tries.emplace_back("key", post(path, key, boss));
            tries.emplace_back("value", post(path, value, boss));
            // The body goes out as it stands in the table, so only the query can cause the
            // refusal.
            tries.emplace_back("query", post(path + "?note=a%00b", c.body, boss));
        }
        for (const auto& [where, res] : tries) {
            // A result without a response, as after a broken connection, must stop the test here,
            // because the next lines dereference it.
            ASSERT_TRUE(res) << c.family << " " << where;
            EXPECT_EQ(res->status, 400) << c.family << " " << where << ": " << res->body;
            EXPECT_EQ(reply_of(res)["detail"], NUL_DETAIL) << c.family << " " << where;
        }
    }
    // A header, a form field and a page's form field.
    EXPECT_EQ(raw_status_line("GET /api/users HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + boss +
                              "\r\nX-Note: a\0b\r\nConnection: close\r\n\r\n"s)
                  .substr(0, 12),
              "HTTP/1.1 400");
    // The value is a std::string with its length, so the NUL travels inside the part instead of
    // ending it.
    httplib::MultipartFormDataItems parts = {{"upload_id", "a\0b"s, "", ""}, {"bucket", "b", "", ""}};
    auto form = client().Post("/api/shared/upload-chunk", auth(boss), parts);
    EXPECT_EQ(form->status, 400) << form->body;
    EXPECT_EQ(reply_of(form)["detail"], NUL_DETAIL);
    // This form is sent without a session, and its fields are URL-encoded, so the NUL appears only
    // once the server decodes them. Only the status is compared here, not a JSON detail.
    auto page = client().Post("/auth/reset-password", "token=a%00b&new_password=secret-pass&confirm_password=secret-pass",
                              "application/x-www-form-urlencoded");
    EXPECT_EQ(page->status, 400) << page->body;

    // Nothing of any of them was stored.
    EXPECT_TRUE(store::list_tech_pack_records(db_path_).empty());
    EXPECT_TRUE(store::list_sample_records(db_path_).empty());
    EXPECT_TRUE(store::list_hr_employees(db_path_, hr::hr_record_rules()).empty());
    EXPECT_TRUE(store::list_hr_attendance_records(db_path_, hr::hr_record_rules()).empty());
    EXPECT_TRUE(store::list_orders(db_path_).empty());
    EXPECT_TRUE(store::get_all_costing_imports(db_path_).empty());
    // Looks for the address from the registration row. The pattern would also find it if it had
    // been stored cut or with a tail.
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE email LIKE ?", {"new%"}), 0);
    // The third argument is what comes back when the key is not stored, so null means that the
    // setting was never written.
    EXPECT_TRUE(store::get_app_setting(db_path_, "report_templates", Json()).is_null());
}

// Calls the store directly, without the server, to show that the rule also holds below the routes,
// for a write and for a plain SELECT.
TEST_P(AttackHoles, TheStoreRefusesANulInAnyTextParameter) {
    // Whatever route or program hands one over, neither database takes it.
    const std::string text = "mail_settings\0"s;
    EXPECT_THROW(store::set_app_setting(db_path_, text, Json("x")), AppError);
    EXPECT_THROW(store::with_transaction(db_path_,
                                         [&](store::Connection& conn) {
                                             conn.execute("SELECT setting_key FROM app_settings WHERE setting_key = ?",
                                                          {text});
                                         }),
                 AppError);
    // Inside a JSON document a NUL is written as an escape and stays whole.
    store::set_app_setting(db_path_, "report_templates", Json{{"name", "a\0b"s}});
    EXPECT_EQ(store::get_app_setting(db_path_, "report_templates")["name"], "a\0b"s);
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE setting_key LIKE ?", {"mail%"}), 0);
}

// ---------------------------------------------------------------- import rights

TEST_P(AttackHoles, AnImportHolderAddsAndFillsTechPacksButEmptiesNothing) {
    // The administrator stores two complete styles whose season is empty. That one empty field
    // lets the test tell filling from overwriting later on.
    std::string boss = seed_session("boss@x.com", "admin");
    Json full = Json::array();
    for (const char* style : {"S1", "S2"})
        full.push_back({{"style_code", style},
                        {"style_name", std::string("Shirt ") + style},
                        {"pom_data", {{{"point", "A"}, {"value", "10"}}}},
                        {"overview_data", {{"fabric", "Cotton"}, {"season", ""}}}});
    ASSERT_EQ(post("/api/tech-pack/records", {{"items", full}}, boss)->status, 200);
    std::string importer = user_with("imp@x.com", {"action.tech_pack.import_pdf"});
    // Reads the store anew on each call, so a check after a request sees what that request left. A
    // style that is missing makes value() throw and fails the test.
    auto stored = [&](const std::string& style) { return store::get_tech_pack_record(db_path_, style).value(); };

    // Every style reduced to its code, by whole list, by whole record and by patch.
    auto list = post("/api/tech-pack/records", {{"items", {{{"style_code", "S1"}}, {{"style_code", "S2"}}}}}, importer);
    // The request is accepted, not refused: missing and empty fields simply do not count as
    // changes for someone who may only import.
    EXPECT_EQ(list->status, 200) << list->body;
    auto one = post("/api/tech-pack/record",
                    {{"item", {{"style_code", "S1"}, {"style_name", ""}, {"pom_data", Json::array()}}}}, importer);
    EXPECT_EQ(one->status, 200) << one->body;
    auto patch = post("/api/tech-pack/record-patch", {{"style_code", "S2"}, {"changes", {{"pom_data", Json::array()}}}},
                      importer);
    EXPECT_EQ(patch->status, 200) << patch->body;
    for (const char* style : {"S1", "S2"}) {
        Record record = stored(style);
        EXPECT_EQ(record["style_name"], std::string("Shirt ") + style);
        EXPECT_EQ(record["pom_data"].size(), 1u) << style;
        EXPECT_EQ(record["overview_data"]["fabric"], "Cotton") << style;
    }
    // An import fills what is empty and adds what is new; a stored value stays.
    auto fill = post("/api/tech-pack/record",
                     {{"item", {{"style_code", "S1"}, {"style_name", "Other"},
                                {"overview_data", {{"season", "SS27"}, {"fabric", "Linen"}}}, {"designer", "Ann"}}}},
                     importer);
    ASSERT_EQ(fill->status, 200) << fill->body;
    // The reply shows the season as merged into the stored record, so the client sees the result
    // without a second read.
    EXPECT_EQ(reply_of(fill)["item"]["overview_data"]["season"], "SS27");
    Record s1 = stored("S1");
    // Traced by field: "Other" loses to the stored "Shirt S1", "Linen" loses to "Cotton", the
    // empty season takes "SS27", and designer, which was not there, is added.
    EXPECT_EQ(s1["style_name"], "Shirt S1");
    EXPECT_EQ(s1["overview_data"]["fabric"], "Cotton");
    EXPECT_EQ(s1["overview_data"]["season"], "SS27");
    EXPECT_EQ(s1["designer"], "Ann");
    // A list without a stored style removes nothing; a new style is added.
    ASSERT_EQ(post("/api/tech-pack/records", {{"items", {{{"style_code", "S3"}, {"style_name", "New"}}}}}, importer)
                  ->status,
              200);
    // The list sent named only S3, yet S1 and S2 are still there, which makes three.
    EXPECT_EQ(store::list_tech_pack_records(db_path_).size(), 3u);
    EXPECT_EQ(stored("S3")["style_name"], "New");

    // Whoever may edit a style saves it whole, as before.
    std::string editor = user_with("ed@x.com", {"action.tech_pack.edit_style"});
    // Carries the stored updated_at, as a copy just loaded by the editor would, and leaves
    // pom_data out on purpose.
    Json renamed = {{"style_code", "S2"}, {"style_name", "Renamed"}, {"updated_at", stored("S2")["updated_at"]}};
    ASSERT_EQ(post("/api/tech-pack/record", {{"item", renamed}}, editor)->status, 200);
    EXPECT_EQ(stored("S2")["style_name"], "Renamed");
    // For an editor the record sent is the whole record, so the field left out is gone. The same
    // omission by the importer above kept the stored value.
    EXPECT_FALSE(stored("S2").contains("pom_data"));
}

TEST_P(AttackHoles, AnOrderImportNeitherReplacesNorSetsBackAnApprovedVersion) {
    std::string boss = seed_session("boss@x.com", "admin");
    // Only the units and the source file vary, so each import below differs from the first in
    // exactly the points it is meant to test.
    auto order = [](const std::string& units, const std::string& source) {
        return Json{{"po_number", "PO-9"}, {"po_date", "01/02/2026"}, {"simple_domestic_pt", "123"},
                    {"source_pdf", source},
                    {"items", {{{"sku", "1"}, {"mfg_style", "AB12"}, {"total_units", units}}}}};
    };
    Json approved = order("10", "/in/po9.pdf");
    approved["status"] = "approved";
    auto first = post("/api/orders/import", {{"order", approved}}, boss);
    ASSERT_EQ(first->status, 200) << first->body;
    std::int64_t id = reply_of(first)["order_id"];
    std::string importer = user_with("imp@x.com", {"action.purchase_order.import_pdf"});
    // Both lambdas read the order by its first id, so they keep watching the approved version even
    // after another version is stored.
    auto header = [&] { return store::get_order(db_path_, id).value()["header"]; };
    auto units = [&] { return store::get_order(db_path_, id).value()["items"][0]["total_units"]; };

    // The same file changed: refused, the approved version as it was.
    auto changed = post("/api/orders/import", {{"order", order("99", "/in/po9.pdf")}}, importer);
    // 409, not 403: the importer may import, but this content conflicts with the approved version
    // from the same file.
    EXPECT_EQ(changed->status, 409) << changed->body;
    EXPECT_NE(reply_of(changed)["detail"].get<std::string>().find("approved"), std::string::npos);
    EXPECT_EQ(units(), "10");
    EXPECT_EQ(header()["status"], "approved");
    // The same content again: that version, its status kept.
    auto again = post("/api/orders/import", {{"order", order("10", "/in/po9.pdf")}}, importer);
    ASSERT_EQ(again->status, 200) << again->body;
    EXPECT_EQ(reply_of(again)["order_id"], id);
    // Identical content is recognized, and the reply names the existing order. The importer's copy
    // carries no status, and that must not set the approved one back.
    EXPECT_EQ(reply_of(again)["duplicate"], true);
    EXPECT_EQ(header()["status"], "approved");
    // The changed order from its own file is a new version beside it.
    auto revised = post("/api/orders/import", {{"order", order("99", "/in/po9-rev.pdf")}}, importer);
    ASSERT_EQ(revised->status, 200) << revised->body;
    // The same order number with another source file gets an id of its own, so the list then holds
    // two versions and the approved one still has 10 units.
    EXPECT_NE(reply_of(revised)["order_id"], id);
    EXPECT_EQ(store::list_orders(db_path_).size(), 2u);
    EXPECT_EQ(units(), "10");
    // A draft copy of the same file is still replaced by its new content.
    std::int64_t draft = reply_of(revised)["order_id"];
    ASSERT_EQ(post("/api/orders/import", {{"order", order("77", "/in/po9-rev.pdf")}}, importer)->status, 200);
    // Read by the id from before the import: 77 in place of 99 shows that the draft was replaced
    // under the same id, not added as a third version.
    EXPECT_EQ(store::get_order(db_path_, draft).value()["items"][0]["total_units"], "77");
}

// All imports here name the same workbook and sheet, so each is a re-import of the one stored
// costing and meets the rows already there.
TEST_P(AttackHoles, AWorksheetImportHolderLeavesApprovedRowsAndCannotDelete) {
    std::string boss = seed_session("boss@x.com", "admin");
    auto row = [](int number, const char* style, double retail, const char* status) {
        return Json{{"source_row_number", number}, {"style_code", style}, {"collection", "C1"}, {"season", "SS26"},
                    {"item_retail", retail},       {"status", status}};
    };
    auto sheet = [](Json rows) {
        return Json{{"source_workbook", "/books/ws.xlsx"}, {"source_sheet", "BFL"}, {"collection", "C1"},
                    {"season", "SS26"}, {"items", rows}};
    };
    // Reads the store again on each call. at(0) throws when no import is stored, so it can be used
    // only while one is left.
    auto rows = [&] { return store::get_all_costing_imports(db_path_).at(0)["items"]; };
    ASSERT_EQ(post("/api/costing/ws-imports",
                   {{"costing", sheet({row(5, "WA", 19.99, "approved"), row(6, "WB", 5.5, "approved")})}}, boss)
                  ->status,
              200);
    std::string importer = user_with("imp@x.com", {"action.costing.import_ws"});

    // Row 5 at a new price, row 6 left out: both stay as approved.
    auto again = post("/api/costing/ws-imports", {{"costing", sheet({row(5, "WA", 0.01, "draft")})}}, importer);
    ASSERT_EQ(again->status, 200) << again->body;
    EXPECT_EQ(reply_of(again)["inserted_rows"], 0);
    // Two are counted although one was sent: row 5, whose new price is not taken, and row 6, which
    // is missing from the sheet and would otherwise be removed.
    EXPECT_EQ(reply_of(again)["skipped_approved_rows"], 2);
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_DOUBLE_EQ(rows()[0]["item_retail"].get<double>(), 19.99);
    EXPECT_EQ(rows()[0]["status"], "approved");
    EXPECT_EQ(rows()[1]["style_code"], "WB");
    // Sending rows as approved needs the approve right.
    auto approving = post("/api/costing/ws-imports", {{"costing", sheet({row(5, "WA", 0.01, "approved")})}}, importer);
    // The row is the same as before except for its status, so the 403 comes from asking for
    // "approved", not from the price.
    EXPECT_EQ(approving->status, 403) << approving->body;
    // Deleting rows needs Delete Style, a worksheet row key included.
    Json key = rows()[1];
    auto deleted = post("/api/costing/styles/delete", {{"style_keys", {key}}}, importer);
    EXPECT_EQ(deleted->status, 403) << deleted->body;
    EXPECT_EQ(rows().size(), 2u);

    // The approver re-imports the sheet as it now is; the deleter deletes.
    std::string approver = user_with("ap@x.com", {"action.costing.import_ws", "action.costing.approve"});
    // The body is the one the importer sent at first. With the approve right it takes full effect:
    // row 5 gets the price 0.01 and becomes a draft, and row 6, missing from the sheet, is
    // removed.
    auto approved = post("/api/costing/ws-imports", {{"costing", sheet({row(5, "WA", 0.01, "draft")})}}, approver);
    ASSERT_EQ(approved->status, 200) << approved->body;
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_DOUBLE_EQ(rows()[0]["item_retail"].get<double>(), 0.01);
    EXPECT_EQ(rows()[0]["status"], "draft");
    std::string deleter = user_with("del@x.com", {"action.costing.delete_style"});
    EXPECT_EQ(post("/api/costing/styles/delete", {{"style_keys", {rows()[0]}}}, deleter)->status, 200);
    EXPECT_TRUE(store::get_all_costing_imports(db_path_).empty());
}

TEST_P(AttackHoles, TheCheckInRightReachesOnlyTheAccountsOwnAttendance) {
    std::string boss = seed_session("boss@x.com", "admin");
    // The user_email ties each employee to an account. The clerk's session below uses E1's
    // address, which makes E1 its own employee and E2 somebody else's.
    for (auto [id, email] : {std::pair{"E1", "clerk@x.com"}, std::pair{"E2", "other@x.com"}})
        ASSERT_EQ(post("/api/hr/employee/create",
                       {{"item", {{"employee_id", id}, {"full_name", id}, {"user_email", email}}}}, boss)
                      ->status,
                  200);
    auto day = [](const char* id, const char* employee, const char* in, const char* out) {
        return Json{{"attendance_id", id}, {"employee_id", employee},  {"work_date", "2026-02-03"},
                    {"check_in_at", in},   {"check_out_at", out}};
    };
    ASSERT_EQ(post("/api/hr/attendance/create", {{"item", day("A2", "E2", "2026-02-03 08:00:00", "2026-02-03 17:00:00")}},
                   boss)
                  ->status,
              200);
    std::string clerk = user_with("clerk@x.com", {"action.hr.attendance.check_in", "action.hr.attendance.check_out"});
    // Gives an empty Record when the id is not found, so a deleted row shows up as a difference
    // instead of a crash.
    auto record = [&](const std::string& id) {
        for (const auto& row : store::list_hr_attendance_records(db_path_, hr::hr_record_rules()))
            if (row["attendance_id"] == id) return row;
        return Record();
    };
    // A copy taken before the refused writes. Comparing the whole record afterwards covers every
    // field, not only the times.
    const Record others = record("A2");
    // day() sends no status, so this one was filled in when the record was stored. The check also
    // proves that A2 was found and the copy is not empty.
    ASSERT_EQ(others["status"], "Present");

    // Records of any day, its own included, are not the check-in right's to write.
    Json edit = {{"attendance_id", "A2"},
                 {"cells", {{{"path", {"check_in_at"}}, {"base", "2026-02-03 08:00:00"}, {"value", "2026-02-03 11:00:00"}}}}};
    // Three of these name the clerk's own employee or a day of its own, E1 in the first create and
    // in full-shift among them; the others reach for E2. The check-in right covers none of them.
    struct Case {
        const char* path;
        Json body;
    } writes[] = {
        {"/api/hr/attendance/create", {{"item", day("A1", "E1", "2026-02-03 08:30:00", "")}}},
        {"/api/hr/attendance/create", {{"item", day("A3", "E2", "2026-02-04 08:30:00", "")}}},
        {"/api/hr/attendance/edit", edit},
        {"/api/hr/attendance/delete", {{"attendance_id", "A2"}}},
        {"/api/hr/attendance/full-shift", {{"employee_id", "E1"}, {"dates", {"2026-02-05"}}}},
        {"/api/hr/attendance/check-in", {{"employee_id", "E2"}}},
        {"/api/hr/attendance/check-out", {{"employee_id", "E2"}}},
    };
    for (const auto& c : writes) {
        auto res = post(c.path, c.body, clerk);
        EXPECT_EQ(res->status, 403) << c.path << " " << res->body;
    }
    EXPECT_EQ(record("A2"), others);
    // Only A2 is left, so neither the two creates nor the full shift added a row despite their
    // 403.
    EXPECT_EQ(store::list_hr_attendance_records(db_path_, hr::hr_record_rules()).size(), 1u);

    // Its own employee, named by code; the rest of the body is not read.
    auto own = post("/api/hr/attendance/check-in",
                    {{"employee_id", "E1"}, {"employee", {{"employee_id", "E2"}, {"shift_start", "23:00"}}}}, clerk);
    ASSERT_EQ(own->status, 200) << own->body;
    // The request says E1 and the reply E001, so a comparison with the code as it was sent would
    // fail here.
    EXPECT_EQ(reply_of(own)["item"]["employee_id"], "E001");
    EXPECT_EQ(reply_of(own)["item"]["shift_start"], "08:00");
    // Must follow the check-in above, which opened the day that this call closes.
    EXPECT_EQ(post("/api/hr/attendance/check-out", {{"employee_id", "E1"}}, clerk)->status, 200);

    // Whoever may edit attendance checks in any employee and changes any day.
    std::string editor = user_with("hr@x.com", {"action.hr.attendance.check_in", "action.hr.attendance.edit"});
    EXPECT_EQ(post("/api/hr/attendance/edit", edit, editor)->status, 200);
    EXPECT_EQ(record("A2")["check_in_at"], "2026-02-03 11:00:00");
    // On that one day A2 already holds a check-in for E2, so a second one is refused as a bad
    // request. What matters is that it is never a 403.
    auto other_in = post("/api/hr/attendance/check-in", {{"employee_id", "E2"}}, editor);
    EXPECT_TRUE(other_in->status == 200 || other_in->status == 400) << other_in->body;  // 400 only on 2026-02-03
}

// A TEST_P body runs only for the parameters that an instantiation supplies. This line gives the
// suite its databases, so it must stay when tests are added or moved.
MORAVEL_STORE_TEST_SUITE(AttackHoles);
