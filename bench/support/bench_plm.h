#pragma once
// What the PLM benches share: their styles, the bare floor's DevTools calls
// (one evaluation each, every wait a promise that resolves in the page) and
// its sign-in and search-and-open over the loopback site.
#include "domain/plm/site.h"
#include "platform/browser/browser.h"
#include "support/plm_site/plm_site.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace moravel::bench {

// `count` styles named prefix01, prefix02, ... whose lead style is themselves.
inline std::vector<test::PlmStyle> plm_bench_styles(const std::string& prefix, int count, const std::string& comments = {}) {
    std::vector<test::PlmStyle> out;
    for (int i = 1; i <= count; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%02d", i);
        const std::string code = prefix + number;
        out.push_back({code, "SPRING", "2026", code, "SPRING", "2026", comments});
    }
    return out;
}

inline void pause_s(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// One evaluation in the page's current document; a promise is awaited. A
// document that goes away under it (a navigation) is asked again.
inline platform::browser::Json bare_eval(platform::browser::Page& page, const std::string& expression,
                                         const platform::browser::Json& argument = nullptr) {
    namespace br = platform::browser;
    for (int attempt = 0;; ++attempt) {
        br::Json result;
        try {
            result = page.browser().call(
                "Runtime.evaluate",
                {{"expression", "(" + expression + ")(" + argument.dump() + ")"}, {"awaitPromise", true}, {"returnByValue", true}},
                page.session_id(), 60000);
        } catch (const br::TimeoutError&) {
            throw;
        } catch (const br::BrowserError&) {
            if (attempt > 50) throw;
            pause_s(0.02);
            continue;
        }
        if (!result.contains("exceptionDetails")) return result["result"].value("value", br::Json());
        if (attempt > 50) throw std::runtime_error(result.dump());
        pause_s(0.02);
    }
}

// Waits in the page until the expression holds.
inline void bare_wait(platform::browser::Page& page, const std::string& condition) {
    bare_eval(page,
              "function(a){return new Promise(function(r){(function t(){try{if((0,eval)(a))return r(true);}catch(e){}"
              "setTimeout(t,20);})();});}",
              condition);
}

// The sign-in page, user and password, the submit, until the work area answers.
inline void bare_sign_in(platform::browser::Page& page, const plm::PlmSiteAddresses& addresses, const plm::PlmTimings& t,
                         const std::string& user, const std::string& password) {
    const double fill_pause = t.fill_settle + t.fill_settle_per_attempt;
    page.browser().call("Page.navigate", {{"url", addresses.login_url}}, page.session_id(), 60000);
    bare_wait(page, "location.pathname==='/prod/login.do'&&document.readyState==='complete'");
    bare_eval(page, "function(v){var e=document.getElementById('userid');e.value=v;e.dispatchEvent(new Event('input'));}", user);
    pause_s(fill_pause);
    bare_eval(page,
              "function(v){var e=document.getElementById('passwd');e.readOnly=false;e.value=v;e.dispatchEvent(new Event('input'));}",
              password);
    pause_s(fill_pause);
    bare_eval(page, "function(){document.getElementById('formsubmit').click();}");
    bare_wait(page, "location.pathname==='/prod/plm.do'");
}

inline constexpr const char* BARE_SEARCH_FRAME = "document.getElementById('searchFrame').contentDocument";
inline std::string bare_search_field() {
    return std::string(BARE_SEARCH_FRAME) + ".getElementById('2_@100_@4_@0_@0_@0_@_srch')";
}

// The search screen until its style field is there, and its settle pause.
inline void bare_open_search(platform::browser::Page& page, const plm::PlmSiteAddresses& addresses,
                             const plm::PlmTimings& t) {
    page.browser().call("Page.navigate", {{"url", addresses.search_url}}, page.session_id(), 60000);
    bare_wait(page, "location.pathname==='/prod/plm.do'&&document.readyState==='complete'&&" + bare_search_field());
    pause_s(t.search_settle_base + t.search_settle_per_attempt);
}

// The search screen, the code typed and searched, the result cell of exactly
// that code opened, until the detail page is there.
inline void bare_search_and_open(platform::browser::Page& page, const plm::PlmSiteAddresses& addresses,
                                 const plm::PlmTimings& t, const std::string& code) {
    const std::string frame = BARE_SEARCH_FRAME;
    const std::string field = bare_search_field();
    bare_open_search(page, addresses, t);
    bare_eval(page, "function(v){var e=" + field + ";e.value=v;e.dispatchEvent(new Event('input'));}", code);
    pause_s(t.fill_settle + t.fill_settle_per_attempt);
    bare_eval(page, "function(){" + frame + ".getElementById('_searchBtnbtnCtr').click();}");
    pause_s(t.after_search_pause);
    const std::string cell = "[..." + frame +
                             ".querySelectorAll('.x-grid3-cell-inner')].find(function(c){return c.textContent===" +
                             platform::browser::Json(code).dump() + ";})";
    bare_wait(page, cell);
    pause_s(t.confirm_pause);
    bare_eval(page, "function(){" + cell + ".click();}");
    bare_wait(page, "location.pathname==='/prod/style.do'&&document.readyState==='complete'&&document.getElementById('techPackReport')");
}

}  // namespace moravel::bench
