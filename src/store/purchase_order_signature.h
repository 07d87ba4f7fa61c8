#pragma once
// The duplicate signature of a purchase-order record: the same document read
// from any path, or stored with another status, gives the same text. It lives
// with the store so that the local store, the server and the client's import
// decide duplicates by one rule.
#include "core/record.h"

#include <string>

namespace moravel::store {

// A text with line breaks as blanks and runs of white space collapsed
// (trimmed); whole and decimal numbers, booleans and null unchanged; anything
// else its text form, trimmed.
Json normalize_purchase_order_duplicate_value(const Json& value);

// {"identity": {po_number, simple_domestic_pt}, "header": the 37 compared
// fields, "items": the 12 line fields of every map line, in order}.
Json canonical_purchase_order_payload_for_duplicate_check(const Json& record);

// JSON with the keys of every object sorted, "," and ":" without blanks and
// every character outside ASCII as \uXXXX (surrogate pairs above U+FFFF).
std::string canonical_json_text(const Json& value);

// canonical_json_text of the canonical payload; empty for a value that is no map.
std::string purchase_order_duplicate_signature(const Json& record);

}  // namespace moravel::store
