#pragma once
// Tech-pack library, single records, patches and hidden styles through the
// server (the local server in local mode), with the fallbacks for a server
// that lacks an endpoint. Whole collections are written to a fallback setting only on
// "HTTP 404"; a time-out or a 5xx is reported and writes nothing.
#include "core/record.h"
#include "core/record_edits.h"
#include "data/context.h"
#include "data/list_source.h"
#include "domain/techpack/tech_pack_record.h"

#include <functional>
#include <set>
#include <string>

namespace moravel::data {

class EntityHistory;

// What these operations need of the application; every member may be empty.
struct TechPackSourceHooks {
    std::function<RecordList()> library;   // the in-memory tech-pack library
    std::function<Json()> costing_items;   // the in-memory costing items
    EntityHistory* history = nullptr;      // audit rows of the saves
    std::function<Record(const Record&)> prepare_record;  // uploads one record's local images
    std::function<bool(const Record&)> needs_image_sync;
    std::function<void(const std::string& scope)> request_image_sync;
};

struct TechPackSaveOptions {
    bool upload_images = false;
    bool queue_image_sync = true;
};

using TechPackLibraryRead = ListRead;

Record get_server_save_settings(const DataContext& ctx, int minimum_timeout_seconds = 30);

TechPackLibraryRead load_tech_pack_library_from_source(const DataContext& ctx, const TechPackSourceHooks& hooks = {},
                                                       bool allow_image_sync = false);
// Refuses a list marked as a local fallback while a server is in use.
RecordList save_tech_pack_library_to_source(const DataContext& ctx, const TechPackLibraryRead& library,
                                            const TechPackSourceHooks& hooks = {},
                                            const TechPackSaveOptions& options = {});
Record save_tech_pack_record_to_source(const DataContext& ctx, const Json& record,
                                       const TechPackSourceHooks& hooks = {},
                                       const TechPackSaveOptions& options = {});
Record save_tech_pack_record_patch_to_source(const DataContext& ctx, const Json& style_code, const Json& changes,
                                             const TechPackSourceHooks& hooks = {});
// The patch of an editor that shows what it edits: each edited field travels
// as a cell with the value the editor read (`edits.changes` only for values it
// does not show, such as time stamps), and entries as a detail save has them.
// A field another user changed meanwhile fails the whole save with
// net::ApiStatusError 409 naming the fields; nothing is stored.
Record save_tech_pack_record_patch_edits_to_source(const DataContext& ctx, const Json& style_code,
                                                   const RecordEdits& edits, const TechPackSourceHooks& hooks = {});

// Hidden styles as read; `local_fallback` marks a set that is not the server's
// (its endpoint failed for another reason than a missing endpoint), which must
// never be written back over the server's.
struct TechPackHiddenStylesRead {
    std::set<std::string> styles;
    bool local_fallback = false;
};

std::set<std::string> normalize_tech_pack_hidden_styles(const Json& value);
TechPackHiddenStylesRead load_tech_pack_hidden_styles_from_source(const DataContext& ctx);
// Refuses a set marked as a fallback while a server is in use.
std::set<std::string> save_tech_pack_hidden_styles_to_source(const DataContext& ctx,
                                                             const TechPackHiddenStylesRead& hidden);
// Hides or shows the given styles in one store transaction, leaving every
// other style as it is; gives the whole stored set.
std::set<std::string> change_tech_pack_hidden_styles_in_source(const DataContext& ctx, const std::set<std::string>& hide,
                                                               const std::set<std::string>& show);

// A detail save: `edits.changes` merges key by key as a record patch does, the
// cell and entry edits apply against their bases in the same transaction.
// A cell whose stored value moved on fails the whole save with
// net::ApiStatusError 409 whose detail names the cells; nothing is stored.
Record save_tech_pack_record_edits_to_source(const DataContext& ctx, const Json& style_code, const RecordEdits& edits,
                                             const TechPackSourceHooks& hooks = {});
// A window's edits by the cheapest road that keeps them: map keys alone merge
// as a record patch (which also creates a missing record); cells and list
// entries need the merging save.
Record save_tech_pack_edits_to_source(const DataContext& ctx, const Json& style_code, const RecordEdits& edits,
                                      const TechPackSourceHooks& hooks = {});

}  // namespace moravel::data
