/*
 * Builds the texts, colour lines and thumbnail paths shown for the BOM sections and items of a
 * tech-pack record. Values are read through bom_text_view, which tolerates missing or non-string
 * fields. The record's colours become a token set, and tech_pack_bom_display_texts uses that set
 * to strip colour words before it composes the texts of a MATERIAL or TRIM item; each finished
 * text then gives way to the user's override, if there is one. Colour lines are worked out apart
 * from this, from the item's raw fields. Thumbnails come from a stored path that resolves, or else
 * from a search of the previews folder by file name. Nothing here changes the record.
 */
#include "domain/techpack/bom_display.h"

#include "core/pattern.h"
#include "core/style_code.h"
#include "core/text.h"

#include <algorithm>
#include <system_error>

namespace moravel::domain::techpack {

namespace {

bool is_upper_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool bom_is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits at runs of blanks as is_space_at defines them, so no token is ever empty and blank-only
// text gives an empty list.
std::vector<std::string> tokens_of(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    std::string current;
    while (i < text.size()) {
        std::size_t width = 0;
        if (is_space_at(text, i, &width)) {
            if (!current.empty()) tokens.push_back(std::move(current));
            // A moved-from string has an unspecified value; clearing it gives the next token a
            // known empty start.
            current.clear();
            // A blank may span several bytes, hence the width; the fallback of 1 keeps the loop
            // moving if no width was reported.
            i += width ? width : 1;
            continue;
        }
        current.push_back(text[i]);
        ++i;
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

std::string join_tokens(const std::vector<std::string>& tokens, std::size_t from = 0,
                        std::size_t to = std::string::npos) {
    std::string out;
    // The clamp lets the default npos mean "to the end"; a `from` at or past `to` gives an empty
    // string.
    to = std::min(to, tokens.size());
    for (std::size_t i = from; i < to; ++i) {
        if (tokens[i].empty()) continue;
        if (!out.empty()) out += ' ';
        out += tokens[i];
    }
    return out;
}

// Joined with single blanks, leaving out empty parts.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

std::string first_non_empty(std::initializer_list<std::string_view> values) {
    for (std::string_view v : values)
        if (!v.empty()) return std::string(v);
    return {};
}

// Maximal runs of the characters `keep` accepts.
template <class Keep>
std::vector<std::string> runs_of(std::string_view text, Keep keep) {
    std::vector<std::string> runs;
    std::string current;
    for (char c : text) {
        if (keep(c)) {
            current.push_back(c);
        } else if (!current.empty()) {
            runs.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) runs.push_back(std::move(current));
    return runs;
}

// True only when the whole token is a code such as "18-1662": two digits, a dash, four digits. The
// length is tested first, so the index reads stay in range.
bool is_pantone_code(std::string_view token) {
    return token.size() == 7 && bom_is_digit(token[0]) && bom_is_digit(token[1]) && token[2] == '-' &&
           std::all_of(token.begin() + 3, token.end(), bom_is_digit);
}

// Unanchored, unlike is_pantone_code: it also finds a code inside longer text, such as "12-3456"
// in "X12-3456Y".
const Pattern& pantone_run() {
    static const Pattern pattern("[0-9]{2}-[0-9]{4}");
    return pattern;
}

// The text before the first whole word `word` (spelt `letters`), trimmed.
std::string cut_at_word(const std::string& text, const Pattern& word, std::string_view letters) {
    PatternMatch match;
    // Without the letters anywhere the word cannot match.
    if (text.find(letters) == std::string::npos || !word.search(text, &match)) return std::string(trim_view(text));
    // A word at the very start leaves an empty result, which callers must expect.
    return trim(std::string_view(text).substr(0, match.position()));
}

bool contains_ci_text(std::string_view haystack, std::string_view needle) {
    return to_lower_text(haystack).find(to_lower_text(needle)) != std::string::npos;
}

// Hits are found in the lower-cased copy but cut from the original, so the kept text retains its
// case. This works only while offsets in both strings agree, which is why the lengths are
// compared.
std::string remove_all_ci(const std::string& text, const std::string& needle) {
    if (needle.empty()) return text;
    std::string lower_text = to_lower_text(text);
    std::string lower_needle = to_lower_text(needle);
    // Case mapping may change lengths outside ASCII: fall back to exact removal then.
    if (lower_text.size() != text.size() || lower_needle.size() != needle.size()) {
        lower_text = text;
        lower_needle = needle;
    }
    std::string out;
    std::size_t at = 0;
    while (true) {
        std::size_t hit = lower_text.find(lower_needle, at);
        if (hit == std::string::npos) break;
        out.append(text, at, hit - at);
        // Going on after the hit means matches never overlap, and text formed by joining the two
        // sides of a cut is not searched again.
        at = hit + needle.size();
    }
    out.append(text, at, std::string::npos);
    return out;
}

// Gives the nested object, or a shared empty one when the map is no object, the key is missing or
// the value has another type. Callers can therefore chain lookups and call find without checks.
// The reference points into `map`, so it must not outlive it.
const Json& object_at(const Json& map, std::string_view key) {
    static const Json empty = Json::object();
    if (!map.is_object()) return empty;
    auto it = map.find(key);
    return it != map.end() && it->is_object() ? *it : empty;
}

std::string upper_section(std::string_view section) { return to_upper_text(section); }

// The item's texts as views into the item (or into own copies of values that
// are no strings); it stays in place, since the views may point into it.
struct ItemTexts {
    // The views are filled by bom_text_view, which may write into `own`. Members are initialised
    // in declaration order, so `own` has to stay declared before the views.
    explicit ItemTexts(const Json& item)
        : component(bom_text_view(item, "component", own[0])),
          description(bom_text_view(item, "description", own[1])),
          article(bom_text_view(item, "article_ref", own[2])),
          composition(bom_text_view(item, "composition", own[3])),
          comments(bom_text_view(item, "comments", own[4])) {}
    // A copy's views would still point into the source object's `own` strings, so copying is ruled
    // out.
    ItemTexts(const ItemTexts&) = delete;
    ItemTexts& operator=(const ItemTexts&) = delete;

    std::string own[5];
    std::string_view component, description, article, composition, comments;
};

// The article names the material, and the composition stands in only when the article is empty.
// The name ends before RAYON or SPANDEX: "TWILL / RAYON" is cut to "TWILL /", loses the slash and
// is trimmed to "TWILL". The words are matched in upper case, which holds because callers pass
// text from strip_tech_pack_bom_color_noise.
std::string material_name_of(const std::string& article, const std::string& composition) {
    static const Pattern rayon("\\bRAYON\\b");
    static const Pattern spandex("\\bSPANDEX\\b");
    std::string name = !article.empty() ? article : composition;
    name = cut_at_word(name, rayon, "RAYON");
    name = cut_at_word(name, spandex, "SPANDEX");
    while (!name.empty() && name.back() == '/') name.pop_back();
    return std::string(trim_view(name));
}

bool ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_ascii_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Each slash with the blanks around it becomes " / " (the pattern `\s*/\s*`;
// in ASCII text a plain scan does the same).
std::string spaced_slashes(const std::string& text) {
    static const Pattern slash("\\s*/\\s*");
    if (text.find('/') == std::string::npos) return text;
    // The plain scan knows only ASCII blanks, so text with other bytes goes to the pattern.
    if (!is_ascii_text(text)) return slash.replace_all(text, " / ");
    std::string out;
    out.reserve(text.size() + 8);
    const std::size_t n = text.size();
    std::size_t i = 0;
    auto skip_blanks = [&](std::size_t at) {
        while (at < n && ascii_blank(text[at])) ++at;
        return at;
    };
    while (i < n) {
        std::size_t blanks_end = skip_blanks(i);
        if (blanks_end < n && text[blanks_end] == '/') {
            out += " / ";
            i = skip_blanks(blanks_end + 1);
        } else if (blanks_end > i) {
            // Blanks with no slash after them are copied unchanged as one run, so they are not
            // scanned again from each of their positions.
            out.append(text, i, blanks_end - i);
            i = blanks_end;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Every "digits% LETTERS" run, left to right (the pattern `[0-9]+%\s*[A-Z]+`;
// in ASCII text a plain scan finds the same).
std::vector<std::string> percent_runs(const std::string& upper) {
    static const Pattern percent_run("[0-9]+%\\s*[A-Z]+");
    std::vector<std::string> runs;
    if (upper.find('%') == std::string::npos) return runs;
    if (!is_ascii_text(upper)) {
        for (const PatternMatch& match : percent_run.find_all(upper)) runs.push_back(match.str());
        return runs;
    }
    auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    const std::size_t n = upper.size();
    std::size_t i = 0;
    while (i < n) {
        if (!bom_is_digit(upper[i])) {
            ++i;
            continue;
        }
        // A start inside the same digits fails or matches alike, so the scan goes on after them.
        std::size_t end = i;
        while (end < n && bom_is_digit(upper[end])) ++end;
        if (end < n && upper[end] == '%') {
            std::size_t word = end + 1;
            while (word < n && ascii_blank(upper[word])) ++word;
            if (word < n && letter(upper[word])) {
                std::size_t stop = word;
                while (stop < n && letter(upper[stop])) ++stop;
                // The run goes from the first digit to the last letter: "55%COTTON 45% POLY" gives
                // "55%COTTON" and "45% POLY".
                runs.emplace_back(upper, i, stop - i);
                i = stop;
                continue;
            }
        }
        // Digits without a percent sign, or with no letters after it, yield nothing; the scan
        // resumes behind them.
        i = end;
    }
    return runs;
}

// The material name is taken out first, so it is not shown twice. With material "JERSEY", "JERSEY
// 60% COTTON/40% POLY" leaves "60% COTTON / 40% POLY". Once a percent sign is present only the
// percentage runs are kept, unless none is found; then the whole text stays.
std::string material_composition(const std::string& stripped, const std::string& material) {
    std::string text = spaced_slashes(trim(remove_all_ci(stripped, material)));
    if (text.find('%') == std::string::npos) return text;
    std::vector<std::string> runs = percent_runs(to_upper_text(text));
    return runs.empty() ? text : join(runs, " / ");
}

// Article and composition are both reduced for doubled tokens, then joined. The composition first
// loses the words PRODUCTION and ARTWORK in any case.
std::string artwork_color_line(const Json& item) {
    static const Pattern noise_words("\\b(?:PRODUCTION|ARTWORK)\\b", Pattern::IgnoreCase);
    std::string article = dedupe_repeated_tokens(bom_text(item, "article_ref"));
    std::vector<std::string> tokens = tokens_of(noise_words.replace_all(bom_text(item, "composition"), ""));
    std::string suffix;
    // Two doubled halves are glued without a blank: "18- 18- 1662 1662" becomes "18-1662". Tokens
    // after the fourth are dropped in this case.
    if (tokens.size() >= 4 && tokens[0] == tokens[1] && tokens[2] == tokens[3])
        suffix = tokens[0] + tokens[2];
    else if (tokens.size() == 2 && tokens[0] == tokens[1])
        suffix = tokens[0];
    else
        suffix = join_tokens(tokens);
    return joined({article, suffix});
}

// Lists the regular files directly in the folder. An empty, missing or unreadable folder gives an
// empty list, and an error midway ends the listing with what was found so far; the error_code
// overloads keep these cases from throwing.
std::vector<std::filesystem::path> preview_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return files;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) files.push_back(it->path());
    }
    // Directory order is unspecified. Sorting by name makes "first match" in the thumbnail
    // searches give the same file each time.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    return files;
}

// A `resolves` callback, when set, decides alone; the file system is asked only without one. An
// empty reference never resolves.
bool reference_resolves(const std::string& reference, const ThumbnailLookup& lookup) {
    if (reference.empty()) return false;
    if (lookup.resolves) return lookup.resolves(reference);
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(reference), ec);
}

// Preview file names are compared case-sensitively against this upper-cased style.
std::string record_style(const Record& record) { return to_upper_text(bom_text(record, "style_code")); }

}  // namespace

// A string value is returned as a view into `map`; any other value is rendered into `storage` and
// viewed there. The result is valid only while both live unchanged. A missing key, a null or a
// `map` that is no object gives an empty view.
std::string_view bom_text_view(const Json& map, std::string_view key, std::string& storage) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) return {};
    if (it->is_string()) return trim_view(it->get_ref<const std::string&>());
    storage = json_text(*it);
    return trim_view(storage);
}

// For callers that need the view to outlast the call without managing a buffer per field. List
// nodes do not move when others are added, so earlier views into `kept` stay valid. Nothing is
// stored when the text already lies in `map`.
std::string_view bom_text_view(const Json& map, std::string_view key, std::forward_list<std::string>& kept) {
    std::string own;
    const std::string_view text = bom_text_view(map, key, own);
    // A short text moves by copy: trim again in its kept place.
    return own.empty() ? text : trim_view(kept.emplace_front(std::move(own)));
}

// Returns an own copy, so the result does not depend on the map's lifetime.
std::string bom_text(const Json& map, std::string_view key) {
    std::string storage;
    return std::string(bom_text_view(map, key, storage));
}

namespace {

// Upper-case colourway name -> the record's colour entry, in place.
std::map<std::string, const Json*> color_entries(const Record& record) {
    std::map<std::string, const Json*> lookup;
    const Json& overview = object_at(record, "overview_data");
    auto colors = overview.find("colors");
    if (colors == overview.end() || !colors->is_array()) return lookup;
    for (const Json& entry : *colors) {
        if (!entry.is_object()) continue;
        std::string storage;
        std::string_view colorway = bom_text_view(entry, "colorway", storage);
        if (!colorway.empty()) lookup[to_upper_text(colorway)] = &entry;
    }
    return lookup;
}

}  // namespace

// Same keys as color_entries, but with copied entries, so the result can outlive the record.
std::map<std::string, Record> get_tech_pack_color_lookup(const Record& record) {
    std::map<std::string, Record> lookup;
    for (const auto& [colorway, entry] : color_entries(record)) lookup.emplace(colorway, *entry);
    return lookup;
}

// Collects the words that count as colour noise: the two fixed ones plus every run of letters,
// digits and dashes in the colour names and colorways. "Navy Blue/01" adds NAVY, BLUE and 01.
ColorTokenSet build_tech_pack_bom_color_token_set(const Record& record) {
    ColorTokenSet tokens = {"PANTONE", "TCX"};
    auto keep = [](char c) { return is_upper_alnum(c) || c == '-'; };
    for (const auto& [colorway, entry] : color_entries(record)) {
        for (auto& run : runs_of(to_upper_text(bom_text(*entry, "color_name")), keep)) tokens.insert(std::move(run));
        for (auto& run : runs_of(to_upper_text(bom_text(*entry, "colorway")), keep)) tokens.insert(std::move(run));
    }
    return tokens;
}

// Upper-cases the text and keeps only tokens that are neither colour words nor colour codes. With
// TCX in the set, "Cotton jersey 18-1662 TCX 5% NY" becomes "COTTON JERSEY 5%". Characters that
// `keep` rejects, non-ASCII bytes included, only separate tokens. A slash holds its neighbours
// together, so "NAVY/WHITE" is looked up as one token.
std::string strip_tech_pack_bom_color_noise(std::string_view text, const ColorTokenSet& tokens) {
    auto keep = [](char c) { return is_upper_alnum(c) || c == '%' || c == '/' || c == '-'; };
    const std::string upper = to_upper_text(text);
    std::string out;
    out.reserve(upper.size());
    const std::size_t n = upper.size();
    for (std::size_t at = 0; at < n;) {
        if (!keep(upper[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < n && keep(upper[end])) ++end;
        const std::string_view token(upper.data() + at, end - at);
        at = end;
        if (tokens.contains(token) || is_pantone_code(token)) continue;
        // Drops fragments of one or two characters but spares short percentages such as "5%",
        // which the composition needs.
        if (token.size() <= 2 && token.back() != '%') continue;
        if (!out.empty()) out += ' ';
        out += token;
    }
    return out;
}

// Finds leading tokens that are repeated at once and returns them with what follows the
// repetition: "A B A B C" gives "A B" and "C". Without such a repetition the first part is empty
// and the second is the whole text with single blanks.
std::pair<std::string, std::string> split_tech_pack_bom_repeated_prefix(std::string_view text) {
    std::vector<std::string> tokens = tokens_of(trim(text));
    const std::size_t n = tokens.size();
    if (n >= 3) {
        // Longest prefix first, so the largest repetition wins. The count stops at 1, which also
        // keeps the unsigned length from passing below zero.
        for (std::size_t length = n / 2; length >= 1; --length) {
            if (2 * length >= n) continue;  // nothing would follow the repetition
            if (std::equal(tokens.begin(), tokens.begin() + static_cast<long>(length),
                           tokens.begin() + static_cast<long>(length)))
                return {join_tokens(tokens, 0, length), join_tokens(tokens, 2 * length)};
        }
    }
    return {std::string(), join_tokens(tokens)};
}

// Handles just two shapes: "A A" becomes "A" and "A A B B" becomes "A B". Other texts, "A B A B"
// among them, keep their tokens and only have their blanks evened out.
std::string dedupe_repeated_tokens(std::string_view text) {
    std::vector<std::string> tokens = tokens_of(text);
    if (tokens.size() == 2 && tokens[0] == tokens[1]) return tokens[0];
    if (tokens.size() == 4 && tokens[0] == tokens[1] && tokens[2] == tokens[3]) return tokens[0] + " " + tokens[2];
    return join_tokens(tokens);
}

// Each colourway gets the same line, since it depends on the item alone; a negative count gives an
// empty list.
std::vector<std::string> build_tech_pack_artwork_colorways(const Json& item, int count) {
    return std::vector<std::string>(static_cast<std::size_t>(std::max(count, 0)), artwork_color_line(item));
}

namespace {

// The user's text of a field in an item's display overrides, else the fallback; trimmed.
std::string override_of(const Json& overrides, std::string_view field, std::string_view fallback) {
    auto it = overrides.find(field);
    if (it != overrides.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return std::string(trim_view(it->get_ref<const std::string&>()));
    return std::string(trim_view(fallback));
}

}  // namespace

std::string get_tech_pack_bom_item_override(const Json& item, std::string_view field, std::string_view fallback) {
    return override_of(object_at(item, "display_overrides"), field, fallback);
}

// Composes the default texts by section type and lays the overrides over them at the end, so an
// override also fills fields the section leaves empty, such as the article of a TRIM item.
BomDisplayTexts tech_pack_bom_display_texts(std::string_view section, const Json& item,
                                            const ColorTokenSet& tokens) {
    const ItemTexts x(item);
    const std::string s = upper_section(section);
    // A named section shows only the texts it sets; other sections show the item's own.
    std::string component, description, article, composition;

    if (s == "MATERIAL") {
        std::string article_clean = strip_tech_pack_bom_color_noise(x.article, tokens);
        std::string composition_clean = strip_tech_pack_bom_color_noise(x.composition, tokens);
        std::string material = material_name_of(article_clean, composition_clean);
        // The component goes in front only if the material does not already mention it: "Shell"
        // and "COTTON JERSEY" give "Shell COTTON JERSEY", while "Jersey" and "COTTON JERSEY" give
        // just "COTTON JERSEY".
        if (!x.component.empty() && !material.empty() && !contains_ci_text(material, x.component))
            component = std::string(x.component) + " " + material;
        else
            component = first_non_empty({material, x.component, x.description});
        description = component;
        // When the article is empty the name itself came from the composition. "100% COTTON" then
        // becomes the component and nothing is left to show here.
        composition = material_composition(composition_clean, material);
    } else if (s == "TRIM") {
        std::string article_clean = strip_tech_pack_bom_color_noise(x.article, tokens);
        std::string composition_clean = strip_tech_pack_bom_color_noise(x.composition, tokens);
        component = joined({x.component, article_clean});
        if (component.empty()) component = x.description;
        // A composition that merely repeats the description is not appended; the comparison
        // ignores case because the cleaned text is upper case.
        if (!composition_clean.empty() && to_lower_text(composition_clean) != to_lower_text(x.description))
            description = joined({x.description, composition_clean});
        else
            description = x.description;
        if (description.empty()) description = component;
    } else if (s == "LABELS") {
        // The repeated prefix is left out here because get_tech_pack_bom_color_primary_line shows
        // it as the colour. "WHITE WHITE CARE LABEL" with component "Main" gives "Main CARE
        // LABEL".
        auto [prefix, rest] = split_tech_pack_bom_repeated_prefix(x.article);
        std::string_view tail = rest.empty() ? x.article : std::string_view(rest);
        component = joined({x.component, tail});
        if (component.empty()) component = x.description;
        description = component;
    } else if (s == "ARTWORK") {
        component = first_non_empty({x.component, x.description, x.article});
        description = x.description.empty() ? component : x.description;
        std::string position = to_upper_text(bom_text(item, "position"));
        // The word is added only when the position ends in it and the description lacks it in any
        // case, so it is not doubled.
        if (position.ends_with("ARTWORK") && !contains_ci_text(description, "ARTWORK")) description += " ARTWORK";
    } else {
        component = first_non_empty({x.component, x.description, x.article, x.composition});
        description = first_non_empty({x.description, x.composition, x.article, x.component});
        article = x.article;
        composition = x.composition;
    }

    const Json& overrides = object_at(item, "display_overrides");
    // The values are passed by position: component, description, comments, article, composition. A
    // change of order would swap texts without a compile error, as they all have one type.
    return {override_of(overrides, "component", component), override_of(overrides, "description", description),
            override_of(overrides, "comments", x.comments), override_of(overrides, "article", article),
            override_of(overrides, "composition", composition)};
}

// The same texts as tech_pack_bom_display_texts, keyed by field name for callers that work with
// records.
Record get_tech_pack_bom_display_values(std::string_view section, const Json& item, const ColorTokenSet& tokens) {
    BomDisplayTexts texts = tech_pack_bom_display_texts(section, item, tokens);
    Record values = Record::object();
    values["component"] = std::move(texts.component);
    values["description"] = std::move(texts.description);
    values["comments"] = std::move(texts.comments);
    values["article"] = std::move(texts.article);
    values["composition"] = std::move(texts.composition);
    return values;
}

// True when any of the four texts holds the word PANTONE or a colour code. The blanks between the
// fields keep the end of one and the start of the next from forming a code together.
bool tech_pack_bom_item_has_colorway_data(const Json& item) {
    std::string text = to_upper_text(bom_text(item, "article_ref") + " " + bom_text(item, "composition") + " " +
                                     bom_text(item, "description") + " " + bom_text(item, "component"));
    return text.find("PANTONE") != std::string::npos || pantone_run().search(text);
}

// `position` counts codes from zero across the joined texts, so the field order matters:
// composition codes come first, and a code present in two fields counts twice. With composition
// "18-1662 19-4052", position 1 gives "PANTONE 19-4052 TCX". A negative position or one past the
// last code gives an empty line.
std::string get_tech_pack_bom_color_secondary_line(const Json& item, int position) {
    if (position < 0) return {};
    std::string text = to_upper_text(bom_text(item, "composition") + " " + bom_text(item, "article_ref") + " " +
                                     bom_text(item, "description") + " " + bom_text(item, "component"));
    std::vector<PatternMatch> codes = pantone_run().find_all(text);
    if (static_cast<std::size_t>(position) >= codes.size()) return {};
    return "PANTONE " + codes[static_cast<std::size_t>(position)].str() + " TCX";
}

// LABELS items show the repeated prefix of the article and ARTWORK items their own colour line,
// even an empty one. Other sections, labels without a prefix and artwork with a negative position
// show the colour name passed in.
std::string get_tech_pack_bom_color_primary_line(std::string_view section, const Json& item,
                                                 std::string_view color_name, int position) {
    const std::string s = upper_section(section);
    if (s == "LABELS") {
        std::string prefix = split_tech_pack_bom_repeated_prefix(bom_text(item, "article_ref")).first;
        if (!prefix.empty()) return prefix;
    } else if (s == "ARTWORK" && position >= 0) {
        return artwork_color_line(item);
    }
    return std::string(color_name);
}

std::string get_tech_pack_bom_color_override(const Json& item, std::string_view colorway, std::string_view line,
                                             std::string_view fallback) {
    const Json& overrides = object_at(item, "colorway_overrides");
    // The colourway is upper-cased before the lookup, so overrides are found only if stored under
    // upper-case names.
    const Json& entry = object_at(overrides, to_upper_text(trim(colorway)));
    auto it = entry.find(line);
    if (it != entry.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return trim(it->get_ref<const std::string&>());
    return trim(fallback);
}

// Makes the section name fit for a file name: each run of characters other than A-Z and 0-9
// becomes one underscore, and none stays at the ends. "Main Fabric (A)" gives "MAIN_FABRIC_A"; a
// name without such characters gives an empty key.
std::string tech_pack_bom_section_key(std::string_view section_name) {
    std::string upper = to_upper_text(trim(section_name));
    std::string key;
    bool gap = false;
    for (char c : upper) {
        if (is_upper_alnum(c)) {
            if (gap) key += '_';
            gap = false;
            key += c;
        } else {
            gap = true;
        }
    }
    if (gap && !key.empty()) key += '_';
    // Underscores are removed from both ends.
    std::size_t first = key.find_first_not_of('_');
    if (first == std::string::npos) return {};
    std::size_t last = key.find_last_not_of('_');
    return key.substr(first, last - first + 1);
}

// The section's stored path wins if it resolves. Otherwise the first preview by name that starts
// with the style and section key is used: style "ab12" and section "Trim" look for
// "AB12_bom_TRIM_" and a ".png" ending. Without a style or key no search is made.
std::string resolve_tech_pack_bom_thumbnail_path(const Record& record, const Json& section,
                                                 const ThumbnailLookup& lookup) {
    std::string own = bom_text(section, "thumbnail_path");
    if (reference_resolves(own, lookup)) return own;
    std::string style = record_style(record);
    std::string key = tech_pack_bom_section_key(bom_text(section, "section"));
    if (style.empty() || key.empty()) return {};
    const std::string prefix = style + "_bom_" + key + "_";
    for (const auto& file : preview_files(lookup.previews_dir)) {
        std::string name = file.filename().string();
        if (name.size() >= prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".png"))
            return file.string();
    }
    return {};
}

// Tries the item's own path, then a preview made for this item position, then whatever the section
// resolves to.
std::string resolve_tech_pack_bom_item_thumbnail_path(const Record& record, const Json& section, const Json& item,
                                                      int item_position, const ThumbnailLookup& lookup) {
    std::string own = bom_text(item, "thumbnail_path");
    if (reference_resolves(own, lookup)) return own;
    std::size_t items = 0;
    if (section.is_object() && section.contains("items") && section["items"].is_array())
        for (const Json& entry : section["items"])
            if (entry.is_object()) ++items;
    // With several items the section's picture could not be told to belong to this one, so only
    // the item's own path counts. Entries that are no objects are not counted.
    if (items > 1) return {};
    std::string style = record_style(record);
    std::string key = tech_pack_bom_section_key(bom_text(section, "section"));
    if (!style.empty() && !key.empty()) {
        const std::string prefix = style + "_bom_" + key + "_";
        const std::string suffix = "_item_" + std::to_string(item_position) + ".png";
        for (const auto& file : preview_files(lookup.previews_dir)) {
            std::string name = file.filename().string();
            // The prefix ends and the suffix starts with an underscore, so the length test is
            // needed to keep one underscore from serving both: "AB12_bom_TRIM_item_0.png" does not
            // match here.
            if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix))
                return file.string();
        }
    }
    return resolve_tech_pack_bom_thumbnail_path(record, section, lookup);
}

// Copies the section objects in their order and drops other entries. The result always holds an
// ARTWORK section: an empty one is appended when none is stored, even if `bom_data` is no array.
std::vector<Record> tech_pack_bom_sections_with_artwork(const Json& bom_data) {
    std::vector<Record> sections;
    bool has_artwork = false;
    if (bom_data.is_array()) {
        for (const Json& section : bom_data) {
            if (!section.is_object()) continue;
            if (to_upper_text(bom_text(section, "section")) == "ARTWORK") has_artwork = true;
            sections.push_back(section);
        }
    }
    if (!has_artwork)
        sections.push_back(Record{{"section", "ARTWORK"}, {"colorways", Json::array()}, {"items", Json::array()}});
    return sections;
}

// Only a click in region "tree" on column "#0" can yield an image; other clicks and rows without
// an image give an empty string.
std::string tech_pack_bom_artwork_image_for_click(std::string_view row_id, std::string_view region,
                                                  std::string_view column,
                                                  const std::map<std::string, std::string, std::less<>>& images) {
    if (region != "tree" || column != "#0") return {};
    auto it = images.find(row_id);
    return it == images.end() ? std::string() : trim(it->second);
}

}  // namespace moravel::domain::techpack
