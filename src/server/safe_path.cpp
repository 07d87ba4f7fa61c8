/*
 * Builds a canonical path under a root from request text, checking each component's name before
 * joining and the link-resolved result after, and turns full paths back into root-relative text.
 */
#include "server/safe_path.h"

#include "core/text.h"

namespace fs = std::filesystem;

namespace moravel::server {

bool is_safe_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    // Unsigned, because where char is signed the UTF-8 bytes from 0x80 up would be negative and
    // refused as control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
    return true;
}

std::optional<fs::path> resolve_inside(const fs::path& root, std::string_view relative) {
    std::error_code ec;
    fs::path canonical_root = fs::weakly_canonical(root, ec);
    if (ec) return std::nullopt;
    std::string text = trim(relative);
    // Listings hand out paths with a leading slash; they are relative to the root.
    while (!text.empty() && text.front() == '/') text.erase(0, 1);
    fs::path result = canonical_root;
    if (!text.empty()) {
        for (const auto& part : split(text, '/')) {
            // Doubled slashes add no component: "a//b" gives a/b.
            if (part.empty()) continue;
            if (!is_safe_name(part)) return std::nullopt;
            result /= part;
        }
    }
    // Links may not lead out of the root.
    fs::path resolved = fs::weakly_canonical(result, ec);
    if (ec) return std::nullopt;
    // Compared by component, not as a text prefix: with root /data/a, /data/ab gives "../ab" and
    // is refused, while the root itself gives "." and passes.
    auto rel = resolved.lexically_relative(canonical_root);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return resolved;
}

std::string relative_text(const fs::path& root, const fs::path& full) {
    std::error_code ec;
    fs::path rel = fs::weakly_canonical(full, ec).lexically_relative(fs::weakly_canonical(root, ec));
    std::string text = rel.generic_string();
    return text == "." ? "" : text;
}

}  // namespace moravel::server
