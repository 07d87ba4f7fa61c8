#pragma once
// The element queries that run in every frame's isolated world: CSS (with
// ":visible" and case-blind attribute tests), XPath, role with name or
// pattern, label, placeholder and text. Values arrive as call arguments only.
#include <string>

namespace moravel::platform::browser {

// The name of the isolated world the queries run in.
inline constexpr const char* QUERY_WORLD = "moravel-queries";
// The library, evaluated once per world; it defines globalThis.__moravelQueries.
const std::string& query_library();
// The call made for every query: function(op, arg) over the library.
inline constexpr const char* QUERY_CALL =
    "function(op, arg) { const q = globalThis.__moravelQueries; if (!q) return {__missing: true}; "
    "return q.run(op, arg); }";
// The same, returning the element itself (not by value).
inline constexpr const char* QUERY_ELEMENT_CALL =
    "function(spec) { const q = globalThis.__moravelQueries; if (!q) return {__missing: true}; "
    "return q.element(spec); }";

}  // namespace moravel::platform::browser
