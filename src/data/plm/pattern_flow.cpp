/*
 * Collects a style's pattern files from the Constructions tab in two stages. First it reads file
 * links out of the page and fetches them without a click; if that saves nothing, it finds the
 * PATTERN row and works through its triggers, trying up to five ways on each until one yields a
 * file. The scripts run in the page and leave data-moravel attributes on elements, which the C++
 * side then uses as selectors, so a marking script has to run before its locator is used. A step
 * that fails is treated as a miss and the next one is tried, unless the failure is fatal.
 */
#include "data/plm/flows.h"

#include "core/errors.h"
#include "core/text.h"
#include "domain/plm/text_ops.h"

#include <regex>
#include <set>

namespace moravel::data::plm {

using namespace ::moravel::plm;

namespace fs = std::filesystem;

namespace {

// Hands over the run's stop flag and poll step, so a pause need not last its full length once a
// stop is asked for.
void pattern_pause(const FlowContext& flow, double seconds) {
    interruptible_sleep(seconds, flow.run.stop, flow.run.timings.poll_step);
}

void pattern_say(const FlowContext& flow, const std::string& message) {
    download_tech_pack_emit_status(flow.run.status, message);
}

// Take this before the action that may open a page: wait_for_report_target gets the set to tell a
// new page from those already open.
KnownPages pattern_known_pages(br::Browser& browser) {
    KnownPages known;
    for (br::Page* p : browser.pages()) known.insert(p);
    return known;
}

// Marks the file windows of one document: 1 for those that show a file
// name, 2 for those with a download control.
const char* const MARK_POPUPS = R"JS(function() {
  for (const el of document.querySelectorAll('[data-moravel-popup]')) el.removeAttribute('data-moravel-popup');
  const windows = document.querySelectorAll("[class*='window'], [class*='dialog']");
  let n = 0;
  for (const w of windows) {
    const text = (w.innerText || w.textContent || '').toLowerCase();
    if (text.includes('.zip') || text.includes('.pdf')) { w.setAttribute('data-moravel-popup', '1'); ++n; continue; }
    if (w.querySelector("[class*='download'], [title*='Download']")) { w.setAttribute('data-moravel-popup', '2'); ++n; }
  }
  return n;
})JS";

// The address of the first frame, embed, object or link inside the first
// block that names a .zip or .pdf file.
const char* const EMBEDDED_FILE = R"JS(function() {
  for (const block of document.querySelectorAll('div, section')) {
    const text = (block.innerText || block.textContent || '').toLowerCase();
    if (!text.includes('.zip') && !text.includes('.pdf')) continue;
    for (const el of block.querySelectorAll('iframe, embed, object, a')) {
      const raw = el.getAttribute('src') || el.getAttribute('data') || el.getAttribute('href') || '';
      if (!raw || raw === '#' || raw.toLowerCase().startsWith('javascript:')) continue;
      try { return new URL(raw, document.baseURI).href; } catch (e) { return raw; }
    }
    return '';
  }
  return '';
})JS";

// Looks in rows whose text holds PATTERN in any case and takes a link for its icon id with a file
// name, for a .zip address with a file name, or for its showFullScreenImg handler. Nested tables
// show the same link through the outer and the inner row, so href, or else onclick, serves as the
// key for keeping it once. "#filename=" has ten characters, hence the slice:
// "...#filename=front.zip" gives "front.zip".
const char* const DIRECT_LINKS = R"JS(function() {
  const out = []; const seen = new Set();
  for (const tr of document.querySelectorAll('tr')) {
    if (!(tr.innerText || tr.textContent || '').toUpperCase().includes('PATTERN')) continue;
    for (const a of tr.querySelectorAll('a')) {
      const href = a.getAttribute('href') || '';
      const onclick = a.getAttribute('onclick') || '';
      const ok = ((a.id || '').startsWith('anchor_img_icon_') && href.includes('#filename=')) ||
                 (href.includes('.zip') && href.includes('#filename=')) || onclick.includes('showFullScreenImg');
      if (!ok) continue;
      const key = href || onclick;
      if (seen.has(key)) continue;
      seen.add(key);
      const at = href.lastIndexOf('#filename=');
      out.push({id: a.id || '', href: href, onclick: onclick, title: a.getAttribute('title') || '',
                filename: at >= 0 ? href.slice(at + 10).trim() : ''});
    }
  }
  return out;
})JS";

// Takes the last matching element in document order and marks the table row around it. The old
// mark is removed before the row is tested, so a false result leaves no stale mark for
// MARK_TRIGGERS to pick up. The text must hold PATTERN in capitals.
const char* const PATTERN_ROW_PRESENT = R"JS(function() {
  const found = document.evaluate("(//*[not(self::script) and not(self::style) and (contains(text(),'PATTERN') or contains(text(),'PATTERNS') or contains(text(),'USE ATTACHED PATTERN'))])[last()]",
                                  document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
  for (const el of document.querySelectorAll('[data-moravel-pattern-row]')) el.removeAttribute('data-moravel-pattern-row');
  const row = found ? found.closest('tr') : null;
  if (!row) return false;
  row.setAttribute('data-moravel-pattern-row', '1');
  return true;
})JS";

// Marks the row's triggers 0..n-1 and returns their address and handler.
const char* const MARK_TRIGGERS = R"JS(function() {
  const row = document.querySelector('[data-moravel-pattern-row]');
  if (!row) return [];
  for (const el of document.querySelectorAll('[data-moravel-trigger]')) el.removeAttribute('data-moravel-trigger');
  const visible = el => { const r = el.getBoundingClientRect(); const s = getComputedStyle(el);
    return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'none'; };
  const bigImage = img => (img.getAttribute('src') || '').includes('L.gif') || img.getAttribute('title') === 'Large View';
  const pick = list => { const out = []; const keys = new Set(); let pos = 0;
    for (let el of list) {
      if (!visible(el)) continue;
      const link = el.closest('a');
      if (link && visible(link)) el = link;
      const key = el.getAttribute('href') || el.getAttribute('onclick') || ('#' + (pos++));
      if (keys.has(key)) continue;
      keys.add(key); out.push(el);
    }
    return out; };
  let found = pick([...row.querySelectorAll('a')].filter(a =>
      ((a.id || '').startsWith('anchor_img_icon_') && (a.getAttribute('href') || '').includes('#filename=')) ||
      [...a.querySelectorAll('img')].some(bigImage)));
  if (!found.length) {
    const kinds = [
      [...row.querySelectorAll('a')].filter(a => (a.getAttribute('href') || '').includes('#filename=')),
      [...row.querySelectorAll('a')].filter(a => [...a.querySelectorAll('img')].some(bigImage)),
      [...row.querySelectorAll('[onclick]')].filter(e => (e.getAttribute('onclick') || '').includes('showFullScreenImg')),
      [...row.querySelectorAll('img')].filter(bigImage),
      row.cells && row.cells.length ? [...row.cells[row.cells.length - 1].querySelectorAll('a, img, input, span, div, button')] : []];
    for (const kind of kinds) { found = pick(kind); if (found.length) break; }
  }
  return found.map((el, i) => { el.setAttribute('data-moravel-trigger', String(i));
    return {href: el.getAttribute('href') || '', onclick: el.getAttribute('onclick') || ''}; });
})JS";

// Runs the trigger's click handler (its nearest link with one, else its own).
const char* const RUN_TRIGGER_HANDLER = R"JS(function(index) {
  const el = document.querySelector("[data-moravel-trigger='" + index + "']");
  if (!el) return false;
  const host = el.closest('a[onclick]') || el;
  const code = (host.getAttribute('onclick') || '').trim();
  if (!code) return false;
  try { (0, eval)(code.replace(/^\s*javascript:/i, '')); return true; } catch (e) { return false; }
})JS";

// A plain look that sets no marks, used to confirm that the Constructions view is back after a
// file window.
const char* const PATTERN_ROW_SHOWS = R"JS(function() {
  for (const tr of document.querySelectorAll('tr'))
    if ((tr.innerText || tr.textContent || '').toUpperCase().includes('PATTERN')) return true;
  return false;
})JS";

// Cuts out what stands between "plm.do?preview=" (15 characters) and the first comma, then decodes
// it. "plm.do?preview=%2Ff%2Fa.zip,1#filename=a.zip" gives "/f/a.zip", which absolute_address
// still has to complete. The cut comes before the decoding, so a comma written as %2C stays part
// of the address.
std::string pattern_preview_file_url(const std::string& href) {
    const std::size_t at = href.find("plm.do?preview=");
    if (at == std::string::npos || href.find("#filename=") == std::string::npos) return {};
    std::string rest = href.substr(at + 15);
    rest = rest.substr(0, rest.find(','));
    rest = trim(rest);
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // Only a '%' with two hex digits after it is decoded, which also keeps stoi from throwing;
        // any other '%' is copied as it is, and a '+' stays a '+'.
        if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16)));
            // With the loop's own step this passes the whole escape: "%2F" becomes '/' and reading
            // goes on after the F.
            i += 2;
        } else {
            out.push_back(rest[i]);
        }
    }
    return out;
}

// The same two markers that pattern_preview_file_url requires. An address that passes here and
// still yields an empty result had nothing usable before its comma, so the caller can report the
// two cases apart.
bool is_preview_address(const std::string& href) {
    return href.find("plm.do?preview=") != std::string::npos && href.find("#filename=") != std::string::npos;
}

struct ScriptImageCall {
    std::string url, name;
};
// Reads single-quoted arguments: the first is the address, the second is skipped, the third is the
// name. showFullScreenImg('/f/a.zip', '1', 'a.zip') gives "/f/a.zip" and "a.zip"; with one or two
// arguments the name is empty. No match gives nullopt, while an empty first argument gives an
// empty url, so callers test both.
std::optional<ScriptImageCall> script_image_call(const std::string& onclick) {
    static const std::regex call(R"(showFullScreenImg\(\s*'([^']*)'(?:\s*,\s*'[^']*')?(?:\s*,\s*'([^']*)')?\s*\))");
    std::smatch m;
    if (!std::regex_search(onclick, m, call)) return std::nullopt;
    return ScriptImageCall{trim(m[1].str()), m.size() > 2 ? trim(m[2].str()) : std::string()};
}

// The page's address as an absolute one.
std::string absolute_address(br::Page& page, const std::string& address) {
    // A complete address needs no call into the page. Others are resolved against the document's
    // base, and one that the page cannot resolve comes back unchanged.
    if (address.find("://") != std::string::npos) return address;
    const br::Json r = page.evaluate_in_page(
        "function(a) { try { return new URL(a, document.baseURI).href; } catch (e) { return a; } }", address);
    return r.is_string() ? r.get<std::string>() : address;
}

// Failures that pass this test are rethrown by the catch blocks that otherwise take a failed step
// as a miss. The attempt helper in the trigger loop has a test of its own.
bool fatal(const std::exception& e) { return is_fatal_failure(e); }

}  // namespace

// Stops at the first frame that shows a marked window. A frame whose script or lookup fails is
// passed over, so one broken frame does not hide a window in another.
std::optional<br::Locator> locate_inline_file_popup(br::Page& page) {
    for (const br::Frame& frame : iter_page_and_frames(page)) {
        try {
            if (frame.evaluate_in_page(MARK_POPUPS).get<int>() == 0) continue;
            // Windows that name a file are preferred to those with just a download control. The
            // class tests match outer wrappers as well as the windows within them, and the inner
            // one comes later in document order, so the last visible match is taken.
            for (const char* kind : {"1", "2"})
                if (auto found = last_visible_locator(
                        frame.locator(query_of(css(std::string("[data-moravel-popup='") + kind + "']")))))
                    return found;
        } catch (const std::exception& e) {
            if (fatal(e)) throw;
        }
    }
    return std::nullopt;
}

// Tries the close controls by class or title first, then a bare X sign. Finding none is no error:
// the function returns without a message and the window stays.
void close_inline_popup(const br::Locator& dialog, const std::string& style_code, const FlowContext& flow) {
    ensure_not_stopped(flow.run.stop);
    const std::vector<br::Json> kinds = {
        query_of(css("[class*='k-i-close'], [class*='close'], [title='Close']")),
        query_of(xpath("//*[normalize-space(text())='X' or normalize-space(text())='x' or normalize-space(text())='\u2715']"))};
    for (const br::Json& q : kinds) {
        try {
            // A control that is missing or cannot be clicked leads on to the next kind; the first
            // click that succeeds ends the function.
            auto control = first_visible_locator(dialog.locator(q));
            if (!control) continue;
            click_locator_robust(*control, flow.run.timings);
            pattern_pause(flow, flow.timings.popup_close_pause);
            pattern_say(flow, "Da dong popup file noi bo cho " + style_code + ".");
            return;
        } catch (const std::exception& e) {
            if (fatal(e)) throw;
        }
    }
}

// Leads the page back to where the next trigger can be found: Escape, then closing a report
// dialog, then reopening the tab, and last a wait for a PATTERN row. A view that cannot be
// confirmed is only reported, so the file already saved is not lost to it.
void restore_constructions_view_after_popup(br::Page& page, const std::string& style_code, const FlowContext& flow) {
    ensure_not_stopped(flow.run.stop);
    // Each step stands alone: Escape may do nothing and there may be no dialog, yet the tab still
    // has to be opened.
    const auto quietly = [](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            if (fatal(e)) throw;
        }
    };
    quietly([&] { page.press_key("Escape"); });
    pattern_pause(flow, flow.timings.restore_escape_pause);
    quietly([&] { close_report_dialog_if_present(page, style_code, flow.run); });
    quietly([&] { open_named_tab(page, "Constructions", flow.run); });
    pattern_pause(flow, flow.timings.restore_pause);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(flow.timings.restore_row * 1000));
    bool shows = false;
    // Looks every 0.2 seconds until the row shows or restore_row runs out. A script call that
    // fails leaves shows false, so it counts as one more look without a result.
    while (!shows && std::chrono::steady_clock::now() < until) {
        quietly([&] { shows = page.evaluate_in_page(PATTERN_ROW_SHOWS).get<bool>(); });
        if (!shows) pattern_pause(flow, 0.2);
    }
    pattern_say(flow, shows ? "Da quay ve man hinh Constructions sau popup cho " + style_code + "."
                            : "Chua xac nhan duoc man hinh Constructions sau popup cho " + style_code +
                                  ". Van tiep tuc thu buoc ke tiep.");
}

// Returns nullopt when there is no file window, and also when the window has neither a working
// download control nor an embedded address. A failed fetch of the embedded address is thrown to
// the caller instead.
std::optional<fs::path> download_from_inline_file_popup(br::Page& page, const std::string& style_code,
                                                        const FlowContext& flow, const std::string& restore_tab_name) {
    ensure_not_stopped(flow.run.stop);
    const std::optional<br::Locator> dialog = locate_inline_file_popup(page);
    if (!dialog) return std::nullopt;
    pattern_say(flow, "Da nhan dien popup file noi bo cho " + style_code + ".");
    // Runs after the file is on disk, since closing the window earlier would take away the control
    // that starts the download. Only the exact name "Constructions" brings the tab back.
    const auto finish = [&](const fs::path& saved) {
        close_inline_popup(*dialog, style_code, flow);
        if (restore_tab_name == "Constructions") restore_constructions_view_after_popup(page, style_code, flow);
        return saved;
    };
    try {
        std::vector<br::Locator> controls;
        // The candidates run from the most telling, a button named download or save, to loose
        // matches on class and title; all of them are handed to one wait limited by popup_control.
        for (const Candidate& c : {role_matching("button", "download|save"), css("[title='Download'], [aria-label='Download']"),
                                   css("[class*='download']"), css("a[title*='Download'], span[title*='Download'], div[title*='Download']")})
            controls.push_back(dialog->locator(query_of(c)));
        const br::Locator control = wait_for_first_visible(controls, "Download", flow.timings.popup_control, 300, flow.run.stop);
        // The click is passed as the action, so the browser is already being watched when it
        // happens. The .bin name is used only if the browser suggests none.
        const fs::path saved = save_expected_download(
            page, [&] { click_locator_robust(control, flow.run.timings); }, flow.timings.popup_download, style_code, flow,
            safe_name(style_code) + ".bin", false);
        return finish(saved);
    } catch (const std::exception& e) {
        // No control in time, or no download after the click, is a miss here; the embedded address
        // is tried next.
        if (fatal(e)) throw;
    }
    std::string address;
    try {
        // Searches the page's own document rather than the window found above, so the first block
        // there that names a file decides.
        const br::Json found = page.evaluate_in_page(EMBEDDED_FILE);
        if (found.is_string()) address = found.get<std::string>();
    } catch (const std::exception& e) {
        if (fatal(e)) throw;
    }
    if (address.empty()) return std::nullopt;
    return finish(download_file_from_url(page, address, style_code, flow));
}

// The result lists the files saved and may be empty: a style without pattern files is told through
// the status messages, not by an exception. Failures judged fatal, and a stop seen by
// ensure_not_stopped, still leave the function.
std::vector<fs::path> download_pattern_zip_for_style(br::Page& page, const std::string& style_code,
                                                     const FlowContext& flow) {
    const RunContext& run = flow.run;
    ensure_not_stopped(run.stop);
    // A dialog left from an earlier step could cover the tab, so it is dealt with before the tab
    // is opened.
    close_report_dialog_if_present(page, style_code, run);
    pattern_say(flow, "Dang tai pattern cho style " + style_code + "...");
    open_named_tab(page, "Constructions", run);
    pattern_pause(flow, flow.timings.pattern_tab_pause);
    auto_debug_snapshot(page, run.checkpoint, "debug-pattern-constructions-" + style_code,
                        {{"style_code", style_code}, {"step", "pattern_constructions"}}, run.status);

    // Direct links first.
    std::vector<PlmPatternLink> links;
    try {
        const br::Json found = page.evaluate_in_page(DIRECT_LINKS);
        // PlmPatternLink is filled by position as id, href, onclick, filename, title, which
        // differs from the order in the script's object. Addresses and handlers are entity-decoded
        // here so that the text searches below see plain characters.
        for (const br::Json& l : found)
            links.push_back({l.value("id", ""), decode_html_entities(l.value("href", "")),
                             decode_html_entities(l.value("onclick", "")), trim(l.value("filename", "")),
                             l.value("title", "")});
    } catch (const std::exception& e) {
        if (fatal(e)) throw;
    }
    // Reached when the script found nothing or failed before giving a link; the page source is
    // then parsed instead, and its links need the same decoding.
    if (links.empty()) {
        try {
            links = extract_pattern_links_from_html(page.content());
            for (PlmPatternLink& l : links) {
                l.href = decode_html_entities(l.href);
                l.onclick = decode_html_entities(l.onclick);
            }
        } catch (const std::exception& e) {
            if (fatal(e)) throw;
        }
    }
    std::vector<fs::path> saved;
    if (!links.empty()) {
        const std::string n = std::to_string(links.size());
        pattern_say(flow, "Da phat hien " + n + " link pattern truc tiep qua href cho " + style_code + ".");
        auto_debug_snapshot(page, run.checkpoint, "debug-pattern-links-" + style_code,
                            {{"style_code", style_code}, {"step", "pattern_links_detected"},
                             {"pattern_link_count", links.size()}},
                            run.status);
        for (std::size_t k = 0; k < links.size(); ++k) {
            ensure_not_stopped(run.stop);
            const PlmPatternLink& link = links[k];
            const std::string i = std::to_string(k + 1);
            // The name from the address wins over the title. If both are empty the fetch gets no
            // hint and the file is named from the response.
            const std::string name = link.filename.empty() ? trim(link.title) : link.filename;
            // Only preview addresses go further. The onclick route below is a second try for such
            // a link, not a way in for others.
            if (!is_preview_address(link.href)) {
                pattern_say(flow, "Bo qua pattern " + i + "/" + n + " cho " + style_code + " vi href khong dung dinh dang zip.");
                continue;
            }
            const std::string file_url = pattern_preview_file_url(link.href);
            if (file_url.empty()) {
                pattern_say(flow, "Khong tach duoc file URL tu href pattern " + i + "/" + n + " cho " + style_code + ".");
                continue;
            }
            // Success moves on to the next link. An ordinary failure falls through to the address
            // in the link's click handler.
            try {
                const fs::path p = download_file_from_url(page, absolute_address(page, file_url), style_code, flow, name);
                saved.push_back(p);
                pattern_say(flow, "Da tai pattern " + i + "/" + n + " cho " + style_code + ": " + p.string());
                continue;
            } catch (const std::exception& e) {
                if (fatal(e)) throw;
            }
            const auto call = script_image_call(link.onclick);
            // Separates a link without this handler from one whose handler could not be read, so
            // that each gets its own message.
            if (link.onclick.find("showFullScreenImg") == std::string::npos) {
                pattern_say(flow, "Tai truc tiep pattern " + i + "/" + n + " qua href that bai cho " + style_code + ".");
                continue;
            }
            if (!call || call->url.empty()) {
                pattern_say(flow, "Khong tach duoc file URL tu onclick pattern " + i + "/" + n + " cho " + style_code + ".");
                continue;
            }
            try {
                // The link's own name still comes first; the handler's third argument is used only
                // when that is empty.
                const fs::path p = download_file_from_url(page, absolute_address(page, call->url), style_code, flow,
                                                          name.empty() ? call->name : name);
                saved.push_back(p);
                pattern_say(flow, "Da tai pattern " + i + "/" + n + " cho " + style_code + ": " + p.string());
            } catch (const std::exception& e) {
                if (fatal(e)) throw;
                pattern_say(flow, "Tai truc tiep pattern " + i + "/" + n + " qua onclick that bai cho " + style_code + ": " + e.what());
            }
        }
        // One saved file is enough to skip the clicking stage. With three links of which one
        // failed, the two saved files are returned.
        if (!saved.empty()) return saved;
        pattern_say(flow, "Khong tai duoc pattern nao qua href truc tiep cho " + style_code + ". Dang chuyen sang fallback UI.");
    }

    // The PATTERNS row and its triggers.
    bool row = false;
    const auto row_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(flow.timings.pattern_row * 1000));
    // The deadline is checked after the look, so the page is examined at least once even with a
    // limit of zero. A failed script call counts as a row that is not there yet, and the next look
    // follows 0.3 seconds later.
    for (;;) {
        try {
            row = page.evaluate_in_page(PATTERN_ROW_PRESENT).get<bool>();
        } catch (const std::exception& e) {
            if (fatal(e)) throw;
        }
        if (row || std::chrono::steady_clock::now() >= row_until) break;
        pattern_pause(flow, 0.3);
    }
    if (!row) {
        pattern_say(flow, "Khong tim thay dong PATTERNS cho " + style_code + ".");
        return saved;
    }
    // Scrolling only prepares for the clicks, so a failure here does not give up a row already
    // found.
    try {
        page.locator(query_of(css("[data-moravel-pattern-row]"))).scroll_into_view(2000);
    } catch (const std::exception& e) {
        if (fatal(e)) throw;
    }
    pattern_say(flow, "Da tim thay dong PATTERNS cho " + style_code + ".");
    // Stays an empty array if the script fails, which then ends in the same message as a row
    // without triggers.
    br::Json triggers = br::Json::array();
    try {
        triggers = page.evaluate_in_page(MARK_TRIGGERS);
    } catch (const std::exception& e) {
        if (fatal(e)) throw;
    }
    if (!triggers.is_array() || triggers.empty()) {
        pattern_say(flow, "Khong tim thay file pattern de tai cho " + style_code + ".");
        return saved;
    }
    // Holds the lower-cased paths already returned. Two triggers can lead to the same file name,
    // and paths that differ only in case count as one file.
    std::set<std::string> listed;
    const std::string n = std::to_string(triggers.size());
    for (std::size_t k = 0; k < triggers.size(); ++k) {
        ensure_not_stopped(run.stop);
        const std::string i = std::to_string(k + 1);
        pattern_say(flow, "Da tim thay trigger pattern " + i + "/" + n + " cho " + style_code + ".");
        const std::string href = decode_html_entities(triggers[k].value("href", ""));
        // The selector is the mark that MARK_TRIGGERS set, numbered from 0 like k, while messages
        // count from 1. The mark lives in the page's elements, so it is gone if the page rebuilds
        // the row.
        const br::Locator trigger = page.locator(query_of(css("[data-moravel-trigger='" + std::to_string(k) + "']")));
        std::optional<fs::path> got;
        // Runs a way only while no earlier one has produced a file, so the order of the calls
        // below is the order of preference. A way misses by returning nullopt or by throwing; a
        // closed browser, told by its type or its message, is passed on because no later way could
        // work.
        const auto attempt = [&](const std::function<std::optional<fs::path>()>& way) {
            if (got) return;
            try {
                got = way();
            } catch (const std::exception& e) {
                if (e.what() == std::string("Trinh duyet Chromium da dong.") ||
                    dynamic_cast<const br::BrowserClosedError*>(&e))
                    throw;
            }
        };
        // 1. the preview address's file
        attempt([&]() -> std::optional<fs::path> {
            const std::string file_url = pattern_preview_file_url(href);
            // Returning nullopt hands the trigger to the next way. Nothing has been clicked so
            // far, so the page is as it was.
            if (!is_preview_address(href) || file_url.empty() || file_url == href) return std::nullopt;
            return download_file_from_url(page, absolute_address(page, file_url), style_code, flow);
        });
        // 2. the page's own handler
        attempt([&]() -> std::optional<fs::path> {
            // Taken before the handler runs, so that a page it opens counts as new.
            const KnownPages before = pattern_known_pages(flow.browser);
            // False means that the trigger is gone, has no handler, or its handler threw; waiting
            // for a window or page would then be pointless.
            if (!page.evaluate_in_page(RUN_TRIGGER_HANDLER, static_cast<int>(k)).get<bool>()) return std::nullopt;
            pattern_pause(flow, flow.timings.after_click);
            // The file window is checked first because that is a single look, while waiting for a
            // new page can take the whole handler_report limit.
            if (auto p = download_from_inline_file_popup(page, style_code, flow, "Constructions")) return p;
            auto [other, signal] = wait_for_report_target(flow.browser, before, page, style_code, run, flow.timings.handler_report);
            if (!other) return std::nullopt;
            const fs::path p = download_file_from_url(*other, other->url(), style_code, flow);
            // The wait can return the page itself, which must stay open for the remaining
            // triggers. Another page is closed only after the fetch, which reads its address and
            // cookies.
            if (other != &page) other->close();
            return p;
        });
        // Taken after the handler's turn and before the first click: pages left by the handler
        // count as known, while one opened by either click below is new to the fifth way.
        KnownPages before_click = pattern_known_pages(flow.browser);
        // 3. a click that starts a download
        attempt([&]() -> std::optional<fs::path> {
            // The checkpoint is a record for later study, so failing to write it must not cost the
            // download.
            try {
                download_tech_pack_save_checkpoint(page, "pattern-before-click-" + style_code + "-" + i,
                                                   {{"style_code", style_code}, {"step", "pattern_before_click"}, {"index", k + 1}});
            } catch (const std::exception& e) {
                if (fatal(e)) throw;
            }
            // The fallback name carries the trigger's number, so unnamed downloads of one style do
            // not share a name: the second trigger of style A1 gives "A1-pattern-2.zip".
            return save_expected_download(page, [&] { click_locator_robust(trigger, run.timings); }, flow.timings.click_download,
                                          style_code, flow, safe_name(style_code) + "-pattern-" + i + ".zip", false);
        });
        // 4. a plain click and a file window
        attempt([&]() -> std::optional<fs::path> {
            // A failed click is not the end of this way, since the click before it may already
            // have opened a dialog or a file window.
            try {
                click_locator_robust(trigger, run.timings);
            } catch (const std::exception& e) {
                if (fatal(e)) throw;
            }
            pattern_pause(flow, flow.timings.after_click);
            try {
                download_tech_pack_save_checkpoint(page, "pattern-after-click-" + style_code + "-" + i,
                                                   {{"style_code", style_code}, {"step", "pattern_after_click"}, {"index", k + 1}});
            } catch (const std::exception& e) {
                if (fatal(e)) throw;
            }
            try {
                // Some clicks may bring up a report dialog first; it is submitted before the file
                // window is looked for, and a failure is reported without giving up that look.
                submit_report_dialog_if_present(page, style_code, run);
            } catch (const std::exception& e) {
                if (fatal(e)) throw;
                pattern_say(flow, "Xu ly popup pattern " + i + "/" + n + " cho " + style_code + " that bai: " + e.what());
            }
            return download_from_inline_file_popup(page, style_code, flow, "Constructions");
        });
        // 5. a new page
        attempt([&]() -> std::optional<fs::path> {
            // Makes no click of its own: it looks for a page opened by the clicks of the two ways
            // above, measured against before_click.
            auto [other, signal] = wait_for_report_target(flow.browser, before_click, page, style_code, run,
                                                          flow.timings.pattern_new_page);
            if (!other) return std::nullopt;
            try {
                // A page that does not become ready in time is still tried, because the fetch
                // needs only its address and cookies.
                wait_for_report_page_ready(*other, style_code, run, flow.timings.pattern_page_ready);
            } catch (const std::exception& e) {
                if (fatal(e)) throw;
            }
            pattern_pause(flow, 1.0 * flow.timings.after_click);
            std::optional<fs::path> p;
            try {
                // The address decides the route: a report is saved under a forced PDF name,
                // anything else keeps the name and type it was served with.
                p = is_report_url(other->url()) ? download_report_from_url(*other, other->url(), style_code, flow)
                                                : download_file_from_url(*other, other->url(), style_code, flow);
            } catch (const std::exception& e) {
                if (fatal(e)) throw;
                // When the address cannot be fetched, the download button on that page is the last
                // resort; a failure there is caught by attempt and makes the trigger a miss.
                p = click_download_button_and_wait(*other, style_code, flow.download_dir, run);
            }
            // The file is already saved, so failing to close the extra page must not throw the
            // result away.
            if (other != &page) {
                try {
                    other->close();
                } catch (const std::exception& e) {
                    if (fatal(e)) throw;
                }
            }
            return p;
        });
        if (got) {
            const std::string key = to_lower_ascii(got->string());
            // A path already listed still counts as success: it is not added or announced again,
            // and no miss is reported for the trigger.
            if (listed.insert(key).second) {
                saved.push_back(*got);
                pattern_say(flow, "Da tai pattern " + i + "/" + n + " cho " + style_code + ": " + got->string());
            }
            continue;
        }
        pattern_say(flow, "Khong bat duoc pattern " + i + "/" + n + " cho " + style_code + ".");
        auto_debug_snapshot(page, run.checkpoint, "debug-pattern-miss-" + style_code + "-" + i,
                            {{"style_code", style_code}, {"step", "pattern_miss"}, {"index", k + 1},
                             {"trigger_count", triggers.size()}},
                            run.status);
    }
    // Reached only by the clicking stage. When no trigger gave a file, the state of the browser's
    // pages is recorded, and the empty list is returned as an ordinary result.
    if (saved.empty()) {
        try {
            download_tech_pack_save_context_checkpoints(flow.browser, "pattern-no-download-" + style_code,
                                                        {{"style_code", style_code}, {"step", "pattern_no_download"}});
        } catch (const std::exception& e) {
            if (fatal(e)) throw;
        }
        pattern_say(flow, "Khong bat duoc file pattern cho " + style_code + ".");
    }
    return saved;
}

}  // namespace moravel::data::plm
