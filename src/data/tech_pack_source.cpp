/*
 * Moves the tech-pack library, single records, patches, cell edits and hidden styles between the
 * application and the server. A single save normalises the style code, looks up the earlier record
 * through the hooks, compacts what it sends, calls the net layer and records history from the
 * reply. HTTP 404 is the signal for a missing endpoint: hidden styles then fall back to a setting,
 * patches and edits restart a local server for one retry, and a record save ends in an error. A
 * read of hidden styles carries a mark of its origin, which the later save checks.
 */
#include "data/tech_pack_source.h"

#include "core/errors.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/entity_history.h"
#include "data/gateways.h"
#include "data/setting_source.h"
#include "net/server_api.h"
#include "net/server_operations.h"

#include <algorithm>
#include <atomic>

namespace moravel::data {

namespace {

constexpr const char* LIBRARY_KEY = "tech_pack_library";
constexpr const char* HIDDEN_KEY = "tech_pack_hidden_styles";
constexpr int SAVE_TIMEOUT = 30;

// One flag for all library loads in the process, handed to write_back_for_image_sync; it is atomic
// because loads may run on different threads.
std::atomic<bool> library_sync_save_running{false};

Json to_json_list(const RecordList& rows) {
    Json list = Json::array();
    for (const auto& row : rows) list.push_back(row);
    return list;
}

// Compares against an already normalised code while normalising each row's own, and gives the
// first match. The row is returned as a copy because the list from the hook lives just for the
// loop. Without a library hook a style counts as not found, so callers treat it as new.
std::optional<Record> library_record(const TechPackSourceHooks& hooks, const std::string& code) {
    if (!hooks.library) return std::nullopt;
    for (const auto& row : hooks.library())
        if (row.is_object() && normalize_style_identifier(row.value("style_code", Json(""))) == code) return row;
    return std::nullopt;
}

Json normalized_or(const Json& value, const Json& fallback) {
    Json normalized = normalize_tech_pack_record(value);
    return normalized.is_null() ? fallback : normalized;
}

void record_history(const TechPackSourceHooks& hooks, const std::string& code, const char* action,
                    const Json& before, const Json& after, const std::string& summary) {
    if (hooks.history) hooks.history->record_entity_history("tech_pack", code, code, action, before, after, summary);
}

bool any_needs_sync(const TechPackSourceHooks& hooks, const RecordList& rows) {
    if (!hooks.needs_image_sync) return false;
    return std::any_of(rows.begin(), rows.end(), [&](const Record& r) { return hooks.needs_image_sync(r); });
}

// Asks for one sync of the whole scope, however many rows need it. Saves that upload images
// themselves are left out, and the scan of the rows comes last so that it runs after the cheap
// tests have passed.
void maybe_request_sync(const TechPackSourceHooks& hooks, const TechPackSaveOptions& options, const RecordList& rows) {
    if (options.queue_image_sync && !options.upload_images && hooks.request_image_sync && any_needs_sync(hooks, rows))
        hooks.request_image_sync("tech_pack");
}

std::string error_text(const std::exception& error) { return error.what(); }

// The edits as they go to the store: the patch compaction for `changes`, new
// values trimmed as the patch trims them (an emptied one removes its key).
RecordEdits compact_record_edits(const RecordEdits& edits, const Json& changes) {
    RecordEdits compacted;
    compacted.changes = compact_tech_pack_patch_changes_for_source(changes);
    // The base goes out untouched, since it is what the store compares with its own value;
    // trimming it could make an unchanged cell look changed. A cell whose value compacts to null
    // is still sent.
    for (const auto& cell : edits.cells)
        compacted.cells.push_back(CellEdit{cell.path, cell.base, compact_tech_pack_source_value(cell.value), cell.label});
    for (const auto& entry : edits.entries) {
        EntryEdit copy = entry;
        // Other kinds of entry edit are copied whole, so an empty value there does not drop the
        // edit; an append with nothing in it would add a blank entry.
        if (copy.kind == EntryEdit::Kind::Append) {
            copy.value = compact_tech_pack_source_value(entry.value);
            if (copy.value.is_null()) continue;  // nothing left to add
        }
        compacted.entries.push_back(std::move(copy));
    }
    return compacted;
}

// The library's record of a patched style (or the empty record), and the
// patch with the style's costing creation time when the style is new.
struct PatchBase {
    Json before;
    Json patch;
};

// Expects changes to be an object, which both callers check first. A style missing from the
// library gets the default record as its before value, so history has something to compare with.
PatchBase patch_base(const TechPackSourceHooks& hooks, const std::string& code, const Json& changes) {
    auto found = library_record(hooks, code);
    PatchBase base{found ? Json(*found) : Json(default_tech_pack_record(code)), changes};
    // A created_at already in the patch wins, and a known style is left alone so that a patch does
    // not reset its creation time. When the costing items give no date, the key stays out of the
    // patch.
    if (!found && record_trimmed(base.patch, "created_at").empty() && hooks.costing_items) {
        std::string created = get_costing_style_created_at(hooks.costing_items(), code);
        if (!created.empty()) base.patch["created_at"] = created;
    }
    return base;
}

// Restarts an older local server that lacks a save endpoint, once; true when the current one answers.
bool restart_local_server_for_save(const DataContext& ctx, const std::string& code, const char* reason) {
    // Outside local mode, or with no local server at hand, there is nothing to restart, so the
    // caller goes straight on to its error message.
    if (!ctx.is_local_data_mode() || !ctx.local_server()) return false;
    append_tech_pack_save_debug_log("patch restart-local-server style=" + code + " reason=" + reason);
    bool ready = ctx.local_server()->restart_local_server("refreshing local API endpoints");
    append_tech_pack_save_debug_log("patch restart-local-server result style=" + code +
                                    " ready=" + (ready ? "True" : "False"));
    return ready;
}

std::vector<std::string> code_list(const std::set<std::string>& values) {
    std::set<std::string> codes = normalize_tech_pack_hidden_styles(Json(values));
    return {codes.begin(), codes.end()};
}

}  // namespace

Record get_server_save_settings(const DataContext& ctx, int minimum_timeout_seconds) {
    return settings_with_min_timeout(ctx.server_settings(), minimum_timeout_seconds);
}

namespace {
// A server without the single-record routes: its records change only through
// its whole list, which a single save must not write.
constexpr const char* NO_RECORD_ROUTES =
    "The server cannot save single tech-pack records yet; nothing was saved. Please update the server.";

// The library: only a server without the endpoint has its list in the setting.
const ListSource& library_source() {
    static const ListSource source{
        LIBRARY_KEY,
        normalize_tech_pack_library,
        net::fetch_tech_pack_records,
        net::save_tech_pack_records,
        "The tech-pack list was read while the server was unavailable; reload it before saving.",
        false,
        30,
    };
    return source;
}

}  // namespace

TechPackLibraryRead load_tech_pack_library_from_source(const DataContext& ctx, const TechPackSourceHooks& hooks,
                                                       bool allow_image_sync) {
    TechPackLibraryRead read = load_list_from_source(ctx, library_source());
    // Rows from a fallback return here, before the write-back, so a stale copy is not saved over
    // the server's list.
    if (!read.from_server) return read;
    if (allow_image_sync)
        write_back_for_image_sync(library_sync_save_running, read, hooks.needs_image_sync,
                                  [&](const ListRead& rows) { return save_tech_pack_library_to_source(ctx, rows, hooks); });
    return read;
}

RecordList save_tech_pack_library_to_source(const DataContext& ctx, const TechPackLibraryRead& library,
                                            const TechPackSourceHooks& hooks, const TechPackSaveOptions& options) {
    RecordList result = save_list_to_source(ctx, library_source(), library, [&](RecordList rows) {
        if (options.upload_images && hooks.prepare_record)
            for (auto& row : rows) row = hooks.prepare_record(row);
        return compact_tech_pack_rows_for_source(to_json_list(rows));
    });
    maybe_request_sync(hooks, options, result);
    return result;
}

Record save_tech_pack_record_to_source(const DataContext& ctx, const Json& record, const TechPackSourceHooks& hooks,
                                       const TechPackSaveOptions& options) {
    Json normalized = normalized_or(record, record);
    std::string code = normalize_style_identifier(normalized.value("style_code", Json("")));
    // Stands outside the try below, so an exception from here reaches the caller unchanged and is
    // not read as a missing endpoint.
    ctx.record_server();
    if (code.empty()) throw AppError("style_code is required.");
    // Whether the style is new is decided by the in-memory library, not by the server; this picks
    // the history action and whether a creation time is looked up.
    auto before = library_record(hooks, code);
    if (!before && record_trimmed(normalized, "created_at").empty() && hooks.costing_items)
        normalized["created_at"] = get_costing_style_created_at(hooks.costing_items(), code);
    const char* action = before ? "update" : "create";
    Json before_json = before ? Json(*before) : Json(nullptr);
    std::string summary = "Saved tech pack " + code;

    Json payload = options.upload_images && hooks.prepare_record ? Json(hooks.prepare_record(normalized)) : normalized;
    // The compaction works on lists, so the record goes in as a list of one. If nothing comes
    // back, a record with just the style code is sent, so the server still learns which style is
    // meant.
    RecordList compacted_rows = compact_tech_pack_rows_for_source(Json::array({payload}));
    Record compacted = compacted_rows.empty() ? Record{{"style_code", code}} : compacted_rows.front();
    Json saved;
    try {
        saved = net::save_tech_pack_record(get_server_save_settings(ctx), compacted);
    } catch (const std::exception& error) {
        // A time-out or a 5xx goes up with its own type and text; a 404 alone becomes the message
        // about missing routes.
        if (!is_http_error(error, 404)) throw;
        append_tech_pack_save_debug_log("record save missing-endpoint style=" + code + " message=" +
                                        error_text(error));
        throw AppError(NO_RECORD_ROUTES);
    }
    // History and caller get the server's version of the record; the compacted one that was sent
    // stands in when the reply normalises to null.
    Json result = normalized_or(saved, compacted);
    record_history(hooks, code, action, before_json, result, summary);
    maybe_request_sync(hooks, options, {result});
    return result;
}

Record save_tech_pack_record_patch_to_source(const DataContext& ctx, const Json& style_code, const Json& changes,
                                             const TechPackSourceHooks& hooks) {
    std::string code = normalize_style_identifier(style_code);
    if (code.empty()) throw AppError("style_code is required.");
    if (!changes.is_object()) throw AppError("changes is required.");
    PatchBase base = patch_base(hooks, code, changes);
    const Json& before = base.before;
    const Json& patch = base.patch;
    Record compacted = compact_tech_pack_patch_changes_for_source(patch);
    append_tech_pack_save_debug_log("patch start style=" + code + " raw=" +
                                    dump_json(build_tech_pack_debug_summary(patch), false) + " compacted=" +
                                    dump_json(build_tech_pack_debug_summary(compacted), false));
    std::string summary = "Updated tech pack " + code;
    // An empty reply still counts as a successful save and is turned into a record holding just
    // the style code.
    auto reply_record = [&](const Record& reply) {
        return reply.empty() ? Json(Record{{"style_code", code}}) : normalized_or(reply, Record{{"style_code", code}});
    };

    ctx.record_server();
    try {
        Record reply = net::save_tech_pack_record_patch(get_server_save_settings(ctx), code, compacted);
        append_tech_pack_save_debug_log("patch success style=" + code +
                                        " saved_bytes=" + std::to_string(estimate_json_payload_bytes(reply)));
        Json result = reply_record(reply);
        record_history(hooks, code, "update", before, result, summary);
        return result;
    } catch (const std::exception& error) {
        append_tech_pack_save_debug_log("patch error style=" + code + " message=" + error_text(error));
        // Past this point a 404 is the one failure left, so a save that may have reached the
        // store, such as one that timed out, is not sent twice.
        if (!is_http_error(error, 404)) throw;
    }
    if (restart_local_server_for_save(ctx, code, "missing-record-patch-endpoint")) {
        try {
            Record reply = net::save_tech_pack_record_patch(get_server_save_settings(ctx), code, compacted);
            append_tech_pack_save_debug_log("patch retry-success style=" + code +
                                            " saved_bytes=" + std::to_string(estimate_json_payload_bytes(reply)));
            return reply_record(reply);
        } catch (const std::exception& error) {
            append_tech_pack_save_debug_log("patch retry-error style=" + code + " message=" + error_text(error));
            // A second 404 falls through to the message below; there is no further retry.
            if (!is_http_error(error, 404)) throw;
        }
    }
    append_tech_pack_save_debug_log("patch missing-endpoint style=" + code);
    throw AppError(NO_RECORD_ROUTES);
}

// Anything but an array reads as no hidden styles. Codes that normalise to the same text fold into
// one entry, so a list of three items with one repeat and one empty code gives one style.
std::set<std::string> normalize_tech_pack_hidden_styles(const Json& value) {
    std::set<std::string> styles;
    if (!value.is_array()) return styles;
    for (const auto& item : value) {
        std::string code = normalize_style_identifier(item);
        if (!code.empty()) styles.insert(code);
    }
    return styles;
}

TechPackHiddenStylesRead load_tech_pack_hidden_styles_from_source(const DataContext& ctx) {
    Record server = ctx.record_server();
    try {
        return {normalize_tech_pack_hidden_styles(Json(net::fetch_tech_pack_hidden_styles(server))), false};
    } catch (const net::ServerFailure& error) {
        // Only for a server without the endpoint is the setting its own copy.
        bool stale = !is_http_error(error, 404);
        try {
            // After a 404 the setting's set is marked as good for saving; after a 500 the same set
            // comes back with local_fallback true, and the save refuses it. A setting without a
            // value reads as an empty set.
            auto value = net::fetch_app_setting(server, HIDDEN_KEY, Json::array());
            return {normalize_tech_pack_hidden_styles(value ? *value : Json::array()), stale};
        } catch (const net::ServerFailure&) {
        }
        // Neither answered: the endpoint's failure is the answer.
        throw;
    }
}

std::set<std::string> save_tech_pack_hidden_styles_to_source(const DataContext& ctx,
                                                             const TechPackHiddenStylesRead& hidden) {
    std::vector<std::string> codes;
    for (const auto& code : normalize_tech_pack_hidden_styles(Json(hidden.styles))) codes.push_back(code);
    ctx.record_server();
    // Checked before either save call, so a set of doubtful origin changes neither the endpoint's
    // copy nor the setting.
    if (hidden.local_fallback)
        throw AppError("The hidden styles were read while the server was unavailable; reload them before saving.");
    try {
        return normalize_tech_pack_hidden_styles(Json(net::save_tech_pack_hidden_styles(ctx.server_settings(), codes)));
    } catch (const std::exception& error) {
        // Only a server without the endpoint gets the whole set in its setting.
        if (!is_http_error(error, 404)) throw;
        Json reply = net::save_app_setting(ctx.server_settings(), HIDDEN_KEY, Json(codes));
        // If the setting's reply is no array, the codes just sent are taken as the stored set.
        return normalize_tech_pack_hidden_styles(reply.is_array() ? reply : Json(codes));
    }
}

std::set<std::string> change_tech_pack_hidden_styles_in_source(const DataContext& ctx, const std::set<std::string>& hide,
                                                               const std::set<std::string>& show) {
    std::vector<std::string> hidden = code_list(hide);
    std::vector<std::string> shown = code_list(show);
    ctx.record_server();
    try {
        return normalize_tech_pack_hidden_styles(
            Json(net::change_tech_pack_hidden_styles(ctx.server_settings(), hidden, shown)));
    } catch (const std::exception& error) {
        if (!is_http_error(error, 404)) throw;
    }
    // A server without the endpoint gets the whole set, as before.
    TechPackHiddenStylesRead current = load_tech_pack_hidden_styles_from_source(ctx);
    // Shown styles go first, so a style in both lists ends up hidden. From a set of A and B,
    // showing B and hiding C leaves A and C. The local_fallback mark read with the set stays on
    // it, so the save below refuses a doubtful one.
    for (const auto& code : shown) current.styles.erase(code);
    for (const auto& code : hidden) current.styles.insert(code);
    return save_tech_pack_hidden_styles_to_source(ctx, current);
}

Record save_tech_pack_edits_to_source(const DataContext& ctx, const Json& style_code, const RecordEdits& edits,
                                      const TechPackSourceHooks& hooks) {
    if (edits.cells.empty() && edits.entries.empty())
        return save_tech_pack_record_patch_to_source(ctx, style_code, edits.changes, hooks);
    return save_tech_pack_record_edits_to_source(ctx, style_code, edits, hooks);
}

namespace {

// How record edits reach the server: the call, and what an endpoint the
// server lacks reads as in the log and in the message to the user.
struct EditsRoute {
    std::function<Record(const net::ServerSettings&, std::string_view, const RecordEdits&)> send;
    const char* missing_note;
    const char* missing_message;
};

// An older server: the endpoint is missing, or it dropped the cells unchecked.
bool server_lacks_edits(const std::exception& error) {
    return is_http_error(error, 404) || dynamic_cast<const net::EditsNotCheckedError*>(&error) != nullptr;
}

// Sends the edits once, and a second time if the server lacks the endpoint and a local restart
// succeeds. The two public saves share this path and differ in their route.
Record save_record_edits_through(const DataContext& ctx, const Json& style_code, const RecordEdits& edits,
                                 const TechPackSourceHooks& hooks, const EditsRoute& route) {
    std::string code = normalize_style_identifier(style_code);
    if (code.empty()) throw AppError("style_code is required.");
    if (!edits.changes.is_object()) throw AppError("changes is required.");
    PatchBase base = patch_base(hooks, code, edits.changes);
    const Json& before = base.before;
    const Json& patch = base.patch;
    // Works from the patch and not from edits.changes, so a creation time added by patch_base is
    // sent too.
    RecordEdits compacted = compact_record_edits(edits, patch);
    append_tech_pack_save_debug_log("patch start style=" + code + " raw=" +
                                    dump_json(build_tech_pack_debug_summary(patch), false) + " compacted=" +
                                    dump_json(build_tech_pack_debug_summary(compacted.changes), false) +
                                    " cells=" + std::to_string(compacted.cells.size()) +
                                    " entries=" + std::to_string(compacted.entries.size()));
    std::string summary = "Updated tech pack " + code;
    // Turns a reply into the record to return and logs its size; an empty reply gives a record
    // with just the style code.
    auto finish = [&](const std::optional<Record>& saved, const char* note) {
        Json result = saved && !saved->empty() ? normalized_or(*saved, Record{{"style_code", code}})
                                               : Json(Record{{"style_code", code}});
        append_tech_pack_save_debug_log(std::string("patch ") + note + " style=" + code +
                                        " saved_bytes=" + std::to_string(estimate_json_payload_bytes(result)));
        return result;
    };
    // Reads the settings on each call, so the retry does not reuse those from before the restart.
    auto send = [&] { return route.send(get_server_save_settings(ctx), code, compacted); };
    auto logged_error = [&](const char* note, const std::exception& error) {
        append_tech_pack_save_debug_log(std::string("patch ") + note + " style=" + code +
                                        " message=" + error_text(error));
    };

    ctx.record_server();
    // Stays empty just when the server lacks the feature; other failures have left by the rethrow.
    std::optional<Json> stored;
    try {
        stored = finish(send(), "success");
    } catch (const std::exception& error) {
        logged_error("error", error);
        if (!server_lacks_edits(error)) throw;
    }
    // The history row is written outside the try, so an error while writing it cannot be taken for
    // a failed send and cause a second one.
    if (stored) {
        record_history(hooks, code, "update", before, *stored, summary);
        return *stored;
    }
    if (restart_local_server_for_save(ctx, code, route.missing_note)) {
        // As for the patch, the retry writes no audit row.
        try {
            return finish(send(), "retry-success");
        } catch (const std::exception& error) {
            logged_error("retry-error", error);
            if (!server_lacks_edits(error)) throw;
        }
    }
    throw AppError(route.missing_message);
}

}  // namespace

Record save_tech_pack_record_edits_to_source(const DataContext& ctx, const Json& style_code, const RecordEdits& edits,
                                             const TechPackSourceHooks& hooks) {
    // Static and without captures, so one route serves all calls; code, settings and edits come in
    // as arguments.
    static const EditsRoute route{
        [](const net::ServerSettings& settings, std::string_view code, const RecordEdits& sent) {
            return net::save_tech_pack_record_edits(settings, code, sent);
        },
        "missing-record-edits-endpoint",
        "The server cannot merge detail saves yet; nothing was saved. Please update the server."};
    return save_record_edits_through(ctx, style_code, edits, hooks, route);
}

Record save_tech_pack_record_patch_edits_to_source(const DataContext& ctx, const Json& style_code,
                                                   const RecordEdits& edits, const TechPackSourceHooks& hooks) {
    // Only values set without a base: the plain patch.
    if (edits.cells.empty() && edits.entries.empty())
        return save_tech_pack_record_patch_to_source(ctx, style_code, edits.changes, hooks);
    static const EditsRoute route{
        [](const net::ServerSettings& settings, std::string_view code, const RecordEdits& sent) {
            return net::save_tech_pack_record_patch_edits(settings, code, sent);
        },
        "unchecked-record-patch",
        "The server cannot check edits against other users' changes yet; the edited fields were not saved. "
        "Please update the server."};
    return save_record_edits_through(ctx, style_code, edits, hooks, route);
}

}  // namespace moravel::data
