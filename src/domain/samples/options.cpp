/*
 * Builds the lists of styles, people, sample types, colours and sizes that can be chosen for a
 * sample, and picks the picture that stands for it. Overloads taking whole rows make a list of
 * pointers and pass it on, so both forms share one path. Names run through small collectors that
 * write into a list owned by the caller and remember in sets what it already holds; a collector
 * must therefore be made after its list has its starting entries. Style codes are normalized on
 * both sides before they are compared.
 */
#include "domain/samples/options.h"

#include "core/style_code.h"
#include "core/text.h"
#include "domain/samples/records.h"

#include <algorithm>
#include <unordered_set>

namespace moravel::domain::samples {

namespace {

std::string text_at(const Json& map, std::string_view key) {
    // Anything that is not an object reads as empty, so callers can pass a nested value without
    // checking it first.
    if (!map.is_object()) return {};
    auto it = map.find(key);
    if (it == map.end()) return {};
    return trim(it->is_string() ? it->get<std::string>() : truthy_text(*it));
}

std::string entry_image(const Json& entry) {
    std::string image = text_at(entry, "image_path");
    if (!image.empty()) return image;
    // Falls back to the first preview image that is not blank. The entry must be an object here,
    // which the callers check first.
    auto it = entry.find("preview_images");
    if (it != entry.end() && it->is_array())
        for (const auto& ref : *it) {
            std::string text = trim(ref.is_string() ? ref.get<std::string>() : truthy_text(ref));
            if (!text.empty()) return text;
        }
    return {};
}

// The entry must be an object, as value() throws on other JSON types. A missing code is passed on
// as null.
std::string entry_code(const Json& entry) { return normalize_style_identifier(entry.value("style_code", Json())); }

const Json& overview_colors(const Json& row) {
    // A shared empty array lets callers loop without a check. Otherwise the reference points into
    // the row, so the row must outlive its use.
    static const Json none = Json::array();
    auto overview = row.find("overview_data");
    if (overview == row.end() || !overview->is_object()) return none;
    auto colors = overview->find("colors");
    return colors != overview->end() && colors->is_array() ? *colors : none;
}

// A list of names that takes a name only when no name of it folds to the
// same text: one look-up per name, not a pass over the list (the options are
// made from every loaded sample).
class FoldedNames {
public:
    explicit FoldedNames(std::vector<std::string>& names) : names_(names) {
        // Seeds the set with what the list already holds, so a later name that folds to one of
        // these is left out. The list is held by reference and must outlive this object.
        for (const auto& name : names_) folded_.insert(fold_case(trim(name)));
    }
    void add(std::string name) {
        // A text met before was taken or found then: it is again (thousands of
        // samples name the same few people and colours).
        if (name.empty() || !met_.insert(name).second) return;
        std::string folded = fold_case(name);
        if (folded_.count(folded)) return;
        const std::string trimmed = trim(name);
        // The key kept is that of the trimmed text, as in the constructor. Equal sizes mean trim
        // removed nothing, so the fold already made is reused instead of folding again.
        folded_.insert(trimmed.size() == name.size() ? std::move(folded) : fold_case(trimmed));
        // The name keeps its own spelling, and the first one met wins: "Navy" followed by "NAVY"
        // leaves only "Navy".
        names_.push_back(std::move(name));
    }

private:
    std::vector<std::string>& names_;
    std::unordered_set<std::string> folded_, met_;
};

// A list that takes a text only when none of it lower-cases to the same (the
// list it starts from is kept as it is).
class LowerNames {
public:
    explicit LowerNames(std::vector<std::string>& names) : names_(names) {
        for (const auto& name : names_) lower_.insert(to_lower_text(name));
    }
    void add(std::string name) {
        // The insert is both the test and the record: it succeeds only for a text not yet in the
        // set. Nothing is trimmed here, so callers trim where outer spaces should not count.
        if (!name.empty() && lower_.insert(to_lower_text(name)).second) names_.push_back(std::move(name));
    }

private:
    std::vector<std::string>& names_;
    std::unordered_set<std::string> lower_;
};

// Whether a row's text field was met before: the same text gives the same
// names, so it is split and folded once.
class MetTexts {
public:
    // The set keeps views into the rows' own strings, not copies, so the values passed in must
    // stay alive and unchanged as long as this object is used; a temporary must not be passed.
    // Values that are not strings are not remembered and count as new each time.
    bool first(const Json& value) { return !value.is_string() || met_.insert(value.get_ref<const std::string&>()).second; }

private:
    std::unordered_set<std::string_view> met_;
};

// Sorted by the folded text, each folded once; equal ones keep their order.
template <class T, class TextOf>
void sort_by_folded(std::vector<T>& items, TextOf text_of) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(items.size());
    // The position travels with the key, so that the sort moves only these pairs and can still
    // find each item afterwards.
    for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(fold_case(text_of(items[i])), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    // Each position occurs once among the keys, so no item is moved from twice.
    for (const auto& key : keys) sorted.push_back(std::move(items[key.second]));
    items = std::move(sorted);
}

void sort_folded(std::vector<std::string>& names) {
    sort_by_folded(names, [](const std::string& name) -> const std::string& { return name; });
}

RecordRefs refs_of(const Records& rows) {
    RecordRefs refs;
    refs.reserve(rows.size());
    // The pointers lead into the given vector and hold only while it lives and is not resized.
    for (const auto& row : rows) refs.push_back(&row);
    return refs;
}

const Json* field_of(const Record& row, std::string_view key) {
    if (!row.is_object()) return nullptr;
    const auto it = row.find(key);
    // Null stands for a missing field; the collectors' add methods take it as nothing to add.
    return it == row.end() ? nullptr : &*it;
}

// The people roles of a sample and the shared list each takes names from.
constexpr std::pair<const char*, const char*> PIC_ROLES[] = {
    {"mr_pic", "mr"}, {"pattern_pic", "pattern"}, {"sewer_pic", "sewer"}, {"ie_pic", "ie"}};

// The names one people role takes from sample fields: a field's text met
// before adds nothing new.
class PicNames {
public:
    PicNames(std::vector<std::string>& names, std::size_t role)
        : unique_(names), sewer_(std::string_view(PIC_ROLES[role].first) == "sewer_pic") {}
    void add(const Json* value) {
        if (value && met_.first(*value)) add_new(*value);
    }
    // Skips the check for texts met before. That makes it the one to use for a temporary value, as
    // MetTexts would keep a view of a string that is soon gone.
    void add_new(const Json& value) {
        for (auto& one : sample_pic_option_names(value, sewer_)) unique_.add(std::move(one));
    }

private:
    FoldedNames unique_;
    bool sewer_;
    MetTexts met_;
};

// The colours of sample fields, one per line.
class ColorNames {
public:
    // Shares the caller's set instead of making its own, so colours added from elsewhere also
    // count as taken.
    explicit ColorNames(FoldedNames& unique) : unique_(unique) {}
    void add(const Json* value) {
        if (value && met_.first(*value))
            for (const auto& line : split_sample_multiline_field(*value)) unique_.add(trim(line));
    }

private:
    FoldedNames& unique_;
    MetTexts met_;
};

// The sample types of sample fields.
class TypeNames {
public:
    explicit TypeNames(std::vector<std::string>& types) : unique_(types) {}
    void add(const Json* value) {
        if (value && met_.first(*value)) unique_.add(trim(value->is_string() ? value->get<std::string>() : truthy_text(*value)));
    }

private:
    LowerNames unique_;
    MetTexts met_;
};

// The scheme is matched in any letter case.
bool is_remote(std::string_view ref) { return starts_with_ci(ref, "http://") || starts_with_ci(ref, "https://"); }

}  // namespace

std::vector<SampleStyleOption> sample_style_option_rows(const Records& tech_pack_rows, const Records& library) {
    return sample_style_option_rows(refs_of(tech_pack_rows), refs_of(library));
}

std::vector<SampleStyleOption> sample_style_option_rows(const RecordRefs& tech_pack_rows, const RecordRefs& library) {
    // The choice is made once for the whole list: as soon as there is one tech-pack row, the
    // library is not used, even for styles the rows lack.
    const RecordRefs& source = tech_pack_rows.empty() ? library : tech_pack_rows;
    std::vector<SampleStyleOption> options;
    options.reserve(source.size());
    std::unordered_set<std::string> seen;
    seen.reserve(source.size());
    for (const Record* entry : source) {
        if (!entry || !entry->is_object()) continue;
        std::string code = entry_code(*entry);
        // The code is claimed before the name and image are read, so a later entry of the same
        // style cannot fill in what the first one lacks.
        if (code.empty() || !seen.insert(code).second) continue;
        std::string name = text_at(*entry, "style_name");
        // The name comes from the entry, then from its overview data, and last from the
        // description.
        if (name.empty())
            if (const Json* overview = field_of(*entry, "overview_data")) name = text_at(*overview, "style_name");
        if (name.empty()) name = text_at(*entry, "description");
        // Made before the code is moved away below. Code "A1" with name "Dress" gives "A1 -
        // Dress"; with no name the label is the code alone.
        std::string label = name.empty() ? code : code + " - " + name;
        options.push_back({std::move(code), name, std::move(label), entry_image(*entry), name});
    }
    sort_by_folded(options, [](const SampleStyleOption& option) -> const std::string& { return option.label; });
    return options;
}

std::optional<SampleStyleOption> find_sample_style_option(const std::vector<SampleStyleOption>& options,
                                                          std::string_view style_code) {
    std::string code = normalize_style_text(style_code);
    // A blank code finds nothing, so it cannot match an option whose own code normalizes to
    // nothing.
    if (code.empty()) return std::nullopt;
    for (const auto& option : options)
        if (normalize_style_text(option.style_code) == code) return option;
    return std::nullopt;
}

std::map<std::string, std::vector<std::string>, std::less<>> sample_pic_options_by_role(const SharedNameLists& shared,
                                                                                        const Records& samples) {
    return sample_pic_options_by_role(shared, refs_of(samples));
}

std::map<std::string, std::vector<std::string>, std::less<>> sample_pic_options_by_role(const SharedNameLists& shared,
                                                                                        const RecordRefs& samples) {
    std::map<std::string, std::vector<std::string>, std::less<>> out;
    for (std::size_t at = 0; at < std::size(PIC_ROLES); ++at) {
        const auto& [role, group] = PIC_ROLES[at];
        // Creates the role's list even when no name follows, so the result has an entry for each
        // of the four roles.
        auto& names = out[role];
        PicNames unique(names, at);
        if (auto it = shared.find(group); it != shared.end())
            for (const auto& name : it->second) unique.add_new(Json(name));
        for (const Record* sample : samples) unique.add(sample ? field_of(*sample, role) : nullptr);
        sort_folded(names);
    }
    return out;
}

std::map<std::string, std::vector<std::string>, std::less<>> merge_sample_pic_options(
    std::map<std::string, std::vector<std::string>, std::less<>> first,
    const std::map<std::string, std::vector<std::string>, std::less<>>& then) {
    // Each list holds one spelling per folded name: the first list's wins, as
    // the shared names are taken before the samples' in one pass.
    for (const auto& [role, names] : then) {
        // A role found only in the second map gets a new list here. Names already in the list are
        // known to the collector before the others are offered.
        auto& into = first[role];
        FoldedNames unique(into);
        for (const auto& name : names) unique.add(name);
        // Added names land at the end, so the list is sorted again.
        sort_folded(into);
    }
    return first;
}

std::vector<std::string> sample_type_options_list(const SharedNameLists& shared, const Records& samples) {
    return sample_type_options_list(shared, refs_of(samples));
}

std::vector<std::string> sample_type_options_list(const SharedNameLists& shared, const RecordRefs& samples) {
    std::vector<std::string> types;
    if (auto it = shared.find("sample_type"); it != shared.end()) types = it->second;
    // Made after the shared types are copied in, as it reads the list only once, at construction.
    // The result is not sorted: shared types keep their order and new ones follow as they are met.
    TypeNames unique(types);
    for (const Record* sample : samples)
        if (sample) unique.add(field_of(*sample, "sample_type"));
    return types;
}

std::vector<std::string> merge_sample_type_options(std::vector<std::string> first, const std::vector<std::string>& then) {
    LowerNames unique(first);
    for (const auto& type : then) unique.add(type);
    return first;
}

SampleRowOptions sample_row_options(const RecordRefs& samples) {
    SampleRowOptions out;
    std::vector<PicNames> people;
    people.reserve(std::size(PIC_ROLES));
    // Each collector keeps a reference to its role's list. That holds while further roles are
    // added, because a std::map does not move its elements on insertion.
    for (std::size_t at = 0; at < std::size(PIC_ROLES); ++at) people.emplace_back(out.people[PIC_ROLES[at].first], at);
    // Must be set before the collector below is made, so that a sample colour folding to the same
    // text is not listed again.
    out.colors = {SAMPLE_COLOR_AVAILABLE};
    FoldedNames unique_colors(out.colors);
    ColorNames colors(unique_colors);
    TypeNames types(out.sample_types);
    for (const Record* sample : samples) {
        if (!sample || !sample->is_object()) continue;
        // The fields asked for in the order a stored sample holds them: one walk over its keys.
        const auto& fields = sample->get_ref<const Json::object_t&>();
        // One position is handed through all the look-ups of a sample and starts again at 0 for
        // the next, so the look-ups must keep their order: people roles, sample type, colour.
        std::size_t from = 0;
        for (std::size_t at = 0; at < people.size(); ++at)
            people[at].add(find_field_from(fields, from, PIC_ROLES[at].first));
        types.add(find_field_from(fields, from, "sample_type"));
        colors.add(find_field_from(fields, from, "color"));
    }
    // Only the people are sorted; colours and types stay in the order they were met.
    for (auto& [role, names] : out.people) sort_folded(names);
    return out;
}

std::vector<std::string> sample_size_options() { return {SAMPLE_SIZE_OPTIONS.begin(), SAMPLE_SIZE_OPTIONS.end()}; }

std::vector<std::string> sample_color_options_list(const Records& tech_pack_rows, const Records& samples) {
    return sample_color_options_list(tech_pack_rows, refs_of(samples));
}

std::vector<std::string> sample_color_options_list(const Records& tech_pack_rows, const RecordRefs& samples) {
    return sample_color_options_list(refs_of(tech_pack_rows), samples);
}

std::vector<std::string> sample_color_options_list(const RecordRefs& tech_pack_rows, const RecordRefs& samples) {
    std::vector<std::string> colors = {SAMPLE_COLOR_AVAILABLE};
    FoldedNames unique(colors);
    auto add = [&](const std::string& text) { unique.add(trim(text)); };
    for (const Record* row : tech_pack_rows) {
        if (!row || !row->is_object()) continue;
        for (const auto& entry : overview_colors(*row)) {
            if (!entry.is_object()) continue;
            // The keys are tried in this order and the first one with text gives the entry's only
            // colour: a blank "colorway" with "name" set to "Navy" adds "Navy", and "color_code"
            // is not read.
            for (const char* key : {"colorway", "name", "duvidu_name", "color_code"}) {
                std::string value = text_at(entry, key);
                if (!value.empty()) {
                    add(value);
                    break;
                }
            }
        }
    }
    // Works on the same set as the tech-pack colours above, so a sample's colour is added only
    // when no tech pack gave it, and the tech packs' spelling stays.
    ColorNames of_samples(unique);
    for (const Record* sample : samples) of_samples.add(sample ? field_of(*sample, "color") : nullptr);
    return colors;
}

std::vector<std::string> merge_sample_color_options(std::vector<std::string> first, const std::vector<std::string>& then) {
    FoldedNames unique(first);
    // Trimmed first, so that outer spaces do not make a known colour look new.
    for (const auto& color : then) unique.add(trim(color));
    return first;
}

bool has_tech_pack_row(const Records& tech_pack_rows, std::string_view style_code) {
    std::string code = normalize_style_text(style_code);
    // The test for an empty code comes first: without it, a blank style would match a row that has
    // no code.
    return !code.empty() && std::any_of(tech_pack_rows.begin(), tech_pack_rows.end(), [&](const Record& row) {
        return row.is_object() && entry_code(row) == code;
    });
}

std::vector<std::string> extract_tech_pack_colors(const Records& tech_pack_rows, std::string_view style_code) {
    return extract_tech_pack_colors(refs_of(tech_pack_rows), style_code);
}

std::vector<std::string> extract_tech_pack_colors(const RecordRefs& tech_pack_rows, std::string_view style_code) {
    std::vector<std::string> colors = {SAMPLE_COLOR_AVAILABLE};
    std::string code = normalize_style_text(style_code);
    if (code.empty()) return colors;
    // Only the first row of the style counts. When it has no colours, later rows of the same style
    // are not tried.
    auto row = std::find_if(tech_pack_rows.begin(), tech_pack_rows.end(),
                            [&](const Record* r) { return r && r->is_object() && entry_code(*r) == code; });
    if (row == tech_pack_rows.end()) return colors;
    std::vector<std::string> found;
    for (const auto& entry : overview_colors(**row)) {
        if (!entry.is_object()) continue;
        for (const char* key : {"colorway", "name", "duvidu_name", "color_code"}) {
            std::string value = text_at(entry, key);
            // A value already found does not end the search, and the next key is tried. If two
            // entries both have "colorway" set to "Navy", the second can still add its
            // "color_code" when its other names are blank. The comparison is exact here, so "Navy"
            // and "NAVY" both stay.
            if (!value.empty() && std::find(found.begin(), found.end(), value) == found.end()) {
                found.push_back(value);
                break;
            }
        }
    }
    colors.insert(colors.end(), found.begin(), found.end());
    return colors;
}

std::string find_tech_pack_image_for_sample_style(const Records& tech_pack_rows, const Records& library,
                                                  std::string_view style_code) {
    return find_tech_pack_image_for_sample_style(refs_of(tech_pack_rows), refs_of(library), style_code);
}

std::string find_tech_pack_image_for_sample_style(const RecordRefs& tech_pack_rows, const RecordRefs& library,
                                                  std::string_view style_code) {
    std::string code = normalize_style_text(style_code);
    if (code.empty()) return {};
    // All tech-pack rows are searched before the library. A matching entry without a picture does
    // not stop the search, so a later entry of the style can still supply one.
    for (const RecordRefs* source : {&tech_pack_rows, &library})
        for (const Record* entry : *source)
            if (entry && entry->is_object() && entry_code(*entry) == code)
                if (std::string image = entry_image(*entry); !image.empty()) return image;
    return {};
}

std::string resolve_sample_row_image(const std::vector<SampleStyleOption>& options, const Records& tech_pack_rows,
                                     const Records& library, const Record& sample) {
    return resolve_sample_row_image(options, refs_of(tech_pack_rows), refs_of(library), sample);
}

std::string resolve_sample_row_image(const std::vector<SampleStyleOption>& options, const RecordRefs& tech_pack_rows,
                                     const RecordRefs& library, const Record& sample) {
    std::vector<std::string> candidates;
    std::string main = text_at(sample, "style_code");
    // The "style" field is read only when "style_code" is blank. If both are blank, the empty
    // candidate finds nothing below and does no harm.
    if (main.empty()) main = text_at(sample, "style");
    candidates.push_back(main);
    // The check for an object is needed because value() throws on other JSON types.
    for (const auto& line : split_sample_multiline_field(sample.is_object() ? sample.value("sample_item_styles", Json(""))
                                                                             : Json("")))
        candidates.push_back(line);
    for (const auto& candidate : candidates) {
        // The candidates' order decides first: the main style is tried in the options and then in
        // the rows before any item style is looked at. The second look-up can succeed where the
        // first fails, since an option holds only the picture of its style's first entry.
        if (auto option = find_sample_style_option(options, candidate); option && !option->image.empty())
            return option->image;
        if (std::string image = find_tech_pack_image_for_sample_style(tech_pack_rows, library, candidate); !image.empty())
            return image;
    }
    // The sample's own image is used only when none of its styles has a picture.
    return text_at(sample, "image");
}

std::string format_sample_image_display(std::string_view reference) {
    std::string ref = trim(reference);
    if (ref.empty()) return {};
    if (is_remote(ref)) {
        std::string path = ref.substr(ref.find("//") + 2);
        // The query is cut before the name is looked for, as a slash inside it would be taken for
        // part of the path: "host/a/b.png?v=1/2" must give "b.png", not "2".
        auto query = path.find_first_of("?#");
        if (query != std::string::npos) path.erase(query);
        auto slash = path.find('/');
        std::string name = slash == std::string::npos ? std::string() : path.substr(path.rfind('/') + 1);
        // With no path, or one ending in a slash, there is no file name and the whole reference is
        // shown.
        return name.empty() ? ref : ".../" + name;
    }
    // Both kinds of slash separate folders, so "pics\a.png" and "pics/a.png" each show "Pending
    // upload - a.png". A reference ending in a slash is shown whole.
    auto cut = ref.find_last_of("/\\");
    std::string name = cut == std::string::npos ? ref : ref.substr(cut + 1);
    return "Pending upload - " + (name.empty() ? ref : name);
}

}  // namespace moravel::domain::samples
