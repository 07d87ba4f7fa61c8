// Artwork previews merged into a tech pack's BOM and downloaded files as its
// attachments: the merged list, and the same merge as edits that the server
// applies to the record as stored.
#include "core/record_edits.h"
#include "core/text.h"
#include "domain/plm/asset_merge.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::plm;

namespace {

// Digest and thumbnail are what the merge matches on, so each caller gives them; the label stays
// empty and the other fields are fixed.
ArtworkMergeAsset preview(const std::string& name, const std::string& sha, const std::string& thumbnail,
                          const std::string& section = "ARTWORK") {
    ArtworkMergeAsset asset;
    asset.path = "/dl/ST1/" + name;
    asset.file_name = name;
    asset.source_name = name;
    asset.source_section = section;
    asset.source_label = "";
    asset.thumbnail_file = thumbnail;
    asset.sha256 = sha;
    asset.uploaded_at = "2026-12-17 10:00:00";
    return asset;
}

Json fabric_section() {
    return Json::parse(R"({"section": "FABRIC", "items": [{"component": "Shell", "supplier": "S1"}]})");
}

Json artwork_section_of(Json items) { return Json{{"section", "ARTWORK"}, {"colorways", Json::array()}, {"items", items}}; }

// An item that still links to its source file. The merge drops source_file and source_file_name
// from it, which counts as an update.
Json linked_item(const std::string& sha, const std::string& thumbnail) {
    return Json{{"component", "Logo"}, {"sha256", sha}, {"thumbnail_path", thumbnail},
                {"source_file", "http://srv/shared/x/logo.ai"}, {"source_file_name", "logo.ai"}};
}

}  // namespace

TEST(ArtworkMerge, ANewPreviewBecomesAnItemWithItsFields) {
    ArtworkMergeAsset asset = preview("Front_Logo.png", "aa", "http://srv/shared/tech-pack-bom/f.png", "MATERIAL");
    asset.source_label = "Front logo print";
    const Record item = artwork_bom_item(asset);
    // The component is the file name without its extension and with the underscore as a space:
    // Front_Logo.png gives Front Logo, while article_ref keeps the name as it is.
    EXPECT_EQ(item["component"], "Front Logo");
    EXPECT_EQ(item["article_ref"], "Front_Logo.png");
    EXPECT_EQ(item["description"], "Front logo print");
    EXPECT_EQ(item["position"], "MATERIAL");
    EXPECT_EQ(item["comments"], "Downloaded from PLM MATERIAL");
    EXPECT_EQ(item["thumbnail_path"], "http://srv/shared/tech-pack-bom/f.png");
    EXPECT_EQ(item["download_kind"], "artwork");
    EXPECT_EQ(item["sha256"], "aa");
    EXPECT_FALSE(item.contains("source_file"));
    // These columns have to be there as empty strings in a new item, not missing.
    for (const char* key : {"composition", "qty_um", "supplier", "trim_size_um"}) EXPECT_EQ(item[key], "") << key;

    // Nothing usable is left of _.png without its extension and underscore, so the component falls
    // back to ARTWORK. With no label the description does too, and with no section the comment
    // ends after PLM.
    ArtworkMergeAsset bare = preview("_.png", "", "t.png", "");
    const Record blank = artwork_bom_item(bare);
    EXPECT_EQ(blank["component"], "ARTWORK");
    EXPECT_EQ(blank["description"], "ARTWORK");
    EXPECT_EQ(blank["comments"], "Downloaded from PLM");
}

// Merges and duplicates: what each list of previews does to a BOM.
TEST(ArtworkMerge, MergesAndDuplicatesAsATable) {
    // Each row is checked twice with the same expected counts: against the merged list and against
    // the edits.
    struct Case {
        const char* name;
        Json bom;
        std::vector<ArtworkMergeAsset> assets;
        int added, updated, skipped;
        std::size_t artwork_at;      // where the ARTWORK section ends up
        std::size_t artwork_items;   // its items after the merge
    };
    // A preview matches an item by digest even when name and thumbnail differ, or by thumbnail
    // when it has no digest. A match is skipped unless it changes the item, by dropping a link or
    // filling an empty thumbnail; then it counts as updated. With the same preview twice in one
    // list, the first adds an item and the second finds it: added 1, skipped 1.
    const std::vector<Case> cases = {
        {"no ARTWORK section: one after the others", Json::array({fabric_section()}),
         {preview("a.png", "aa", "u/a"), preview("b.png", "bb", "u/b")}, 2, 0, 0, 1, 2},
        {"the same previews again are skipped",
         Json::array({fabric_section(), artwork_section_of(Json::array({artwork_bom_item(preview("a.png", "aa", "u/a"))}))}),
         {preview("a.png", "aa", "u/a")}, 0, 0, 1, 1, 1},
        {"a copy under another name matches by digest",
         Json::array({artwork_section_of(Json::array({artwork_bom_item(preview("a.png", "aa", "u/a"))}))}),
         {preview("a_2.png", "aa", "u/other")}, 0, 0, 1, 0, 1},
        {"no digest: the thumbnail matches",
         Json::array({artwork_section_of(Json::array({Json{{"thumbnail_path", "u/a"}}}))}),
         {preview("a.png", "", "u/a")}, 0, 0, 1, 0, 1},
        {"a linked source file is dropped: updated",
         Json::array({artwork_section_of(Json::array({linked_item("aa", "u/a")}))}),
         {preview("a.png", "aa", "u/a")}, 0, 1, 0, 0, 1},
        {"an empty thumbnail is filled: updated",
         Json::array({artwork_section_of(Json::array({Json{{"sha256", "aa"}, {"thumbnail_path", ""}}}))}),
         {preview("a.png", "aa", "u/a")}, 0, 1, 0, 0, 1},
        {"a preview without thumbnail is ignored", Json::array(), {preview("a.png", "aa", "")}, 0, 0, 0, 0, 0},
        {"the same preview twice in one list goes in once", Json::array(),
         {preview("a.png", "aa", "u/a"), preview("a.png", "aa", "u/a")}, 1, 0, 1, 0, 1},
        {"a section named in lower case is the ARTWORK section",
         Json::array({Json{{"section", " artwork "}, {"items", Json::array()}}}), {preview("a.png", "aa", "u/a")}, 1, 0, 0, 0, 1},
        {"not a list: a new list", Json("junk"), {preview("a.png", "aa", "u/a")}, 1, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json before = c.bom;
        const ArtworkMergeResult merged = merge_artwork_assets_into_bom(c.bom, c.assets);
        EXPECT_EQ(c.bom, before);  // the given list is not changed
        EXPECT_EQ(merged.added, c.added);
        EXPECT_EQ(merged.updated, c.updated);
        EXPECT_EQ(merged.skipped, c.skipped);
        // Checked before indexing. It holds even for the preview without a thumbnail: the empty
        // BOM comes back with an ARTWORK section that has no items.
        ASSERT_GT(merged.bom_data.size(), c.artwork_at);
        EXPECT_EQ(merged.bom_data[c.artwork_at]["items"].size(), c.artwork_items);

        // The edits give the same record when applied to the one read.
        const Json record{{"style_code", "ST1"}, {"bom_data", c.bom}};
        // Built from the BOM as read, not from the merged one; the counts must agree although this
        // path returns just the changes.
        const ArtworkMergeEdits edits = artwork_merge_record_edits(c.bom, c.assets);
        EXPECT_EQ(edits.added, c.added);
        EXPECT_EQ(edits.updated, c.updated);
        EXPECT_EQ(edits.skipped, c.skipped);
        if (!c.bom.is_array()) continue;  // the server keeps a stored value that is not a list
        const Json applied = apply_record_cell_edits_or_throw(record, edits.edits);
        Json artwork;
        // Takes the first ARTWORK section, trimmed and upper-cased, because one row stores the
        // name as " artwork ".
        for (const Json& s : applied["bom_data"])
            if (artwork.is_null() && s.is_object() && to_upper_ascii(trim(s.value("section", ""))) == "ARTWORK")
                artwork = s;
        // Nothing to add means no edits at all: the empty section that the merged list gains is
        // not sent.
        if (c.artwork_items == 0) {
            EXPECT_TRUE(edits.edits.empty());
            continue;
        }
        ASSERT_TRUE(artwork.is_object());
        EXPECT_EQ(artwork["items"], merged.bom_data[c.artwork_at]["items"]);
    }
}

// Another user edited a BOM line and added a thumbnail to another preview
// between the read and the save: the edits keep both.
TEST(ArtworkMerge, TheEditsKeepWhatAnotherUserChangedMeanwhile) {
    // What A read holds one linked item, aa. The first preview matches it and drops the link; the
    // second is new and is appended as an entry, so it adds no cell.
    const Json read = Json::array({fabric_section(), artwork_section_of(Json::array({linked_item("aa", "u/a")}))});
    const ArtworkMergeEdits edits =
        artwork_merge_record_edits(read, {preview("a.png", "aa", "u/a"), preview("b.png", "bb", "u/b")});
    ASSERT_EQ(edits.edits.cells.size(), 2u);  // source_file, source_file_name
    // Step 3 of the path picks the item by its digest instead of its position, so the cell still
    // finds it after other items move.
    EXPECT_EQ(edits.edits.cells[0].path[3]["match"], (Json{{"sha256", "aa"}}));

    Json stored{{"style_code", "ST1"}, {"bom_data", read}};
    stored["bom_data"][0]["items"][0]["supplier"] = "B's supplier";
    stored["bom_data"][0]["items"].push_back(Json{{"component", "B's line"}});
    // Put in front, B's item moves aa from index 0 to 1; an edit addressed by index would now hit
    // B's item.
    stored["bom_data"][1]["items"].insert(stored["bom_data"][1]["items"].begin(), Json{{"component", "B's art"}, {"sha256", "cc"}});
    const Json applied = apply_record_cell_edits_or_throw(stored, edits.edits);
    EXPECT_EQ(applied["bom_data"][0]["items"][0]["supplier"], "B's supplier");
    EXPECT_EQ(applied["bom_data"][0]["items"][1]["component"], "B's line");
    const Json& art = applied["bom_data"][1]["items"];
    ASSERT_EQ(art.size(), 3u);
    EXPECT_EQ(art[0]["component"], "B's art");
    EXPECT_FALSE(art[1].contains("source_file"));
    EXPECT_EQ(art[2]["sha256"], "bb");

    // B changed the link meanwhile: a conflict, nothing stored.
    Json moved = stored;
    // The cell was made against logo.ai, so the stored new.ai no longer equals its base, and
    // applying it would lose B's link.
    moved["bom_data"][1]["items"][1]["source_file"] = "http://srv/shared/x/new.ai";
    const AppliedRecordEdits refused = apply_record_cell_edits(moved, edits.edits);
    EXPECT_FALSE(refused.conflicts.empty());
}

TEST(SyncAttachments, DuplicatesByKindAndDigestAsATable) {
    // The second record has a path on the local disk as its source, which is why d2 does not count
    // as held below.
    const Json list = Json::array({sync_attachment_record("comment", "c.pdf", "http://srv/shared/a/c.pdf", "d1", "t"),
                                   sync_attachment_record("pattern", "p.zip", "/home/u/p.zip", "d2", "t")});
    EXPECT_EQ(list[0]["title"], "Comment: c.pdf");
    struct Case {
        const char* kind;
        const char* sha;
        bool held;
    } cases[] = {
        {"comment", "d1", true},    // downloaded again as "c_2.pdf": same digest and kind
        {"pattern", "d1", false},   // the same file as a pattern is another attachment
        {"pattern", "d2", false},   // held only as a local path, not on the server
        {"comment", "", false},
    };
    // Held needs three things together: the same kind, the same non-empty digest and a source_file
    // on a server.
    for (const Case& c : cases) EXPECT_EQ(has_synced_attachment(list, c.kind, c.sha), c.held) << c.kind << c.sha;

    // The append is made from a record that the stored list already has, so applying it must leave
    // one attachment, not two.
    const RecordEdits edits = attachment_append_edits({list[0].get<Record>()});
    ASSERT_EQ(edits.entries.size(), 1u);
    Json stored{{"style_code", "ST1"}, {"attachments_data", Json::array({list[0]})}};
    // The server skips an attachment it already holds.
    EXPECT_EQ(apply_record_cell_edits_or_throw(stored, edits)["attachments_data"].size(), 1u);

    for (const char* url : {"http://a/b", "HTTPS://a/b"}) EXPECT_TRUE(is_server_url(url)) << url;
    for (const char* url : {"/shared/a", "http://", "file:///etc/passwd", "ftp://x"}) EXPECT_FALSE(is_server_url(url)) << url;
}
