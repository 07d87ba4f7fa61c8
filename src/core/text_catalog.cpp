/*
 * Supplies the interface texts: built-in tables, overlaid by JSON files that the user may edit. At
 * loading, the language folder is first created and completed, then each file's strings are laid
 * over the built-in texts of its base language. A lookup goes from the chosen language to English
 * to the key itself, and fills the placeholders through format_text. Failures with files are
 * logged or passed over, so that the built-in wording remains. The built-in maps are made once and
 * shared by reference.
 */
#include "core/text_catalog.h"

#include "core/debug_log.h"
#include "core/fileutil.h"
#include "core/paths.h"
#include "core/text.h"

#include <algorithm>
#include <system_error>

namespace moravel {

// Written only where the folder has no README.md yet, so a change to this wording does not reach
// folders that already have one.
const char* const LANGUAGE_README_CONTENT =
    "# Language Files\n"
    "\n"
    "This folder lets you edit the texts of the interface without changing the program.\n"
    "\n"
    "- `en.json`: English text\n"
    "- `vi.json`: Vietnamese text\n"
    "- `ko.json`: Korean override\n"
    "- `zh.json`: Chinese override\n"
    "\n"
    "How it works:\n"
    "\n"
    "1. The program loads its built-in texts first.\n"
    "2. Then it reads the file of the matching language.\n"
    "3. A key present in the file overrides the built-in text.\n"
    "4. A key missing from the file falls back to the built-in text automatically.\n"
    "\n"
    "Please:\n"
    "\n"
    "- keep every key name exactly as it is;\n"
    "- edit only the text on the right of each key and value pair;\n"
    "- keep placeholders such as `{count}` as they are;\n"
    "- save the files as UTF-8;\n"
    "- restart the program after an edit.\n"
    "\n"
    "The Korean and Chinese starter files are copies of the English texts. Replace them label by\n"
    "label with your own wording.\n";

bool is_language_code(std::string_view code) {
    return std::find(LANGUAGE_CODES.begin(), LANGUAGE_CODES.end(), code) != LANGUAGE_CODES.end();
}

// An unknown code gives an empty name, so the result must not be joined to a folder unchecked; the
// loops below pass only entries of LANGUAGE_CODES.
std::string language_file_name(std::string_view code) {
    if (!is_language_code(code)) return {};
    return std::string(code) + ".json";
}

// Names the built-in table a language starts from: Vietnamese has its own, and every other code,
// known or not, starts from English.
std::string_view language_file_base(std::string_view code) {
    if (code == "vi") return "vi";
    return "en";
}

std::string_view language_label(std::string_view code) {
    for (const auto& option : LANGUAGE_OPTIONS)
        if (option.code == code) return option.label;
    // An unknown code shows the first option's label, so LANGUAGE_OPTIONS must not be empty.
    return LANGUAGE_OPTIONS.front().label;
}

std::string language_code_for_label(std::string_view label) {
    for (const auto& option : LANGUAGE_OPTIONS)
        if (option.label == label) return std::string(option.code);
    return "en";
}

namespace {

TextMap build_builtin_map(bool vietnamese) {
    TextMap map;
    for (const auto& entry : builtin_text_table()) {
        const char* text = vietnamese ? entry.vi : entry.en;
        // An entry without wording in this language gets no key at all, which lets a lookup fall
        // through to English instead of showing an empty text. For a repeated key, emplace keeps
        // the first.
        if (text) map.emplace(entry.key, text);
    }
    return map;
}

}  // namespace

// Both maps are built on the first call, and C++ guards that step against parallel callers. The
// references stay valid until the program ends. Codes other than "en" and "vi" get the empty map,
// not English, so callers go through language_file_base first when they need a full set.
const TextMap& builtin_texts(std::string_view code) {
    static const TextMap en = build_builtin_map(false);
    static const TextMap vi = build_builtin_map(true);
    static const TextMap none;
    if (code == "en") return en;
    if (code == "vi") return vi;
    return none;
}

// Unlike builtin_texts this follows the table's order and accepts any code, resolving it to its
// base language first.
std::vector<std::pair<std::string, std::string>> builtin_text_list(std::string_view code) {
    const bool vietnamese = language_file_base(code) == "vi";
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(builtin_text_table().size());
    for (const auto& entry : builtin_text_table()) {
        const char* text = vietnamese ? entry.vi : entry.en;
        if (text) out.emplace_back(entry.key, text);
    }
    return out;
}

// Collects the English wordings, not the keys; a key without an English text is passed over, and
// equal wordings merge in the set.
std::set<std::string> same_in_both_texts() {
    std::set<std::string> out;
    const TextMap& english = builtin_texts("en");
    for (std::string_view key : same_in_both_text_keys())
        if (auto it = english.find(std::string(key)); it != english.end()) out.insert(it->second);
    return out;
}

// The JSON writer formats the number independently of the locale, with a point and the shortest
// digits that read back the same: 2.5 becomes "2.5" and 2.0 becomes "2.0".
TextValue::TextValue(double number) : text_(Json(number).dump()) {}

// One pass over the pattern: doubled braces stand for single ones, and `{name}` takes the value of
// that exact name. With count as 3, "{{{count}}}" gives "{3}": the first two braces write one, the
// placeholder writes 3, the last two write the closing one. Values are not scanned again, so
// braces inside them are harmless, and values the pattern does not name are ignored.
std::string format_text(std::string_view pattern, const TextValues& values) {
    std::string out;
    out.reserve(pattern.size() + 16);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A placeholder's own closing brace never arrives here, since the index is moved past it
        // below; one that does must be doubled.
        if (c == '}') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '}') {
                out += '}';
                ++i;
                continue;
            }
            throw TextFormatError("Single '}' encountered in text: " + std::string(pattern));
        }
        if (c != '{') {
            out += c;
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
            out += '{';
            ++i;
            continue;
        }
        const auto close = pattern.find('}', i + 1);
        if (close == std::string_view::npos)
            throw TextFormatError("Single '{' encountered in text: " + std::string(pattern));
        const std::string_view name = pattern.substr(i + 1, close - i - 1);
        const auto found = std::find_if(values.begin(), values.end(),
                                        [&](const auto& entry) { return entry.first == name; });
        if (found == values.end())
            throw TextFormatError("Missing value '" + std::string(name) + "' for text: " + std::string(pattern));
        out += found->second.text();
        // Lands on the closing brace, and the loop's own step then goes past it.
        i = close;
    }
    return out;
}

namespace {

const TextMap& english_texts(const LanguageTexts& texts) {
    auto it = texts.find(std::string_view("en"));
    // An empty English map counts as missing, so the lookup's last language always has the
    // built-in texts behind it.
    if (it != texts.end() && !it->second.empty()) return it->second;
    return builtin_texts("en");
}

const std::string* find_text(const TextMap& map, std::string_view key) {
    auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

std::string lookup_text(const LanguageTexts& texts, std::string_view language, std::string_view key,
                        const TextValues& values) {
    const TextMap& english = english_texts(texts);
    auto lang_it = texts.find(language);
    // A language that was not loaded is read as English.
    const TextMap& current = lang_it != texts.end() ? lang_it->second : english;

    const std::string* text = find_text(current, key);
    if (!text) text = find_text(english, key);
    // A named copy, because `text` may point to it until the end of the function and `key` is only
    // a view.
    const std::string fallback_key(key);
    if (!text) text = &fallback_key;

    try {
        return format_text(*text, values);
    } catch (const TextFormatError& error) {
        // Only an edited language file can get here: show the built-in wording.
        for (std::string_view base : {language_file_base(language), std::string_view("en")}) {
            const std::string* builtin = find_text(builtin_texts(base), key);
            // The same wording has just failed with these values, so trying it again would be
            // pointless.
            if (!builtin || *builtin == *text) continue;
            try {
                std::string result = format_text(*builtin, values);
                append_debug_log("language_debug.log",
                                 "text '" + fallback_key + "' of language '" + std::string(language) +
                                     "' ignored: " + error.what());
                return result;
            } catch (const TextFormatError&) {
            }
        }
        append_debug_log("language_debug.log", "text '" + fallback_key + "' shown unformatted: " + error.what());
        // When no built-in wording can be formatted either, the raw pattern is returned, braces
        // included, instead of an exception reaching the caller.
        return *text;
    }
}

namespace {

std::string language_file_content(const Json& object) {
    // Letters outside ASCII are written as they are, which keeps the files readable for an editor.
    // Bytes that are not valid UTF-8 are replaced, where the default setting would throw.
    return object.dump(2, ' ', false, Json::error_handler_t::replace);
}

void log_language_failure(const std::string& message) {
    append_debug_log("language_debug.log", message);
}

// The parsed object of a language file, or a discarded value when the file
// cannot be read, is not JSON or does not hold an object.
Json read_language_file(const std::filesystem::path& path) {
    auto content = read_file(path);
    if (!content) return Json(Json::value_t::discarded);
    Json parsed = Json::parse(*content, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return Json(Json::value_t::discarded);
    return parsed;
}

}  // namespace

void write_json_if_missing(const std::filesystem::path& path,
                           const std::vector<std::pair<std::string, std::string>>& texts) {
    std::error_code ec;
    // The exists test follows links and is false for a link whose target is gone; the second test
    // leaves such a link alone too.
    if (std::filesystem::exists(path, ec) || std::filesystem::is_symlink(path, ec)) return;
    Json object = Json::object();
    for (const auto& [key, text] : texts) object[key] = text;
    atomic_write_file(path, language_file_content(object));
}

// Brings the folder to a complete state, language by language. A failure is logged and ends only
// that step, except that without the folder nothing more is tried. Run again on complete files, it
// writes nothing.
void ensure_language_files(const std::filesystem::path& language_dir) {
    std::error_code ec;
    std::filesystem::create_directories(language_dir, ec);
    if (ec) {
        log_language_failure("cannot create " + language_dir.string() + ": " + ec.message());
        return;
    }
    const auto readme = language_dir / "README.md";
    if (!std::filesystem::exists(readme, ec)) {
        try {
            atomic_write_file(readme, LANGUAGE_README_CONTENT);
        } catch (const std::exception& error) {
            log_language_failure(error.what());
        }
    }
    for (std::string_view code : LANGUAGE_CODES) {
        const auto path = language_dir / language_file_name(code);
        const auto base = language_file_base(code);
        const auto base_list = builtin_text_list(base);
        try {
            write_json_if_missing(path, base_list);
        } catch (const std::exception& error) {
            log_language_failure(error.what());
            continue;
        }
        Json data = read_language_file(path);
        // A file that does not parse is left exactly as it is, so an edit with a slip in its JSON
        // is not overwritten; its language then runs on the built-in texts.
        if (data.is_discarded()) continue;

        bool changed = false;
        for (const auto& [key, text] : base_list) {
            // Only absent keys are added. A key that is present keeps its value, even one that is
            // no string, which loading ignores later.
            if (!data.contains(key)) {
                data[key] = text;
                changed = true;
            }
        }
        const TextMap& base_map = builtin_texts(base);
        // These keys are not open to edits: a missing, changed or non-string value is set back to
        // the built-in text of the base language.
        for (std::string_view locked : BRAND_LOCKED_TEXT_KEYS) {
            auto builtin = base_map.find(std::string(locked));
            if (builtin == base_map.end()) continue;
            auto it = data.find(locked);
            // The order of the tests matters: reading a missing entry, or taking a string from
            // another type, would fail.
            if (it == data.end() || !it->is_string() || it->get<std::string>() != builtin->second) {
                data[std::string(locked)] = builtin->second;
                changed = true;
            }
        }
        if (!changed) continue;
        try {
            atomic_write_file(path, language_file_content(data));
        } catch (const std::exception& error) {
            log_language_failure(error.what());
        }
    }
}

void ensure_language_files() { ensure_language_files(runtime_paths().language_dir); }

LanguageTexts load_language_texts(const std::filesystem::path& language_dir) {
    // Must come before the reading, so that new files and added keys are already there.
    ensure_language_files(language_dir);
    LanguageTexts merged;
    for (std::string_view code : LANGUAGE_CODES) {
        // Each language starts from a full copy of its base texts, so it has an entry in the
        // result even when its file cannot be used.
        TextMap texts = builtin_texts(language_file_base(code));
        Json data = read_language_file(language_dir / language_file_name(code));
        if (!data.is_discarded()) {
            // Strings replace the built-in text or add a key of their own; a number, null or
            // nested object is skipped, and the built-in text stays.
            for (auto it = data.begin(); it != data.end(); ++it)
                if (it.value().is_string()) texts[it.key()] = it.value().get<std::string>();
        }
        merged.emplace(std::string(code), std::move(texts));
    }
    return merged;
}

LanguageTexts load_language_texts() { return load_language_texts(runtime_paths().language_dir); }

// Reads just the language from the saved interface state. A missing or unreadable file, broken
// JSON, an absent or non-string entry and an unknown code all give "en", so the start always has a
// usable language.
std::string load_startup_language_code(const std::filesystem::path& ui_state_path) {
    std::error_code ec;
    if (!std::filesystem::exists(ui_state_path, ec)) return "en";
    auto content = read_file(ui_state_path);
    if (!content) return "en";
    Json parsed = Json::parse(*content, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return "en";
    auto it = parsed.find("language");
    if (it == parsed.end()) return "en";
    if (!it->is_string()) return "en";
    // Trimmed before the check, so blanks around a saved code do not turn it into an unknown one.
    std::string code = trim(it->get<std::string>());
    return is_language_code(code) ? code : "en";
}

std::string load_startup_language_code() { return load_startup_language_code(runtime_paths().ui_state_path); }

}  // namespace moravel
