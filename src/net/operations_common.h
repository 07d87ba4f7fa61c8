#pragma once
// What every operation of the central server's API shares. Each operation
// takes the server settings first, blocks, and fails with the request core's
// texts (server_api.h) except where a result says "nothing".
#include "core/record.h"
#include "net/server_api.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::net {

using RecordList = std::vector<Record>;

// Reply shapes: `items` objects (others dropped), `items` as trimmed non-empty
// texts, and `item` when it is an object (else an empty map).
RecordList reply_items(const Record& reply);
std::vector<std::string> reply_style_codes(const Record& reply);
Record reply_item(const Record& reply);
// The same from a reply no longer needed: its item moved out, not copied.
Record reply_item(Record&& reply);

// Request pieces for the operations' own files.
namespace operation_detail {

Record object_or_empty(const Json& value);
Json body(std::initializer_list<std::pair<const char*, Json>> fields);
Json rows_json(const RecordList& rows);
std::string lower_trimmed(std::string_view text);
std::string with_query(std::string_view path, const FormFields& fields);
// The configured API timeout, but never below `seconds`.
int at_least(const ServerSettings& settings, int seconds);
Record get(const ServerSettings& settings, std::string_view path);
Record post(const ServerSettings& settings, std::string_view path, const Json& payload, int timeout = 0);
// GET of one page of a long list, read without the parser's copies; each row of
// its `items` has room for `row_room` keys its reader adds (a row grown past
// its room copies every field).
Record get_rows_page(const ServerSettings& settings, const std::string& path, std::size_t row_room);
// The `items` of every page of a paged list, first to last: each page names
// the `next_cursor` of the one after it.
RecordList get_all_pages(const ServerSettings& settings, std::string_view path, FormFields fields = {});
// The `items` of `first` (a reply that may be a list's first page, such as a
// whole-list save's) and of the pages of `path` that follow it.
RecordList with_following_pages(const ServerSettings& settings, std::string_view path, const Record& first,
                                FormFields fields = {});
// Pages come in key order; a list read newest first is put back in that order
// by its text fields, each compared descending unless named with a leading '+'.
void sort_rows_by_fields(RecordList& rows, std::initializer_list<const char*> fields);

}  // namespace operation_detail

}  // namespace moravel::net
