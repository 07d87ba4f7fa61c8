// The order module against a real moravel-server on SQLite and PostgreSQL:
// lists read to the end, duplicates decided by the store under concurrent
// imports, status saves of the version that was read.
#include "data/data_fixture.h"
#include "data/order_gateways.h"
#include "domain/orders/import_run.h"
#include "data/orders/import_run.h"
#include "domain/orders/quick_status.h"
#include "data/orders/quick_status.h"
#include "readers/po_parser_fixture.h"
#include "store/purchase_order_signature.h"
#include "store/purchase_orders.h"

#include <gtest/gtest.h>

#include <thread>

using namespace moravel;
using namespace moravel::domain::orders;
using namespace moravel::data::orders;
namespace fs = std::filesystem;

namespace {

// Holds the built-in English texts alone, so the messages an import words with it do not vary with
// a language setting.
TextCatalog english() { return TextCatalog(LanguageTexts{{"en", builtin_texts("en")}}, "en"); }

// Order `n` as a real PDF of the buyer's form.
void write_order_pdf(const fs::path& path, int n) {
    // `n` goes into the order number, the page-one reference and the first item's SKU, so files
    // written with the same `n` carry the same order and a different `n` gives a different one.
    // For n = 7 that is order 4500000007 and SKU 100000007. The literal does not fit a 32-bit int,
    // so the sum is done in a wider type.
    test::PoFixture fixture;
    fixture.numbers = "DEPT. NUMBER: 042\nORDER NUMBER: " + std::to_string(4500000000 + n);
    fixture.page_one_lines = {"RazudoViruvizaRE-PO-" + std::to_string(n)};
    fixture.page_three_items[0].sku = std::to_string(100000000 + n);
    // Saving needs the folder to exist. Calling this again for a folder that is already there is
    // harmless, so the helper can be called once per file.
    fs::create_directories(path.parent_path());
    test::build_purchase_order(fixture).save(path);
}

// Builds the same record again for the same `n`, which the duplicate check relies on. PO number
// and style repeat (n = 9001 gives PO-1 and ST1), but the SKU and the domestic PT keep the full
// `n`, so two versions of one PO still differ in content.
Record stored_version(int n) {
    Json items = Json::array({Record{{"sku", std::to_string(n)}, {"mfg_style", "ST" + std::to_string(n % 50)},
                                     {"size_desc", "M"}, {"pack_qty", "1"}, {"total_units", "6"}}});
    return Record{{"po_number", "PO-" + std::to_string(n % 9000)}, {"po_date", "01/02/2026"},
                  {"simple_domestic_pt", "RazudoViruvizaRE-" + std::to_string(n)}, {"source_pdf", "/bulk.pdf"},
                  {"items", items}};
}

}  // namespace

class OrderModuleServer : public test::DataServerTest {
protected:
    // A second server process over the same database.
    std::unique_ptr<server::MoravelServer> second_server(int& port) {
        // Starts from the same options as the fixture's server, so both work on one database. The
        // port is known only after the start and goes back through `port`; the caller owns the
        // server and builds its client's address from that port.
        auto other = std::make_unique<server::MoravelServer>(server_options());
        port = other->start_background();
        return other;
    }

    // Stores versions in one transaction, as many imports over time would.
    void bulk_store(int count) {
        // The rows go straight into the table, past the import and its duplicate decision. That is
        // why the signature has to be computed here from the record: without it, a later import of
        // the same content would have nothing to match.
        store::with_transaction(db_path_, [&](store::Connection& conn) {
            std::vector<store::Params> rows;
            for (int n = 0; n < count; ++n) {
                Record record = stored_version(n);
                // The values are bound by position, so their order must stay that of the column
                // list in the INSERT below.
                rows.push_back({record["po_number"], record["po_date"], record["simple_domestic_pt"], "/bulk.pdf",
                                dump_json(record, true), store::purchase_order_signature_key(record),
                                "2026-01-01 00:00:" + std::string(n < 10 ? "0" : "") + std::to_string(n % 60)});
            }
            conn.executemany("INSERT INTO purchase_orders (po_number, po_date, simple_domestic_pt, source_pdf, raw_json, "
                             "duplicate_signature, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                             rows);
        });
    }
};

TEST_P(OrderModuleServer, ListsEveryVersionAndCatchesAnOldDuplicate) {
    bulk_store(12000);
    auto rows = data::fetch_order_records_from_source(ctx());
    ASSERT_EQ(rows.size(), 12000u);
    // The row count alone would also pass if one row came twice and another were missing; the set
    // of ids rules that out. It also sorts them, so its first element is the lowest id.
    std::set<std::int64_t> ids;
    for (const auto& row : rows) ids.insert(row["id"].get<std::int64_t>());
    EXPECT_EQ(ids.size(), 12000u);  // none repeated across pages
    // Newest first, as the store lists them.
    EXPECT_GE(json_text(rows.front()["created_at"]), json_text(rows.back()["created_at"]));

    // The oldest version's content, imported again from another folder.
    Record again = stored_version(0);
    // Only the path changes. The file's location must not count as content, or the same order from
    // another folder would be stored twice.
    again["source_pdf"] = "/elsewhere/first.pdf";
    auto result = data::store_purchase_order_in_source(ctx(), again);
    EXPECT_TRUE(result.duplicate);
    // bulk_store inserts n = 0 first, so the lowest id is its version. A duplicate reports the id
    // of the version already stored.
    EXPECT_EQ(result.order_id, *ids.begin());
    EXPECT_EQ(data::fetch_order_records_from_source(ctx()).size(), 12000u);
}

TEST_P(OrderModuleServer, TwoClientsImportTheSameFilesAtOnce) {
    constexpr int FILES = 50, DISTINCT = 40;  // ten files are copies under other names
    // Both folders get the same 50 files. With i % 40, files 40 to 49 repeat orders 0 to 9:
    // po-43.pdf holds the same order as po-3.pdf.
    for (const char* folder : {"a", "b"})
        for (int i = 0; i < FILES; ++i)
            write_order_pdf(dir_.path() / "in" / folder / ("po-" + std::to_string(i) + ".pdf"), i % DISTINCT);
    int other_port = 0;
    // Each client talks to its own server, so the database is what the two imports have in common,
    // and the decision about a duplicate has to hold there.
    auto other = second_server(other_port);
    data::DataContext other_ctx(db_path_, test::server_settings_for("http://127.0.0.1:" + std::to_string(other_port)));

    TextCatalog texts = english();
    // Each thread writes its own result, and both joins come before either is read, so the results
    // need no lock.
    ImportResult first, second;
    std::thread a([&] {
        first = run_purchase_order_import(collect_pdf_files(dir_.path() / "in" / "a"), import_steps(ctx()), texts);
    });
    std::thread b([&] {
        second = run_purchase_order_import(collect_pdf_files(dir_.path() / "in" / "b"), import_steps(other_ctx), texts);
    });
    a.join();
    b.join();
    other->stop();

    // googletest evaluates the streamed text only when the check fails, so element 0 is not read
    // from an empty list.
    EXPECT_TRUE(first.failed_lines.empty()) << first.failed_lines[0];
    EXPECT_TRUE(second.failed_lines.empty()) << second.failed_lines[0];
    // Each distinct order stored once: none lost, none doubled.
    EXPECT_EQ(first.success + second.success, DISTINCT);
    // 100 files minus 40 stored orders leaves 60 skipped. Which client wins a given order depends
    // on timing, so only the sums are fixed.
    EXPECT_EQ(first.skipped_lines.size() + second.skipped_lines.size(), std::size_t(2 * FILES - DISTINCT));
    // Read through the first server, which must also show what the second one stored.
    auto rows = data::fetch_order_records_from_source(ctx());
    ASSERT_EQ(rows.size(), std::size_t(DISTINCT));
    std::set<std::string> numbers;
    for (const auto& row : rows) numbers.insert(json_text(row["po_number"]));
    EXPECT_EQ(numbers.size(), std::size_t(DISTINCT));
}

TEST_P(OrderModuleServer, StatusSaveUpdatesTheVersionItRead) {
    fs::path pdf = dir_.path() / "in" / "order.pdf";
    write_order_pdf(pdf, 7);
    auto steps = import_steps(ctx());
    auto result = run_purchase_order_import({pdf}, steps, english());
    // Here the check can fail with no failure line, for example when the file was skipped as a
    // duplicate, so the message looks before it takes element 0.
    ASSERT_EQ(result.success, 1) << (result.failed_lines.empty() ? "" : result.failed_lines[0]);
    std::int64_t id = *result.last_order_id;
    // Another user cleared the attachment meanwhile.
    ASSERT_TRUE(data::update_purchase_order_source_file_from_source(ctx(), id, ""));

    auto status = run_quick_status({id}, "checking", quick_status_source(ctx()));
    EXPECT_TRUE(status.failed.empty()) << status.failed[0];
    EXPECT_EQ(status.updated_count, 1);
    EXPECT_EQ(status.updated_versions[0].saved_order_id, id);
    auto rows = data::fetch_order_records_from_source(ctx());
    ASSERT_EQ(rows.size(), 1u);  // updated in place, no second copy
    EXPECT_EQ(rows[0]["status"], "checking");
    EXPECT_EQ(rows[0]["source_pdf"], "");
    // The status lives both in its own column and inside the raw_json text. The save has to change
    // both, and the store's own columns must not leak into the text.
    Record raw = Record::parse(json_text(rows[0]["raw_json"]));
    EXPECT_EQ(raw["status"], "checking");
    for (const char* column : {"id", "created_at", "updated_at", "raw_json", "duplicate_signature"})
        EXPECT_FALSE(raw.contains(column)) << column;

    // A version deleted meanwhile is a failure line, not a new copy.
    data::delete_purchase_order_from_source(ctx(), id);
    // The read hands back the row fetched before the delete, so the run gets as far as saving. The
    // save step is the real one, so the 404 comes from the server.
    auto gone = run_quick_status({id}, "approved", QuickStatusSource{
        [&](std::int64_t) { return std::optional<Record>(Record{{"header", rows[0]}, {"items", Json::array()}}); },
        quick_status_source(ctx()).save_version});
    ASSERT_EQ(gone.failed.size(), 1u);
    EXPECT_EQ(gone.failed[0], std::to_string(id) + ": HTTP 404: Purchase order " + std::to_string(id) + " was not found.");
    EXPECT_TRUE(data::fetch_order_records_from_source(ctx()).empty());
}

TEST_P(OrderModuleServer, QuickStatusSendsOnlyTheStatusWithTheValueItRead) {
    fs::path pdf = dir_.path() / "in" / "order.pdf";
    write_order_pdf(pdf, 7);
    auto steps = import_steps(ctx());
    auto result = run_purchase_order_import({pdf}, steps, english());
    ASSERT_EQ(result.success, 1) << (result.failed_lines.empty() ? "" : result.failed_lines[0]);
    std::int64_t id = *result.last_order_id;
    // Makes sure there is an attachment to clear; otherwise the empty source_pdf checked later
    // would prove nothing.
    ASSERT_FALSE(json_text(data::fetch_order_records_from_source(ctx())[0]["source_pdf"]).empty());

    // Another user clears the attachment after the run read the order and before it saves.
    QuickStatusSource source = quick_status_source(ctx());
    // Keeps a copy of the original read before replacing it. A wrapper that called
    // source.fetch_detail itself would call itself without end.
    auto read = source.fetch_detail;
    source.fetch_detail = [&](std::int64_t order_id) {
        // The order matters: the detail is read first, so the run goes on with the old source_pdf
        // while the store already has an empty one.
        auto detail = read(order_id);
        data::update_purchase_order_source_file_from_source(ctx(), order_id, "");
        return detail;
    };
    auto status = run_quick_status({id}, "checking", source);
    ASSERT_TRUE(status.failed.empty()) << status.failed[0];
    auto rows = data::fetch_order_records_from_source(ctx());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], "checking");
    EXPECT_EQ(rows[0]["source_pdf"], "") << "the status save brought the deleted attachment back";

    // Another user sets another status meanwhile: a conflict, and theirs stays.
    QuickStatusSource racing = quick_status_source(ctx());
    auto read_again = racing.fetch_detail;
    racing.fetch_detail = [&](std::int64_t order_id) {
        auto detail = read_again(order_id);
        // The order stands at "checking" from the first half. This patch passes because it brings
        // the header just read, and it leaves "draft" behind. The run then saves "approved"
        // against the "checking" it read, which no longer matches.
        data::patch_purchase_order_status_in_source(ctx(), order_id, (*detail)["header"], "draft", true);
        return detail;
    };
    auto clash = run_quick_status({id}, "approved", racing);
    ASSERT_EQ(clash.failed.size(), 1u);
    EXPECT_NE(clash.failed[0].find("Another user changed these values meanwhile: Status."), std::string::npos)
        << clash.failed[0];
    EXPECT_EQ(data::fetch_order_records_from_source(ctx())[0]["status"], "draft");
}

// googletest runs TEST_P cases only for a suite instantiated with parameters, so the tests above
// depend on this line.
MORAVEL_STORE_TEST_SUITE(OrderModuleServer);
