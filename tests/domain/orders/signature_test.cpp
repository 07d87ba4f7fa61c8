// The duplicate signature: one rule for the local store, the server and the import.
#include "store/purchase_order_signature.h"

#include <gtest/gtest.h>

using namespace moravel;
using store::canonical_json_text;
using store::normalize_purchase_order_duplicate_value;
using store::purchase_order_duplicate_signature;

namespace {

// Sets only three header fields and leaves the rest out, so a test can show that a missing field
// and an empty one sign alike. Without an argument the order has an empty item array, not a
// missing one.
Record order(Json items = Json::array()) {
    return Record{{"po_number", "PO-1"}, {"simple_domestic_pt", "RazudoViruvizaRE-7"}, {"vendor_name", "Vendor A"},
                  {"items", std::move(items)}};
}

Record line(const std::string& sku, const std::string& description = "Tee") {
    return Record{{"sku", sku}, {"mfg_style", "AB12"}, {"description", description}};
}

}  // namespace

TEST(DuplicateValue, TextsCollapseOthersStay) {
    // Only texts and containers change: runs of white space become one blank and the ends are
    // trimmed, while an array turns into its compact JSON text. Numbers, booleans and null must
    // keep their type, so 12 stays a number and does not become "12".
    struct Case {
        Json in;
        Json out;
    } cases[] = {
        {"  a\r\n b \t c  ", "a b c"},
        {"\n", ""},
        {12, 12},
        {1.5, 1.5},
        {true, true},
        {nullptr, nullptr},
        {Json::array({1, 2}), "[1,2]"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_purchase_order_duplicate_value(c.in), c.out) << c.in.dump();
}

TEST(CanonicalJson, SortedCompactAndAsciiEscaped) {
    // The emoji is U+1F600: less 0x10000 that leaves 0xF600, whose upper ten bits give d83d and
    // lower ten de00. The "bad" literal is split in two because a hex escape would otherwise
    // swallow the following "b" as another digit.
    struct Case {
        Json in;
        std::string out;
    } cases[] = {
        {Json{{"b", 1}, {"a", Json::array({true, nullptr})}}, R"({"a":[true,null],"b":1})"},
        {Json("Tiếng"), R"("Ti\u1ebfng")"},
        {Json("\xF0\x9F\x98\x80"), R"("\ud83d\ude00")"},  // outside the basic plane: a surrogate pair
        {Json("q\"\\\n\t\x01"), R"("q\"\\\n\t\u0001")"},
        {Json("bad\xFF" "byte"), R"("bad\ufffdbyte")"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical_json_text(c.in), c.out);
}

TEST(DuplicateSignature, WhatMakesTwoRecordsTheSame) {
    Record base = order(Json::array({line("1"), line("2")}));
    struct Case {
        const char* what;
        std::function<void(Record&)> change;
        bool same;
    } cases[] = {
        {"another path, status, flag and storage fields",
         [](Record& r) {
             r["source_pdf"] = "/elsewhere/copy.pdf";
             r["status"] = "approved";
             r["is_active"] = false;
             r["_po_datetime_source"] = "x";
             r["id"] = 7;
             r["raw_json"] = "{}";
         },
         true},
        {"white space and line breaks inside fields",
         [](Record& r) {
             r["vendor_name"] = " Vendor\n A ";
             r["items"][0]["description"] = "Tee  ";
         },
         true},
        {"a missing field counts as the empty text", [](Record& r) { r["buyer_name"] = ""; }, true},
        {"lines in another order",
         [](Record& r) { r["items"] = Json::array({r["items"][1], r["items"][0]}); }, false},
        {"a header value", [](Record& r) { r["total_cost"] = "$1.00"; }, false},
        {"a line value", [](Record& r) { r["items"][1]["upc"] = "123"; }, false},
        {"a line that is no map is left out", [](Record& r) { r["items"].push_back("junk"); }, true},
    };
    std::string signature = purchase_order_duplicate_signature(base);
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so one change can't hide or cause the result of the
        // next.
        Record changed = base;
        c.change(changed);
        EXPECT_EQ(purchase_order_duplicate_signature(changed) == signature, c.same) << c.what;
    }
    EXPECT_EQ(purchase_order_duplicate_signature(Json("no map")), "");
}

TEST(DuplicateSignature, NamesTheThreeParts) {
    std::string signature = purchase_order_duplicate_signature(order());
    // Searching backwards from position 0 makes this a prefix test. It also shows that header
    // fields the order never set are still written, as empty texts.
    EXPECT_EQ(signature.rfind(R"({"header":{"as_of":"","buyer_email":"")", 0), 0u);
    EXPECT_NE(signature.find(R"("identity":{"po_number":"PO-1","simple_domestic_pt":"RazudoViruvizaRE-7"})"),
              std::string::npos);
    // The closing brace belongs to the match: the items end the signature, after header and
    // identity.
    EXPECT_NE(signature.find(R"("items":[]})"), std::string::npos);
}
