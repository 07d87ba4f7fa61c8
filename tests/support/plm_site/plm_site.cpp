#include "support/plm_site/plm_site.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace moravel::test {

namespace {

std::string html_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            continue;
        }
        out.push_back(c);
    }
    return out + "\"";
}

const char* const PAGE_HEAD = "<!DOCTYPE html><html><head><meta charset='utf-8'><style>"
                              "body{font-family:sans-serif;margin:12px} .x-grid3-cell-inner{padding:4px;border-bottom:1px solid #ccc}"
                              " iframe{border:1px solid #888;width:900px;height:260px;display:block;margin:6px 0}"
                              " .tab{display:inline-block;padding:4px 10px;border:1px solid #999;margin-right:4px;cursor:pointer}"
                              " #reportDialog{position:absolute;left:200px;top:80px;width:420px;background:#fff;border:2px solid #333;padding:10px}"
                              "</style>";

}  // namespace

struct PlmSite::Impl {
    PlmSiteOptions options;
    std::vector<PlmStyle> styles;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<bool> closing{false};
    mutable std::mutex mutex;
    int sign_in_posts = 0;
    int decoy_searches = 0;
    std::vector<std::string> searches;
    std::vector<std::string> tabs;
    std::string session_token = "tok-7f3a";

    bool signed_in(const httplib::Request& req) const {
        return req.get_header_value("Cookie").find("PLMSESSION=" + session_token) != std::string::npos;
    }

    // A slow answer that still ends at once when the site closes.
    void slow() const {
        for (int waited = 0; waited < options.slow_page_ms && !closing; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::string login_page(const std::string& notice) const {
        return std::string(PAGE_HEAD) + "<title>PLM Login</title></head><body><h2>PLM Sign in</h2>" + notice +
               "<form id='loginForm' method='post' action='/prod/login.do'>"
               "<div><span>User ID</span> <input type='text' name='userid' id='userid'></div>"
               "<div><span>Password</span> <input type='password' name='passwd' id='passwd' readonly></div>"
               "<table id='formsubmit' onclick=\"document.getElementById('loginForm').submit()\" "
               "style='cursor:pointer;border:1px solid #333'><tr><td>Login</td></tr></table>"
               "</form></body></html>";
    }

    std::string work_area() const {
        std::string frames = "<iframe id='tssFrame' src='/prod/tss.jsp'></iframe>";
        std::string late;
        if (options.late_frame_ms > 0)
            late = "<script>setTimeout(function(){var f=document.createElement('iframe');f.id='searchFrame';"
                   "f.src='/prod/advsearch.do';document.getElementById('frames').appendChild(f);}," +
                   std::to_string(options.late_frame_ms) + ");</script>";
        else
            frames += "<iframe id='searchFrame' src='/prod/advsearch.do'></iframe>";
        return std::string(PAGE_HEAD) + "<title>PLM Work Area</title></head><body><h3>Tech Pack search</h3>"
               "<div id='frames'>" + frames + "</div>" + late + "</body></html>";
    }

    std::string search_frame() const {
        std::string flicker = options.flicker_results ? "true" : "false";
        return std::string(PAGE_HEAD) +
               "<title>Advanced search</title></head><body>"
               "<label for='2_@100_@4_@0_@0_@0_@_srch'>Style No</label> "
               "<input id='2_@100_@4_@0_@0_@0_@_srch' name='styleNo'>"
               "<table id='_searchBtnbtnCtr' title='Search' onclick='doSearch()' style='cursor:pointer;border:1px solid #333'>"
               "<tr><td>Search</td></tr></table><div id='grid'></div>"
               "<script>var flicker=" + flicker + ";"
               "function doSearch(){var v=document.getElementById('2_@100_@4_@0_@0_@0_@_srch').value;"
               "fetch('/prod/search.do?style='+encodeURIComponent(v)).then(function(r){return r.json();})"
               ".then(function(codes){var g=document.getElementById('grid');g.textContent='';"
               "if(!codes.length){g.textContent='No records found';return;}"
               "codes.forEach(function(c){var d=document.createElement('div');d.className='x-grid3-cell-inner';"
               "var a=document.createElement('a');a.href='/prod/style.do?code='+encodeURIComponent(c);a.target='_top';"
               "a.textContent=c;d.appendChild(a);d.onclick=function(e){if(e.target===d)top.location.href=a.href;};"
               "g.appendChild(d);});"
               "if(flicker){var shown=true;setInterval(function(){shown=!shown;g.style.display=shown?'':'none';},700);}"
               "});}</script></body></html>";
    }

    const PlmStyle* style(const std::string& code) const {
        for (const PlmStyle& s : styles)
            if (s.code == code) return &s;
        return nullptr;
    }

    std::string detail(const PlmStyle& s) const {
        const std::string code = html_escape(s.code);
        std::string report = "<button id='techPackReport' onclick='openReportDialog()'" +
                             std::string(options.hide_report_button ? " style='display:none'" : "") +
                             ">Tech Pack Report</button>";
        std::string tabs =
            "<div id='tabs'><a class='tab' onclick=\"showTab('Overview')\">Overview</a>"
            "<a class='tab' onclick='showConstructions()'>Constructions</a>"
            "<a class='tab' onclick='showPOM()'>POM</a>"
            "<span class='tab' onclick='showBillOfMaterials()'>BOM</span>" +
            std::string(options.hide_samples_tab ? "" : "<a class='tab' onclick='showSample()'>Samples</a>") +
            "</div><div id='tabBody'>Overview</div>";
        return std::string(PAGE_HEAD) + "<title>Style " + code + "</title></head><body>"
               "<h2>Style: <span id='styleTitle'>" + code + "</span></h2>" + report + tabs +
               "<table><tr><td>Season</td><td><select id='7_@100_@62_@0_@0_@0'><option value=''></option>" +
               (s.season.empty() ? std::string()
                                 : "<option value='1' selected>" + html_escape(s.season) + "</option>") +
               "<option value='2'>Other</option></select></td></tr>"
               "<tr><td>Season year</td><td><input id='7_@100_@101_@0_@0_@0_@desc' value='" + html_escape(s.season_year) + "'></td></tr>"
               "<tr><td>Lead style</td><td><input id='15_@100_@96_@0_@0_@0' value='" + html_escape(s.lead_style_no) + "'></td></tr>"
               "<tr><td>Lead season</td><td><input id='15_@100_@105_@0_@0_@0_@desc' value='" + html_escape(s.lead_season) + "'></td></tr>"
               "<tr><td>Lead season year</td><td><input id='15_@100_@106_@0_@0_@0' value='" + html_escape(s.lead_season_year) + "'></td></tr>"
               "<tr><td>Comments</td><td><textarea id='15_@100_@41_@0_@0_@0'>" + html_escape(s.comments) + "</textarea></td></tr>"
               "</table>"
               "<div id='reportDialog' class='k-window' style='display:none'><div class='k-window-titlebar'>"
               "<span>Report Attributes</span> <span class='k-i-close' onclick='closeReportDialog()'>X</span></div>"
               "<div>Tech Pack Tabs</div>"
               "<table title='Generate Report' onclick=\"generateReportForSelectedSize('" + code + "', 1)\" "
               "style='cursor:pointer;border:1px solid #333'><tr><td>Generate Report</td></tr></table></div>"
               "<script>"
               "function note(n){fetch('/prod/tab.do?name='+encodeURIComponent(n));document.getElementById('tabBody').textContent=n+' tab';}"
               "function showTab(n){note(n);}"
               "function showConstructions(){note('Constructions');}function showPOM(){note('POM');}"
               "function showBillOfMaterials(){note('BOM');}function showInstructions(){note('Instructions');}"
               "function showStandards(){note('Stitching Standards');}function showSample(){note('Samples');}"
               "function openReportDialog(){document.getElementById('reportDialog').style.display='block';}"
               "function closeReportDialog(){document.getElementById('reportDialog').style.display='none';}"
               "function generateReportForSelectedSize(code,n){closeReportDialog();"
               "window.open('/prod/report.do?code='+encodeURIComponent(code),'_blank');}"
               "</script></body></html>";
    }

    void routes() {
        server.Get("/prod/login.do", [this](const httplib::Request&, httplib::Response& res) {
            slow();
            res.set_content(login_page(""), "text/html; charset=utf-8");
        });
        server.Post("/prod/login.do", [this](const httplib::Request& req, httplib::Response& res) {
            slow();
            {
                std::lock_guard lock(mutex);
                ++sign_in_posts;
            }
            const bool ok = req.get_param_value("userid") == options.user && req.get_param_value("passwd") == options.password;
            if (!ok) {
                res.set_content(login_page("<p class='msg'>Invalid user name or password. Please try again.</p>"),
                                "text/html; charset=utf-8");
                return;
            }
            res.set_header("Set-Cookie", "PLMSESSION=" + session_token + "; Path=/; HttpOnly");
            if (options.other_session_warning) {
                res.set_content(std::string(PAGE_HEAD) +
                                    "<title>Session</title></head><body><p>This account is signed in on another device.</p>"
                                    "<a href='/prod/plm.do?method=plmnavigate'>End other session</a></body></html>",
                                "text/html; charset=utf-8");
                return;
            }
            res.set_redirect("/prod/plm.do?method=plmnavigate");
        });
        server.Get("/prod/plm.do", [this](const httplib::Request& req, httplib::Response& res) {
            slow();
            if (!signed_in(req)) return res.set_redirect("/prod/login.do");
            res.set_content(work_area(), "text/html; charset=utf-8");
        });
        server.Get("/prod/tss.jsp", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(PAGE_HEAD) +
                                "<title>tss</title></head><body><span>Style No</span>"
                                "<input id='2_@100_@4_@0_@0_@0_@_srch'>"
                                "<button id='_searchBtnbtnCtr' onclick=\"fetch('/prod/decoy.do')\">Search</button>"
                                "</body></html>",
                            "text/html; charset=utf-8");
        });
        server.Get("/prod/decoy.do", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            ++decoy_searches;
            res.set_content("{}", "application/json");
        });
        server.Get("/prod/advsearch.do", [this](const httplib::Request& req, httplib::Response& res) {
            if (!signed_in(req)) return res.set_redirect("/prod/login.do");
            res.set_content(search_frame(), "text/html; charset=utf-8");
        });
        server.Get("/prod/search.do", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string asked = req.get_param_value("style");
            std::string body = "[";
            {
                std::lock_guard lock(mutex);
                searches.push_back(asked);
            }
            const std::string want = upper(asked);
            bool first = true;
            for (const PlmStyle& s : styles) {
                if (want.empty() || upper(s.code).find(want) == std::string::npos) continue;
                body += (first ? "" : ",") + json_string(s.code);
                first = false;
            }
            res.set_content(body + "]", "application/json");
        });
        server.Get("/prod/style.do", [this](const httplib::Request& req, httplib::Response& res) {
            slow();
            if (!signed_in(req)) return res.set_redirect("/prod/login.do");
            const PlmStyle* s = style(req.get_param_value("code"));
            if (!s) {
                res.status = 404;
                res.set_content("<html><body>No such style</body></html>", "text/html");
                return;
            }
            res.set_content(detail(*s), "text/html; charset=utf-8");
        });
        server.Get("/prod/tab.do", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            tabs.push_back(req.get_param_value("name"));
            res.set_content("{}", "application/json");
        });
        // A page whose frame comes from another origin (localhost): the browser runs it in a process of its own.
        server.Get("/prod/outer.html", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(PAGE_HEAD) + "<title>Outer</title></head><body><p>outer</p>"
                                "<iframe id='other' src='http://localhost:" + std::to_string(port) +
                                "/prod/tss.jsp'></iframe></body></html>",
                            "text/html; charset=utf-8");
        });
        // 5,000 elements over three frames; a hidden "Search" decoy in each, the visible one in the last.
        // With hidden=1 every row is hidden too.
        server.Get("/prod/many.html", [](const httplib::Request& req, httplib::Response& res) {
            const std::string hidden = req.get_param_value("hidden") == "1" ? "&hidden=1" : "";
            res.set_content(std::string(PAGE_HEAD) + "<title>Many</title></head><body>"
                                "<iframe src='/prod/manyframe.html?last=0" + hidden + "'></iframe>"
                                "<iframe src='/prod/manyframe.html?last=0" + hidden + "'></iframe>"
                                "<iframe src='/prod/manyframe.html?last=1" + hidden + "'></iframe></body></html>",
                            "text/html; charset=utf-8");
        });
        server.Get("/prod/manyframe.html", [](const httplib::Request& req, httplib::Response& res) {
            const bool hidden = req.get_param_value("hidden") == "1";
            std::string body = std::string(PAGE_HEAD) + "<title>part</title></head><body>"
                               "<span class='find' title='Search Styles' style='display:none'>decoy</span>";
            for (int i = 0; i < 833; ++i)
                body += std::string("<div class='row'") + (hidden ? " style='display:none'" : "") + "><span class='cell'>" +
                        std::to_string(i) + "</span></div>";
            if (req.get_param_value("last") == "1")
                body += "<div class='row'><span class='cell find' title='Search Styles' id='target'>found</span></div>";
            res.set_content(body + "</body></html>", "text/html; charset=utf-8");
        });
        server.Get("/prod/report.do", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(PAGE_HEAD) + "<title>Report</title></head><body><h3>Tech Pack Report " +
                                html_escape(req.get_param_value("code")) + "</h3><a href='#' title='Download'>Download</a></body></html>",
                            "text/html; charset=utf-8");
        });
    }
};

std::vector<PlmStyle> PlmSite::default_styles() {
    return {
        {"ST100", "SPRING", "2026", "st100", "SPRING", "2026", ""},
        {"ST100-BLK", "SPRING", "2026", "ST100-BLK", "", "", ""},
        {"ST200-RED", "FALL", "2025", "ST200", "FALL", "2025", ""},
        {"LEAD77", "SUMMER", "2026", "lead77", "SUMMER", "2026",
         "First fit\nbaby\n LEAD77 \nB1\nBB-001\nbb-001\nBB.002_X\n\nNOT VALID CODE"},
        {"EMPTY9", "WINTER", "", "", "", "", ""},
    };
}

PlmSite::PlmSite(PlmSiteOptions options, std::vector<PlmStyle> styles) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->styles = std::move(styles);
    impl_->routes();
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

PlmSite::~PlmSite() {
    impl_->closing = true;
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string PlmSite::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

int PlmSite::sign_in_posts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sign_in_posts;
}
int PlmSite::decoy_searches() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->decoy_searches;
}
std::vector<std::string> PlmSite::searches() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->searches;
}
std::vector<std::string> PlmSite::opened_tabs() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tabs;
}

}  // namespace moravel::test
