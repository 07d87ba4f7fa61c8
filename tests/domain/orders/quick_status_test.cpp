// The quick status run and what its result does to the list.
#include "domain/orders/quick_status.h"
#include "data/orders/quick_status.h"

#include <gtest/gtest.h>

#include <map>

using namespace moravel;
using namespace moravel::domain::orders;
using namespace moravel::data::orders;

namespace {

// The header mixes store columns with raw_json, whose own status stays "draft" whatever `status`
// says. is_active appears in the header alone, as the number 0, so a payload that has it must have
// taken it from there.
Record detail(std::int64_t id, const std::string& status) {
    Record raw{{"po_number", "PO-" + std::to_string(id)}, {"status", "draft"}, {"items", Json::array()}};
    return Record{{"header",
                   {{"id", id}, {"po_number", "PO-" + std::to_string(id)}, {"status", status}, {"is_active", 0},
                    {"created_at", "x"}, {"raw_json", raw.dump()}}},
                  {"items", Json::array()}};
}

}  // namespace

TEST(QuickStatus, SavesEachVersionByItsIdAndSkipsThoseAlreadySet) {
    std::map<std::int64_t, Record> saved;
    // An in-memory source in which the id picks the case: 2 already has the status in another
    // letter case, 3 is saved under a new id, 4 cannot be read and 5 fails on saving.
    QuickStatusSource source{
        [](std::int64_t id) -> std::optional<Record> {
            if (id == 4) return std::nullopt;
            return detail(id, id == 2 ? "Checking" : "draft");
        },
        [&](std::int64_t id, Record& payload) -> std::int64_t {
            if (id == 5) throw std::runtime_error("HTTP 404: Purchase order 5 was not found.");
            saved[id] = payload;
            return id == 3 ? 30 : id;
        },
    };
    // Orders 1 and 3 are saved. 2 is skipped because "Checking" matches without regard to case;
    // the second 3 and the 0 leave no trace in either list. 4 fails with its bare id, as there is
    // no error text, and 5 with the text of the exception.
    auto result = run_quick_status({1, 2, 3, 3, 0, 4, 5}, "checking", source);
    // These are the ids asked for, so order 3 is listed as 3 although it was saved as 30.
    EXPECT_EQ(result.updated_order_ids, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(result.failed, (std::vector<std::string>{"4", "5: HTTP 404: Purchase order 5 was not found."}));
    // The payload is the stored reader record: no store columns.
    Record payload = saved[1];
    EXPECT_EQ(payload["status"], "checking");
    // The header's 0 arrives in the payload as a boolean.
    EXPECT_EQ(payload["is_active"], false);
    EXPECT_FALSE(payload.contains("id"));
    EXPECT_FALSE(payload.contains("created_at"));
    EXPECT_FALSE(payload.contains("raw_json"));

    auto audit = quick_status_audit_rows(result);
    // One audit row per saved version and none for skipped or failed ones. The second belongs to
    // order 3 and is keyed by the saved id, 30.
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[1].entity_key, "30");
    EXPECT_EQ(audit[1].summary, "Quick status PO PO-3: checking");
    EXPECT_EQ(audit[1].after, (Record{{"header", {{"status", "checking"}}}}));

    // Until the next reload the list keeps the old row beside the new one; the tick moves.
    Records versions = {Record{{"id", 1}, {"po_number", "PO-1"}, {"status", "draft"}},
                        Record{{"id", 3}, {"po_number", "PO-3"}, {"status", "draft"}}};
    auto after = versions_after_quick_status(versions, result, "2026-12-14 10:00:00");
    // Order 1 kept its id and adds no row; order 3 became 30 and adds one, so two rows become
    // three. The old row 3 shows the new status too, and moved_ids pairs 3 with 30 so that the
    // tick can follow.
    ASSERT_EQ(after.versions.size(), 3u);
    EXPECT_EQ(after.versions[2]["id"], 30);
    EXPECT_EQ(after.versions[2]["updated_at"], "2026-12-14 10:00:00");
    EXPECT_EQ(after.versions[1]["status"], "checking");
    EXPECT_EQ(after.moved_ids, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 30}}));
}

TEST(QuickStatus, TheListNamesTheSaverOfEachSavedVersionAtOnce) {
    Records versions = {Record{{"id", 1}, {"po_number", "PO-1"}, {"latest_user", "-"}},
                        Record{{"id", 3}, {"po_number", "PO-3"}, {"latest_user", "Ann"}},
                        Record{{"id", 4}, {"po_number", "PO-4"}, {"latest_user", "Ann"}}};
    // The map a recording leaves in data::EntityHistory.
    Record latest = {{"purchase_order::1", {{"scope", "purchase_order"}, {"user_display_name", "Editor"}}},
                     {"purchase_order::3", {{"scope", "purchase_order"}, {"user_display_name", "Bea"}}},
                     {"tech_pack::4", {{"scope", "tech_pack"}, {"user_display_name", "Cy"}}}};
    Records shown = with_latest_users(versions, latest);
    EXPECT_EQ(shown[0]["latest_user"], "Editor");
    EXPECT_EQ(shown[1]["latest_user"], "Bea");
    EXPECT_EQ(shown[2]["latest_user"], "Ann");
    // An id without an entry gives the placeholder "-".
    EXPECT_EQ(latest_user_in(latest, 9), "-");
}
