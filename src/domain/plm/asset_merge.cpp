/*
 * Merges downloaded artwork previews into the ARTWORK section of a tech pack's section list, and
 * builds the records and edits for its attachments. Both artwork entry points copy the stored
 * items and pass the copy through merge_artwork_items, which matches, updates or appends.
 * merge_artwork_assets_into_bom then returns the whole new list, while artwork_merge_record_edits
 * compares the merged items with the stored ones and emits the differences. That comparison works
 * because the merge keeps stored items in place and appends new ones after them. The functions
 * share no state and leave their inputs unchanged.
 */
#include "domain/plm/asset_merge.h"

#include "core/text.h"

#include <cctype>
#include <filesystem>
#include <optional>

namespace moravel::plm {

namespace {

// A map that is no object, a missing key and a null all read as an empty string, so callers can
// compare fields without testing for them first.
std::string asset_text(const Json& map, const char* key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    return it == map.end() || it->is_null() ? std::string() : json_text(*it);
}

std::string asset_trimmed(const Json& map, const char* key) { return trim(asset_text(map, key)); }

// Only the stored name is trimmed and folded, so " Artwork " counts as the section, and
// ARTWORK_SECTION itself has to stay upper-case.
bool is_artwork_section(const Json& section) {
    return section.is_object() && to_upper_ascii(asset_trimmed(section, "section")) == ARTWORK_SECTION;
}

// Cuts at the last slash of either kind, so both "art\logo.png" and "art/logo.png" give
// "logo.png"; a value that ends in a slash gives an empty string.
std::string asset_last_component(const std::string& value) {
    const std::size_t slash = value.find_last_of("/\\");
    return slash == std::string::npos ? value : value.substr(slash + 1);
}

// The merge over one item list; `added_from` is where the new items begin.
struct ArtworkItemMerge {
    Json items = Json::array();
    int added = 0;
    int updated = 0;
    int skipped = 0;
};

// Changes merge.items in place. Stored items keep their index and new ones go to the end, which
// artwork_merge_record_edits relies on. An item added for one asset can be matched by the next, so
// two assets with the same digest make one item.
void merge_artwork_items(ArtworkItemMerge& merge, const std::vector<ArtworkMergeAsset>& assets) {
    for (const ArtworkMergeAsset& asset : assets) {
        const std::string signature = trim(asset.sha256);
        std::string thumbnail = trim(asset.thumbnail_file);
        // The source file stands in for a missing thumbnail. An asset with neither moves no
        // counter, so the three counts can sum to less than the number of assets.
        if (thumbnail.empty()) thumbnail = asset.source_file;
        if (thumbnail.empty()) continue;
        // Points into merge.items. The append below runs only while this is null, so growth of the
        // array never leaves a used pointer dangling.
        Json* match = nullptr;
        for (Json& item : merge.items) {
            if (!item.is_object()) continue;
            // The digest is compared only when the asset has one; otherwise an item without a
            // digest would match on two empty strings. The first item in list order that meets
            // either test is taken.
            if ((!signature.empty() && asset_text(item, "sha256") == signature) || asset_text(item, "thumbnail_path") == thumbnail) {
                match = &item;
                break;
            }
        }
        if (!match) {
            merge.items.push_back(artwork_bom_item(asset));
            ++merge.added;
            continue;
        }
        bool changed = false;
        // A thumbnail already present stays, even when the match came by digest and the asset
        // brings another one.
        if (asset_trimmed(*match, "thumbnail_path").empty()) {
            (*match)["thumbnail_path"] = thumbnail;
            changed = true;
        }
        // Removal goes first: while the flag is set, the asset's own source_file is not linked.
        // Keys that hold only blanks are left alone and count as no change. In the other branch a
        // source file equal to the thumbnail is not linked, which covers the case where it stood
        // in for the thumbnail above.
        if (asset.remove_source_file) {
            if (!asset_trimmed(*match, "source_file").empty() || !asset_trimmed(*match, "source_file_name").empty()) {
                match->erase("source_file");
                match->erase("source_file_name");
                changed = true;
            }
        } else if (!asset.source_file.empty() && asset.source_file != thumbnail &&
                   asset.source_file != asset_text(*match, "source_file")) {
            (*match)["source_file"] = asset.source_file;
            (*match)["source_file_name"] = asset.source_file_name.empty() ? asset.source_name : asset.source_file_name;
            changed = true;
        }
        // An asset counts once, however many keys it changed.
        if (changed) ++merge.updated;
        else ++merge.skipped;
    }
}

// The map sections of `bom_data`, with the index in it of the first ARTWORK
// one (nullopt: none).
struct ArtworkSections {
    Json list = Json::array();
    std::optional<std::size_t> artwork;
};
// Entries that are no objects are dropped, so the index refers to the filtered list: [null,
// ARTWORK] gives 0, though the section is stored at 1. The size is read before the push, when it
// equals the index the section is about to get.
ArtworkSections artwork_map_sections(const Json& bom_data) {
    ArtworkSections out;
    if (!bom_data.is_array()) return out;
    for (const Json& section : bom_data) {
        if (!section.is_object()) continue;
        if (!out.artwork && is_artwork_section(section)) out.artwork = out.list.size();
        out.list.push_back(section);
    }
    return out;
}

// A missing "items", or one that is no array, gives an empty array, so the merge can append to the
// result in every case.
Json artwork_map_items(const Json& section) {
    Json items = Json::array();
    auto it = section.find("items");
    if (it != section.end() && it->is_array())
        for (const Json& item : *it)
            if (item.is_object()) items.push_back(item);
    return items;
}

Json empty_artwork_section() {
    return Json{{"section", ARTWORK_SECTION}, {"colorways", Json::array()}, {"items", Json::array()}};
}

}  // namespace

ArtworkMergeAsset ArtworkMergeAsset::from_manifest_entry(const Record& entry) {
    ArtworkMergeAsset asset;
    asset.path = asset_text(entry, "path");
    asset.original_path = asset_text(entry, "original_path");
    asset.file_name = asset_text(entry, "file_name");
    asset.source_name = asset_text(entry, "source_name");
    asset.source_section = asset_text(entry, "source_section");
    asset.source_label = asset_text(entry, "source_label");
    asset.source_title = asset_text(entry, "source_title");
    asset.thumbnail_file = asset_text(entry, "thumbnail_file");
    asset.source_file = asset_text(entry, "source_file");
    asset.source_file_name = asset_text(entry, "source_file_name");
    // Without the key the member's default, true, stays. With it only a JSON true sets the flag;
    // null, 1 or the text "true" clear it.
    if (entry.is_object() && entry.contains("remove_source_file"))
        asset.remove_source_file = entry["remove_source_file"] == Json(true);
    asset.sha256 = asset_trimmed(entry, "sha256");
    asset.uploaded_at = asset_text(entry, "uploaded_at");
    return asset;
}

// Derives the component from the file stem: "front_logo.png" becomes "front logo", and a name that
// leaves nothing becomes "ARTWORK".
Record artwork_bom_item(const ArtworkMergeAsset& asset) {
    const std::string named = asset.source_name.empty() ? asset.file_name : asset.source_name;
    std::string component = trim(replace_all(std::filesystem::path(named).stem().string(), "_", " "));
    if (component.empty()) component = ARTWORK_SECTION;
    // The same fallback as in merge_artwork_items. The two must agree, or a second merge of an
    // asset without a digest would not find its item by thumbnail and would add it again.
    std::string thumbnail = trim(asset.thumbnail_file);
    if (thumbnail.empty()) thumbnail = asset.source_file;
    Record item;
    item["component"] = component;
    item["article_ref"] = asset.source_name;
    item["description"] = asset.source_label.empty() ? component : asset.source_label;
    item["composition"] = "";
    item["qty_um"] = "";
    item["supplier"] = "";
    item["trim_size_um"] = "";
    item["position"] = asset.source_section;
    // The trim removes the trailing blank when the asset names no source section.
    item["comments"] = trim("Downloaded from PLM " + asset.source_section);
    item["thumbnail_path"] = thumbnail;
    item["file_name"] = asset.file_name.empty() ? asset_last_component(asset.source_file) : asset.file_name;
    item["download_kind"] = "artwork";
    item["sha256"] = trim(asset.sha256);
    item["uploaded_at"] = asset.uploaded_at;
    // Without a link both keys are left out rather than stored empty.
    if (!asset.source_file.empty() && !asset.remove_source_file) {
        item["source_file"] = asset.source_file;
        item["source_file_name"] = asset.source_file_name.empty() ? asset.source_name : asset.source_file_name;
    }
    return item;
}

// A bom_data that is no array counts as an empty list. The result holds an ARTWORK section even
// when there are no assets.
ArtworkMergeResult merge_artwork_assets_into_bom(const Json& bom_data, const std::vector<ArtworkMergeAsset>& assets) {
    ArtworkSections sections = artwork_map_sections(bom_data);
    if (!sections.artwork) {
        sections.artwork = sections.list.size();
        sections.list.push_back(empty_artwork_section());
    }
    // A reference into sections.list, valid because nothing is appended to that list after the
    // missing section has been added.
    Json& section = sections.list[*sections.artwork];
    ArtworkItemMerge merge;
    merge.items = artwork_map_items(section);
    merge_artwork_items(merge, assets);
    section["items"] = std::move(merge.items);
    return ArtworkMergeResult{std::move(sections.list), merge.added, merge.updated, merge.skipped};
}

// Runs the merge on a copy of the stored items and turns each difference into an edit. The counts
// are those of the merge, not the number of edits.
ArtworkMergeEdits artwork_merge_record_edits(const Json& bom_data, const std::vector<ArtworkMergeAsset>& assets) {
    ArtworkMergeEdits out;
    // The section and its items as stored, positions included: a step names
    // an entry by its content and the place it was seen at.
    std::optional<std::size_t> at;
    // Scans bom_data itself instead of calling artwork_map_sections, because "at" has to be the
    // place in the unfiltered list.
    if (bom_data.is_array())
        for (std::size_t i = 0; i < bom_data.size() && !at; ++i)
            if (is_artwork_section(bom_data[i])) at = i;
    Json stored_items = Json::array();
    if (at) {
        auto it = bom_data[*at].find("items");
        if (it != bom_data[*at].end() && it->is_array()) stored_items = *it;
    }
    ArtworkItemMerge merge;
    // For stored items [null, A, B] the merge sees [A, B] and this holds [1, 2], so an edit of B
    // names place 2.
    std::vector<std::size_t> stored_position;  // of each map item in `stored_items`
    for (std::size_t i = 0; i < stored_items.size(); ++i)
        if (stored_items[i].is_object()) {
            merge.items.push_back(stored_items[i]);
            stored_position.push_back(i);
        }
    // The border between stored and new items: indexes below it pair with stored_position, those
    // from it on are appends.
    const std::size_t kept = merge.items.size();
    merge_artwork_items(merge, assets);
    out.added = merge.added;
    out.updated = merge.updated;
    out.skipped = merge.skipped;

    Json section_step;
    if (at) {
        // The match carries the name as stored, for example "artwork", since is_artwork_section
        // also accepts other spellings of case.
        section_step = Json{{"match", {{"section", bom_data[*at]["section"]}}}, {"at", *at}};
    } else {
        // With no section stored and nothing to add there are no edits, so no empty section is
        // created.
        if (merge.items.size() == kept) return out;
        section_step = Json{{"match", {{"section", ARTWORK_SECTION}}}};
        // Put in the list ahead of the item appends, whose paths name this section. Its step has
        // no "at", as it has no stored place yet.
        EntryEdit section;
        section.kind = EntryEdit::Kind::Append;
        section.path = Json::array({"bom_data"});
        section.value = empty_artwork_section();
        section.label = "BOM section ARTWORK";
        out.edits.entries.push_back(std::move(section));
    }
    const Json items_path = Json::array({"bom_data", section_step, "items"});
    for (std::size_t i = 0; i < kept; ++i) {
        const Json& before = stored_items[stored_position[i]];
        const Json& after = merge.items[i];
        // The trimmed digest only decides which key identifies the item; the match takes the raw
        // value from the stored item, not from the merged one, whose thumbnail may just have been
        // filled.
        const std::string sha = asset_trimmed(before, "sha256");
        const Json item_step =
            sha.empty() ? Json{{"match", {{"thumbnail_path", before.value("thumbnail_path", Json())}}}, {"at", stored_position[i]}}
                        : Json{{"match", {{"sha256", before["sha256"]}}}, {"at", stored_position[i]}};
        // These are the keys merge_artwork_items can change on a match. A further key changed
        // there must be added here, or its change would not reach the edits.
        for (const char* key : {"thumbnail_path", "source_file", "source_file_name"}) {
            // A missing key reads as null, so an erased source_file becomes a cell from its old
            // text to null, and a newly set one a cell from null to its text.
            const Json was = before.contains(key) ? before[key] : Json();
            const Json now = after.contains(key) ? after[key] : Json();
            if (was == now) continue;
            Json path = items_path;
            path.push_back(item_step);
            path.push_back(key);
            out.edits.cells.push_back(CellEdit{std::move(path), was, now, "Artwork " + asset_trimmed(before, "component") + " " + key});
        }
    }
    for (std::size_t i = kept; i < merge.items.size(); ++i) {
        EntryEdit item;
        item.kind = EntryEdit::Kind::Append;
        item.path = items_path;
        item.value = merge.items[i];
        item.label = "Artwork " + asset_trimmed(merge.items[i], "file_name");
        out.edits.entries.push_back(std::move(item));
    }
    return out;
}

// Only the title gets the capital letter; download_kind keeps the kind as given, because
// has_synced_attachment compares it exactly.
Record sync_attachment_record(std::string_view kind, std::string_view file_name, std::string_view source_file,
                              std::string_view sha256, std::string_view uploaded_at) {
    std::string title(kind);
    // The cast matters: toupper is undefined for a negative char value other than EOF.
    if (!title.empty()) title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    Record attachment;
    attachment["title"] = title + ": " + std::string(file_name);
    attachment["file_name"] = std::string(file_name);
    attachment["source_file"] = std::string(source_file);
    attachment["download_kind"] = std::string(kind);
    attachment["sha256"] = std::string(sha256);
    attachment["uploaded_at"] = std::string(uploaded_at);
    return attachment;
}

// An empty digest is never found, so such a file always counts as not yet synced. An entry whose
// source_file is a local path does not count either.
bool has_synced_attachment(const Json& attachments, std::string_view kind, std::string_view sha256) {
    if (!attachments.is_array() || sha256.empty()) return false;
    for (const Json& item : attachments)
        if (item.is_object() && asset_text(item, "download_kind") == kind && asset_text(item, "sha256") == sha256 &&
            is_server_url(asset_trimmed(item, "source_file")))
            return true;
    return false;
}

// Keeps the given order and does not look for duplicates; an empty list gives no edits.
RecordEdits attachment_append_edits(const std::vector<Record>& attachments) {
    RecordEdits edits;
    for (const Record& attachment : attachments) {
        EntryEdit entry;
        entry.kind = EntryEdit::Kind::Append;
        entry.path = Json::array({"attachments_data"});
        entry.value = attachment;
        entry.label = "Attachment " + asset_text(attachment, "file_name");
        edits.entries.push_back(std::move(entry));
    }
    return edits;
}

bool is_server_url(std::string_view value) {
    const std::string text = trim(value);
    const auto rest_after = [&](std::string_view scheme) {
        return starts_with_ci(text, scheme) && text.size() > scheme.size();
    };
    return rest_after("http://") || rest_after("https://");
}

}  // namespace moravel::plm
