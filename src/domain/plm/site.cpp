/*
 * Builds and checks the PLM addresses and describes the site's controls as ordered lists of
 * candidate queries. Settings from a file or from the caller all pass through the two-string
 * plm_site_addresses, which trims and checks both values before it joins the URLs; saving runs the
 * same check before it writes. The control functions hand out static objects built on the first
 * call, except style_marker and named_tab, which build one for the text they are given. The order
 * within a Control is its priority, since the lookup takes the first candidate that is visible.
 */
#include "domain/plm/site.h"

#include "domain/plm/text_ops.h"
#include "core/errors.h"
#include "core/fileutil.h"
#include "core/text.h"

#include <cctype>
#include <optional>

namespace moravel::plm {

namespace {

const char* const LOGIN_PATH = "/prod/login.do";
const char* const SEARCH_PATH = "/prod/plm.do?method=plmnavigate";
// This text is already percent-encoded and has to be joined as it stands. %2C is a comma, %26 an
// ampersand and %3D an equals sign; encoding it again would turn %2C into %252C.
const char* const SEARCH_FRAGMENT_TAIL =
    "&method=Main.loadWorkArea&params=advsearch.do%2CMAIN_LINK_NAVIGATION%26action%3D130%2C%2C__function__"
    "loadNavigationGrid%2C%2C&hasHash=true";

// The length is tested first because the unsigned subtraction would wrap around for a text shorter
// than the tail, and substr would then throw.
bool address_ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// scheme://host[:port][/path] with a host of letters, digits, dots, hyphens
// (or a bracketed address); nothing that could end the address early.
bool usable_base_url(std::string_view url) {
    std::string lower = to_lower_ascii(url);
    std::size_t start = 0;
    if (lower.rfind("https://", 0) == 0) start = 8;
    else if (lower.rfind("http://", 0) == 0) start = 7;
    else return false;
    if (start >= url.size()) return false;
    // Leaves only printable ASCII without blanks, quotes, angle brackets or backslashes. '#' and
    // '?' are refused because a path is appended later, and after either of them it would land in
    // the fragment or the query.
    for (char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == '#' || c == '?' || c == '"' || c == '\'' || c == '<' || c == '>' ||
            c == '\\')
            return false;
    }
    const std::string_view rest = url.substr(start);
    const std::string_view host = rest.substr(0, rest.find('/'));
    // An '@' would turn the text before it into user information and the text after it into the
    // real host.
    if (host.empty() || host.find('@') != std::string_view::npos) return false;
    std::string_view name = host;
    // A bracketed address contains colons of its own, so the port is looked for only after the
    // ']'. What follows must be nothing or a colon with something behind it: "[x]" and "[x]:8080"
    // pass, "[x]:" does not.
    if (name.front() == '[') {
        const std::size_t close = name.find(']');
        if (close == std::string_view::npos) return false;
        name = name.substr(close + 1);
        if (!name.empty() && name.front() != ':') return false;
        return name.empty() || name.size() > 1;
    }
    const std::size_t colon = name.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = name.substr(colon + 1);
        // The highest port is 65535, so more than five characters cannot be one.
        if (port.empty() || port.size() > 5) return false;
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        name = name.substr(0, colon);
    }
    if (name.empty()) return false;
    // Non-ASCII characters were refused above, so an internationalised host name has to be given
    // in its xn-- form.
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    return true;
}

Control make(std::string name, std::vector<Candidate> candidates) { return Control{std::move(name), std::move(candidates)}; }

}  // namespace

// Checks the shape 8-4-4-4-12: 32 hex digits and the dashes at positions 8, 13, 18 and 23 make 36
// characters. Both letter cases pass, and the version digit is not looked at.
bool is_uuid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

PlmSiteAddresses plm_site_addresses(std::string_view base_url, std::string_view navigation_id) {
    std::string base = trim(base_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (!usable_base_url(base)) throw AppError("Dia chi PLM khong hop le: can dia chi http(s).");
    const std::string id = trim(navigation_id);
    if (!is_uuid_text(id)) throw AppError("Ma dieu huong PLM khong hop le: can mot UUID.");
    PlmSiteAddresses out;
    out.login_url = base + LOGIN_PATH;
    // The id is inserted without encoding, which works because is_uuid_text has let through only
    // hex digits and dashes. Everything after '#' is a fragment, which a browser keeps to itself
    // and does not send to the server.
    out.search_url = base + SEARCH_PATH + "#uid=" + id + SEARCH_FRAGMENT_TAIL;
    return out;
}

// Settings that are not an object are read as an empty one. The reference may bind to that
// stand-by object, so it must be a named local that lives until the return.
PlmSiteAddresses plm_site_addresses(const Record& settings) {
    const Record empty = Record::object();
    const Record& map = settings.is_object() ? settings : empty;
    return plm_site_addresses(record_trimmed(map, PLM_BASE_URL_KEY), record_trimmed(map, PLM_NAVIGATION_ID_KEY));
}

PlmSiteAddresses load_plm_site_addresses(const std::filesystem::path& path) {
    // A file that cannot be read is reported as an address not yet configured, apart from the
    // error for a file with broken content.
    const std::optional<std::string> text = read_file(path);
    if (!text) throw AppError("Chua cau hinh dia chi PLM (" + path.string() + ").");
    // With exceptions turned off, bad JSON gives a discarded value instead of throwing, so the
    // error raised below can name the file.
    const Json settings = Json::parse(*text, nullptr, false);
    if (settings.is_discarded() || !settings.is_object())
        throw AppError("Tep cau hinh PLM khong hop le (" + path.string() + ").");
    return plm_site_addresses(settings);
}

void save_plm_site_settings(const std::filesystem::path& path, std::string_view base_url,
                            std::string_view navigation_id) {
    plm_site_addresses(base_url, navigation_id);  // refuses what would not make usable addresses
    // Repeats the trimming done by the check above, so the stored base is the same text that was
    // just accepted.
    std::string base = trim(base_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    Record settings = Record::object();
    settings[PLM_BASE_URL_KEY] = base;
    settings[PLM_NAVIGATION_ID_KEY] = trim(navigation_id);
    write_private_file(path, settings.dump(2) + "\n");
}

// Looks for the name anywhere in the address, so a query or session suffix after it makes no
// difference.
bool is_login_address(std::string_view url) { return to_lower_ascii(url).find("login.do") != std::string::npos; }

// Unlike the tests beside it, this one respects letter case, and a query after the name makes it
// false.
bool is_tss_frame_address(std::string_view url) { return address_ends_with(url, "/tss.jsp"); }

// ".pdf" counts only at the very end: "a.PDF" passes, while "a.pdf?x=1" needs one of the other two
// signs to be taken for a report.
bool is_report_url(std::string_view url) {
    const std::string lower = to_lower_ascii(url);
    return lower.find("report.do") != std::string::npos || address_ends_with(lower, ".pdf") ||
           lower.find("content-type=application/pdf") != std::string::npos;
}

Candidate css(std::string selector, bool first_match) {
    Candidate c;
    c.kind = Candidate::Kind::Css;
    c.query = std::move(selector);
    c.first_match = first_match;
    return c;
}
Candidate xpath(std::string expression, bool first_match) {
    Candidate c;
    c.kind = Candidate::Kind::XPath;
    c.query = std::move(expression);
    c.first_match = first_match;
    return c;
}
Candidate role(std::string role_name, std::string name, bool ignore_case) {
    Candidate c;
    c.kind = Candidate::Kind::Role;
    c.query = std::move(role_name);
    c.name = std::move(name);
    c.exact = true;
    c.ignore_case = ignore_case;
    return c;
}
// The pattern is regular expression text, so "Log\\s*in" in a C++ literal accepts both "Log in"
// and "Login". The pattern does the matching here, so no name is set.
Candidate role_matching(std::string role_name, std::string pattern) {
    Candidate c;
    c.kind = Candidate::Kind::Role;
    c.query = std::move(role_name);
    c.pattern = std::move(pattern);
    c.ignore_case = true;
    return c;
}
Candidate by_label(std::string label) {
    Candidate c;
    c.kind = Candidate::Kind::Label;
    c.query = std::move(label);
    c.exact = true;
    return c;
}
Candidate by_placeholder(std::string placeholder) {
    Candidate c;
    c.kind = Candidate::Kind::Placeholder;
    c.query = std::move(placeholder);
    c.exact = true;
    return c;
}
Candidate by_text(std::string text) {
    Candidate c;
    c.kind = Candidate::Kind::Text;
    c.query = std::move(text);
    return c;
}

// The first candidate takes the first visible text input whatever it is called; the later ones go
// by name, id or a nearby caption. The trailing i in a selector makes the attribute test ignore
// letter case, so a name of "UserId" fits 'user'.
const Control& login_user_field() {
    static const Control c = make("User ID", {
        css("input[type='text']:visible", true), css("input[name*='user' i]:visible", true),
        css("input[id*='user' i]:visible", true),
        xpath("//*[contains(normalize-space(), 'User') or contains(normalize-space(), 'Login')]/following::input[1]",
              true)});
    return c;
}
const Control& login_password_field() {
    static const Control c = make("Password", {
        css("input[type='password']:visible", true), css("input[name*='pass' i]:visible", true),
        css("input[id*='pass' i]:visible", true)});
    return c;
}
const Control& login_submit_control() {
    static const Control c = make("Submit", {
        css("#formsubmit"), css("input[type='submit']:visible", true),
        role_matching("button", "Log\\s*in|Login|Sign\\s*in|Submit"),
        xpath("//*[self::button or self::input or self::a or self::span or self::div][contains(normalize-space(), "
              "'Login') or contains(normalize-space(), 'Log in') or contains(normalize-space(), 'Submit')]",
              true)});
    return c;
}
// The words are all lower case, so a search that respects case needs the page's text lowered
// first.
const std::vector<std::string>& login_error_words() {
    static const std::vector<std::string> words = {"invalid", "incorrect", "failed",  "try again",
                                                   "not match", "required", "error"};
    return words;
}
const Control& other_session_warning() {
    static const Control c = make("End other session", {
        by_text("End other session"), xpath("//*[contains(normalize-space(), 'End other session')]")});
    return c;
}
// Starts with one exact id, then goes by label and placeholder, then by part of a name or id. The
// last two go by position: following::input[1] is the next input after the caption in document
// order, for a caption that is not tied to its field.
const Control& search_style_field() {
    static const Control c = make("Style No", {
        xpath("//*[@id='2_@100_@4_@0_@0_@0_@_srch']"), by_label("Style No"), by_placeholder("Style No"),
        css("input[name*='style' i]"), css("input[id*='style' i]"),
        xpath("//*[normalize-space()='Style No']/following::input[1]"),
        xpath("//label[contains(normalize-space(), 'Style No')]/following::input[1]")});
    return c;
}
// The text candidates compare the whole caption, so "Advanced Search" does not satisfy them,
// though [title*='Search'] accepts it as part of a title.
const Control& search_button() {
    static const Control c = make("Search", {
        xpath("//*[@id='_searchBtnbtnCtr']"), css("[id*='_searchBtn'], [title='Search'], [title*='Search']"),
        role("button", "Search"), xpath("//button[normalize-space()='Search']"),
        xpath("//input[@type='button' and @value='Search']"),
        xpath("//*[@role='button' and normalize-space()='Search']"),
        xpath("//*[self::span or self::a or self::div or self::td or self::table][normalize-space()='Search']")});
    return c;
}
const Control& report_button() {
    static const Control c = make("Tech Pack Report", {
        role("button", "Tech Pack Report"), xpath("//button[normalize-space()='Tech Pack Report']"),
        xpath("//*[self::span or self::a][normalize-space()='Tech Pack Report']")});
    return c;
}
// XPath 1.0 strings have no escape sign, so the code goes through xpath_literal instead of being
// put between quotes by hand. The test is for contained text: a marker for "AB1" is also satisfied
// by "AB12".
Control style_marker(std::string_view style_code) {
    return make(std::string(style_code), {xpath("//*[contains(normalize-space(), " + xpath_literal(style_code) + ")]"),
                                          by_text(std::string(style_code))});
}
// The role query ignores letter case but the XPath ones do not: for "BOM", a tab captioned "Bom"
// is found only through its role.
Control named_tab(std::string_view tab_name) {
    const std::string literal = xpath_literal(tab_name);
    Candidate tab = role("tab", std::string(tab_name), true);
    return make(std::string(tab_name), {tab, xpath("//a[normalize-space()=" + literal + "]"),
                                        xpath("//button[normalize-space()=" + literal + "]"),
                                        xpath("//*[self::span or self::div][normalize-space()=" + literal + "]")});
}

// ancestor counts outwards from the matched element, so [1] picks the nearest enclosing div, td or
// section. normalize-space() takes in the text of descendants, which means that outer containers
// of the title match as well.
const Control& report_dialog() {
    static const Control c = make("Report Attributes", {
        xpath("//*[contains(normalize-space(), 'Report Attributes')]/ancestor::*[self::div or self::td or "
              "self::section][1]"),
        xpath("//*[contains(normalize-space(), 'Tech Pack Tabs')]/ancestor::*[self::div or self::td or "
              "self::section][1]"),
        xpath("//*[contains(@class, 'window') or contains(@class, 'dialog')][.//*[contains(normalize-space(), "
              "'Report Attributes')]]")});
    return c;
}
// These match the dialog's texts themselves, where report_dialog goes on to the box around them.
const Control& report_dialog_ready_markers() {
    static const Control c = make("Report Attributes", {
        by_text("Report Attributes"), xpath("//*[contains(normalize-space(), 'Report Attributes')]"),
        xpath("//*[contains(normalize-space(), 'Tech Pack Tabs')]")});
    return c;
}
// The table candidates at the end serve a button drawn as a table, known by its title or its
// onclick call and not by its text. GENERATE_ON_PAGE looks for the same title and function name,
// so a change on the site affects both.
const Control& generate_report_button() {
    static const Control c = make("Generate Report", {
        role_matching("button", "Generate\\s*Report"), xpath("//button[contains(normalize-space(), 'Generate Report')]"),
        xpath("//input[(@type='button' or @type='submit') and contains(@value, 'Generate Report')]"),
        xpath("//*[self::span or self::a or self::div][contains(normalize-space(), 'Generate Report')]"),
        xpath(".//*[self::button or self::input or self::span or self::a or self::div][contains(normalize-space(), "
              "'Generate Report')]"),
        css("table[title='Generate Report']"), xpath("//table[contains(@onclick, 'generateReportForSelectedSize')]"),
        xpath(".//table[contains(@onclick, 'generateReportForSelectedSize')]")});
    return c;
}
// The queries share one prefix and so search under a box that holds the dialog's title, not across
// the whole page. The lambda lets the prefix be put together once, when the static is first made.
const Control& report_dialog_close_controls() {
    static const Control c = [] {
        const std::string dialog =
            "//*[contains(normalize-space(), 'Report Attributes')]/ancestor::*[self::div or self::td or self::section][1]";
        return make("Close", {xpath(dialog + "//*[contains(@class, 'k-i-close') or contains(@class, 'close')]"),
                              xpath(dialog + "//*[contains(@title, 'Close')]"),
                              xpath(dialog + "//*[normalize-space()='X' or normalize-space()='x']"),
                              xpath(dialog + "//*[contains(@onclick, 'close') or contains(@onclick, 'hide')]")});
    }();
    return c;
}
// The two text candidates stay last because they are the widest: a div around a whole section also
// matches when the word occurs somewhere inside it.
const Control& download_control() {
    static const Control c = make("Download", {
        role_matching("button", "Download|Save"), role_matching("link", "Download|Save"),
        css("[title*='Download'], [aria-label*='Download'], [title*='Save'], [aria-label*='Save']"),
        xpath("//*[self::button or self::a or self::span or self::div][contains(normalize-space(), 'Download')]"),
        xpath("//*[self::button or self::a or self::span or self::div][contains(normalize-space(), 'Save')]")});
    return c;
}

// Where a field has two ids, the one ending in _@desc stands ahead of the same id without it; keep
// that order when adding fields of this kind.
const std::vector<OverviewField>& overview_fields() {
    static const std::vector<OverviewField> fields = {
        {"season", {"7_@100_@62_@0_@0_@0"}, true},
        {"season_year", {"7_@100_@101_@0_@0_@0_@desc", "7_@100_@101_@0_@0_@0"}, false},
        {"lead_style_no", {"15_@100_@96_@0_@0_@0"}, false},
        {"lead_season", {"15_@100_@105_@0_@0_@0_@desc", "15_@100_@105_@0_@0_@0"}, false},
        {"lead_season_year", {"15_@100_@106_@0_@0_@0"}, false},
        {"lead_style_comments", {"15_@100_@41_@0_@0_@0"}, false},
    };
    return fields;
}

// The name must match exactly, letter case included: "BOM" gives "showBillOfMaterials" and "bom"
// gives an empty string. Callers have to test for the empty string before they use the result as a
// function name.
std::string tab_page_function(std::string_view tab_name) {
    static const std::pair<const char*, const char*> table[] = {
        {"Constructions", "showConstructions"}, {"POM", "showPOM"},
        {"BOM", "showBillOfMaterials"},         {"Instructions", "showInstructions"},
        {"Stitching Standards", "showStandards"}, {"Samples", "showSample"}};
    for (const auto& [tab, function] : table)
        if (tab_name == tab) return function;
    return {};
}

}  // namespace moravel::plm
