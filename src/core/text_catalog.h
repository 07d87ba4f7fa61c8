#pragma once
// The text catalogue: every text a screen shows is looked up by key. English
// and Vietnamese are built in; one JSON file per language in the language
// folder overrides them, so users can reword the interface without a new build.
#include "core/errors.h"
#include "core/record.h"

#include <array>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace moravel {

// One built-in text: `vi` is null where Vietnamese shows the English text.
struct BuiltinText {
    const char* key;
    const char* en;
    const char* vi;
};
// Every built-in text, in the catalogue's order.
const std::vector<BuiltinText>& builtin_text_table();

struct LanguageOption {
    std::string_view label;
    std::string_view code;
};
// The language choices, in the order the header's chooser offers them.
inline constexpr std::array<LanguageOption, 4> LANGUAGE_OPTIONS = {{
    {"English", "en"},
    {"Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t", "vi"},
    {"Korean", "ko"},
    {"Chinese", "zh"},
}};
// The valid language codes, in the order their files are prepared.
inline constexpr std::array<std::string_view, 4> LANGUAGE_CODES = {"en", "vi", "ko", "zh"};
inline constexpr std::array<std::string_view, 2> BRAND_LOCKED_TEXT_KEYS = {"app_title", "hero_title"};
extern const char* const LANGUAGE_README_CONTENT;

bool is_language_code(std::string_view code);
// "en.json" for "en" and so on; empty for a code that is not valid.
std::string language_file_name(std::string_view code);
// The built-in language whose texts start a language's file: Korean and
// Chinese (and any unknown code) start from English.
std::string_view language_file_base(std::string_view code);
// The label of a code in LANGUAGE_OPTIONS ("English" for an unknown code), and back.
std::string_view language_label(std::string_view code);
std::string language_code_for_label(std::string_view label);

using TextMap = std::unordered_map<std::string, std::string>;
// Language code to its merged texts.
using LanguageTexts = std::map<std::string, TextMap, std::less<>>;

// The keys whose text is the same in every language: codes, names, units.
const std::vector<std::string_view>& same_in_both_text_keys();
// The English texts of those keys.
std::set<std::string> same_in_both_texts();

// The built-in texts of "en" or "vi" as a map (empty for other codes).
const TextMap& builtin_texts(std::string_view code);
// The built-in texts of a language's base, in the catalogue's order.
std::vector<std::pair<std::string, std::string>> builtin_text_list(std::string_view code);

// A named value of a lookup, in its text form.
class TextValue {
public:
    TextValue(std::string_view text) : text_(text) {}
    TextValue(const char* text) : text_(text ? text : "") {}
    TextValue(const std::string& text) : text_(text) {}
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    TextValue(T number) : text_(std::to_string(number)) {}
    TextValue(bool flag) : text_(flag ? "True" : "False") {}
    TextValue(double number);
    TextValue(const Json& value) : text_(json_text(value)) {}
    const std::string& text() const { return text_; }

private:
    std::string text_;
};
using TextValues = std::vector<std::pair<std::string, TextValue>>;

// A placeholder without a value, or a brace that opens no placeholder.
class TextFormatError : public AppError {
public:
    using AppError::AppError;
};

// Replaces every "{name}" by its value; "{{" and "}}" stand for single braces.
// Throws TextFormatError naming a missing value or describing a broken brace.
std::string format_text(std::string_view pattern, const TextValues& values);

// The lookup: the current language's text, else English, else the key itself,
// formatted with the values. When an edited language file breaks a placeholder,
// the built-in text of the key is used instead, so a typo in a file never
// breaks a screen; only a key that no built-in text holds shows its raw text.
std::string lookup_text(const LanguageTexts& texts, std::string_view language, std::string_view key,
                        const TextValues& values = {});

// The lookup state one window holds: merged texts and the current language.
class TextCatalog {
public:
    TextCatalog() = default;
    TextCatalog(LanguageTexts texts, std::string language = "en")
        : texts_(std::move(texts)), language_(std::move(language)) {}

    std::string t(std::string_view key, const TextValues& values = {}) const {
        return lookup_text(texts_, language_, key, values);
    }
    const std::string& current_language() const { return language_; }
    void set_current_language(std::string code) { language_ = std::move(code); }
    const LanguageTexts& texts_by_language() const { return texts_; }

private:
    LanguageTexts texts_;
    std::string language_ = "en";
};

// Writes `texts` as a language file (two-blank indent, non-ASCII as is, no
// final line break) when nothing exists at `path`. Throws AppError when it
// cannot write.
void write_json_if_missing(const std::filesystem::path& path,
                           const std::vector<std::pair<std::string, std::string>>& texts);

// Creates the language folder, README.md and the four files when missing; adds
// built-in keys a file lacks and resets the brand-locked keys. A file that
// cannot be read or parsed is left as it is. Failures to write are logged and
// passed over: the lookup works with the built-in texts alone.
void ensure_language_files(const std::filesystem::path& language_dir);
void ensure_language_files();

// Ensures the files, then merges each language's file over its base's
// built-in texts.
LanguageTexts load_language_texts(const std::filesystem::path& language_dir);
LanguageTexts load_language_texts();

// The language stored in the UI state file; "en" when absent or not valid.
std::string load_startup_language_code(const std::filesystem::path& ui_state_path);
std::string load_startup_language_code();

}  // namespace moravel
