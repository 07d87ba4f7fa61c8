/*
 * Runs a small imitation PLM web site on a local port so that tests can drive a browser or a
 * downloader through it. The constructor registers the routes, binds a free port and listens on a
 * thread of its own. Pages lead from sign-in to the work area, the search frame, a style's page
 * and then its files, while the options switch in delays, decoys and broken downloads. Handlers
 * run on pool threads and record what they were asked under one mutex, which the public accessors
 * also take. The destructor raises a flag that ends the waits before it joins the thread.
 */
#include "support/plm_site/plm_site.h"

#include <httplib.h>

#include <algorithm>
#include <map>
#include <chrono>
#include <thread>

namespace moravel::test {

namespace {

// Both quote characters are escaped because the pages put these values into attributes, mostly
// single-quoted ones: a value such as O'Neil would otherwise end the attribute at the apostrophe.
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

// The parameter is a copy, changed in place and returned. The lambda takes unsigned char because
// std::toupper is undefined for negative values, which a plain char can hold for bytes above 127.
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

// Leaves the head element open on purpose: each page appends its own title and then closes the
// head itself.
const char* const PAGE_HEAD = "<!DOCTYPE html><html><head><meta charset='utf-8'><style>"
                              "body{font-family:sans-serif;margin:12px} .x-grid3-cell-inner{padding:4px;border-bottom:1px solid #ccc}"
                              " iframe{border:1px solid #888;width:900px;height:260px;display:block;margin:6px 0}"
                              " .tab{display:inline-block;padding:4px 10px;border:1px solid #999;margin-right:4px;cursor:pointer}"
                              " #reportDialog{position:absolute;left:200px;top:80px;width:420px;background:#fff;border:2px solid #333;padding:10px}"
                              "</style>";

}  // namespace

// Holds the server and what its handlers share with the test's thread. The counters, lists,
// version, echo_cookie, options.cut_files and options.master_way change while the server runs, so
// they are read and written under the mutex. The other options and the styles are set before
// listening starts and not changed afterwards, which is why handlers read them without a lock.
struct PlmSite::Impl {
    PlmSiteOptions options;
    std::vector<PlmStyle> styles;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Polled by the waiting loops in the handlers. It is atomic because the destructor sets it
    // from another thread without taking the mutex.
    std::atomic<bool> closing{false};
    mutable std::mutex mutex;
    int sign_in_posts = 0;
    int decoy_searches = 0;
    std::vector<std::string> searches;
    std::vector<std::string> tabs;
    // Stays the same for the life of the site, so a cookie from one sign-in keeps working until
    // the site is gone.
    std::string session_token = "tok-7f3a";
    std::map<std::string, int> answers;  // whole answers by path
    // Keeps "(none)" until /prod/echo is requested. A request without a Cookie header then makes
    // it an empty string, so a test can tell "not reached" from "reached without cookies".
    std::string echo_cookie = "(none)";
    // Goes into both the ETag and the filler bytes of a served file, so raising it makes the
    // validators and the made-up content change together.
    int version = 1;

    // Searches the whole Cookie header for the name and value pair, so other cookies may stand
    // before or after it.
    bool signed_in(const httplib::Request& req) const {
        return req.get_header_value("Cookie").find("PLMSESSION=" + session_token) != std::string::npos;
    }

    // A slow answer that still ends at once when the site closes.
    void slow() const {
        // Sleeps in steps of 20 ms and looks at the flag between them, so the delay is rounded up:
        // 50 ms becomes three steps, about 60 ms. Zero means no wait.
        for (int waited = 0; waited < options.slow_page_ms && !closing; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // The notice is inserted as markup, so callers pass finished HTML or an empty string. The
    // password field is readonly, which stops typing but still lets a value set by script be
    // submitted with the form. The Login control is a table with a click handler, not a button.
    std::string login_page(const std::string& notice) const {
        return std::string(PAGE_HEAD) + "<title>PLM Login</title></head><body><h2>PLM Sign in</h2>" + notice +
               "<form id='loginForm' method='post' action='/prod/login.do'>"
               "<div><span>User ID</span> <input type='text' name='userid' id='userid'></div>"
               "<div><span>Password</span> <input type='password' name='passwd' id='passwd' readonly></div>"
               "<table id='formsubmit' onclick=\"document.getElementById('loginForm').submit()\" "
               "style='cursor:pointer;border:1px solid #333'><tr><td>Login</td></tr></table>"
               "</form></body></html>";
    }

    // Puts two frames on the page: the decoy from tss.jsp and the real search from advsearch.do.
    std::string work_area() const {
        std::string frames = "<iframe id='tssFrame' src='/prod/tss.jsp'></iframe>";
        std::string late;
        // With a positive delay the real search frame is missing from the markup and a script adds
        // it later, so a client that looks at once finds just the decoy frame. Otherwise both
        // frames are there from the start.
        if (options.late_frame_ms > 0)
            late = "<script>setTimeout(function(){var f=document.createElement('iframe');f.id='searchFrame';"
                   "f.src='/prod/advsearch.do';document.getElementById('frames').appendChild(f);}," +
                   std::to_string(options.late_frame_ms) + ");</script>";
        else
            frames += "<iframe id='searchFrame' src='/prod/advsearch.do'></iframe>";
        return std::string(PAGE_HEAD) + "<title>PLM Work Area</title></head><body><h3>Tech Pack search</h3>"
               "<div id='frames'>" + frames + "</div>" + late + "</body></html>";
    }

    // The field and button carry the same ids as those in tss.jsp, so an id alone does not tell
    // the real search from the decoy. Results are fetched from search.do and added by script after
    // the click. A click on a cell or on its link replaces the top window, not just the frame.
    // With flicker_results on, the grid is hidden and shown in turn every 700 ms once results have
    // arrived.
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

    // Compares the code exactly, including case, unlike the search route. The pointer refers into
    // styles, which does not change after construction, so it stays valid while the site lives; an
    // unknown code gives nullptr.
    const PlmStyle* style(const std::string& code) const {
        for (const PlmStyle& s : styles)
            if (s.code == code) return &s;
        return nullptr;
    }

    // Builds the style page with its fields, tab bar, report dialog and scripts. Tab contents are
    // not in the markup: they travel in the TABS object, and note() puts them into tabBody on a
    // click. The Instructions and Stitching Standards functions have no entry in the tab bar, so a
    // client opens them by calling the script function. The report dialog starts hidden, and
    // openReportDialog() works even when hide_report_button hides its button.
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
        // Values reach the page in two forms: html_escape for text and attributes, json_string for
        // literals inside the script. An empty season writes no option of its own, so the blank
        // first option is the one selected. Both file windows call closeFileWin() before opening,
        // which keeps at most one element with the id fileWin on the page.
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
               "function note(n){fetch('/prod/tab.do?name='+encodeURIComponent(n));var b=document.getElementById('tabBody');"
               "if(TABS[n])b.innerHTML=TABS[n];else b.textContent=n+' tab';}"
               "function showTab(n){note(n);}"
               "function showConstructions(){note('Constructions');}function showPOM(){note('POM');}"
               "function showBillOfMaterials(){note('BOM');}function showInstructions(){note('Instructions');}"
               "function showStandards(){note('Stitching Standards');}function showSample(){note('Samples');}"
               "function openReportDialog(){document.getElementById('reportDialog').style.display='block';}"
               "function closeReportDialog(){document.getElementById('reportDialog').style.display='none';}"
               "function generateReportForSelectedSize(code,n){closeReportDialog();" + generate_action() + "}"
               "var TABS=" + tabs_json(s) + ";"
               "var mfjs={openMultiReport:function(c){window.open('/prod/techpack/report.do?code='+encodeURIComponent(c),'_blank');}};"
               "function _plmpom_viewFitEval(){window.open('/prod/fiteval.html?code='+encodeURIComponent(" + json_string(s.code) + "),'_blank');}"
               "function closeFileWin(){var w=document.getElementById('fileWin');if(w)w.remove();}"
               "function showFullScreenImg(url,t,name){closeFileWin();var w=document.createElement('div');w.id='fileWin';"
               "w.className='k-window';w.style.cssText='position:absolute;left:120px;top:160px;background:#fff;border:2px solid #333;padding:8px';"
               "var n=document.createElement('div');n.textContent=name;w.appendChild(n);"
               "var d=document.createElement('span');d.className='k-button download';d.title='Download';d.textContent='Get file';"
               "d.onclick=function(){location.href=url+(url.indexOf('?')<0?'?':'&')+'attach=1';};w.appendChild(d);"
               "var c=document.createElement('span');c.className='k-i-close';c.textContent='X';c.onclick=closeFileWin;w.appendChild(c);"
               "document.body.appendChild(w);}"
               "function openFrameWin(){closeFileWin();var w=document.createElement('div');w.id='fileWin';w.className='k-window';"
               "w.style.cssText='position:absolute;left:120px;top:160px;background:#fff;border:2px solid #333;padding:8px';"
               "var n=document.createElement('div');n.textContent=" + json_string(s.code + "-framed-pattern.pdf") + ";w.appendChild(n);"
               "var f=document.createElement('iframe');f.src='/prod/files/framed?code='+encodeURIComponent(" + json_string(s.code) + ");"
               "f.style.cssText='width:300px;height:120px';w.appendChild(f);"
               "var c=document.createElement('span');c.className='k-i-close';c.textContent='X';c.onclick=closeFileWin;w.appendChild(c);"
               "document.body.appendChild(w);}"
               "</script>" + multi_report_host(s) + "</body></html>";
    }


    // Returns the JavaScript that runs when Generate Report is pressed, after the dialog has been
    // closed. It is pasted into generateReportForSelectedSize, so it may use that function's code
    // argument.
    std::string generate_action() const {
        using W = PlmSiteOptions::ReportWay;
        switch (options.report_way) {
        // Opens an HTML page that has a Download link, not the PDF itself.
        case W::Dialog: return "window.open('/prod/report.do?code='+encodeURIComponent(code),'_blank');";
        case W::NewTab: return "window.open('/prod/techpack/report.do?code='+encodeURIComponent(code),'_blank');";
        case W::SameTab: return "location.href='/prod/techpack/report.do?code='+encodeURIComponent(code);";
        // Opens the viewer page, whose button then leads to the download route, so the file takes
        // one more click.
        case W::DownloadButton: return "window.open('/prod/viewer.html?code='+encodeURIComponent(code),'_blank');";
        case W::PdfResponse:
            // The PDF arrives just as the answer to a background fetch, repeated every 400 ms: no
            // window opens and no download starts, so a client has to pick it out of the network
            // traffic.
            return "setInterval(function(){fetch('/prod/techpack/render?code='+encodeURIComponent(code));},400);";
        // The button does nothing beyond closing the dialog here. The report is reached through
        // the hidden element that multi_report_host adds to the page.
        case W::MultiReport: return "";
        }
        return "";
    }

    // The span is not displayed, so its click handler is there for a client to read from the
    // markup; calling mfjs.openMultiReport with the code opens the report in a new window.
    std::string multi_report_host(const PlmStyle& s) const {
        if (options.report_way != PlmSiteOptions::ReportWay::MultiReport) return "";
        return "<span style='display:none' onclick=\"mfjs.openMultiReport('" + html_escape(s.code) + "')\"></span>";
    }

    // Builds the Constructions tab, with the pattern file offered in the way that pattern_way
    // selects. The result is sent to the page as a string and set through innerHTML, so handlers
    // have to sit in attributes.
    std::string constructions(const PlmStyle& s) const {
        using W = PlmSiteOptions::PatternWay;
        const std::string c = s.code;
        const std::string img = "<img src='/prod/img/L.gif' title='Large View' width='16' height='16'>";
        std::string row;
        switch (options.pattern_way) {
        case W::None: return "<table><tr><td>Construction notes</td><td>none</td></tr></table>";
        // The file address sits inside the preview parameter with its ?, = and & percent-encoded,
        // so that it stays one value; for name A it decodes to /prod/files/pattern?name=A&code=
        // plus the style code. The comma ends that address, and the file name follows in the
        // fragment, which a browser does not send. plm.do does not look at preview, so following
        // the link just gives the work area.
        case W::Preview:
            for (const char* name : {"A", "B"})
                row += std::string("<a id='anchor_img_icon_") + name + "' href='/prod/plm.do?preview=/prod/files/pattern%3Fname%3D" +
                       name + "%26code%3D" + c + ",x#filename=" + c + "-pattern-" + name + ".zip'>" + img + "</a> ";
            break;
        case W::ScriptImage:
            // The & is written as &amp; because the call sits in an attribute; the script receives
            // a plain &. As the address already has a ?, the window's "Get file" control appends
            // &attach=1, which makes the pattern route answer with an attachment.
            row = "<a id='anchor_img_icon_S' href='javascript:void(0)' onclick=\"showFullScreenImg('/prod/files/pattern?name=S&amp;code=" +
                  c + "','x','" + c + "-pattern-S.zip')\">" + img + "</a>";
            break;
        case W::InPageFrame: row = "<img src='/prod/img/L.gif' title='Large View' width='16' height='16' onclick='openFrameWin()'>"; break;
        // The file name is the last part of the path. The route sends no Content-Disposition, so a
        // client has no other source for the name.
        case W::NewTab: row = "<a href='/prod/files/newtab/" + c + "-pattern.pdf' target='_blank'>" + img + "</a>"; break;
        }
        return "<table><tr><td>Construction notes</td><td>see file</td></tr><tr><td>PATTERNS</td><td>" + row + "</td></tr></table>";
    }

    // Builds the artwork links of the BOM tab. The preview value lists addresses separated by
    // commas: thumbnail, JPEG and, where there is one, the master file. The rows cover an item
    // without a master (22), the same item in both tables (21), and two masters that share a base
    // name but differ in type (Design-C.ai and Design-C.psd).
    std::string bom(const PlmStyle&) const {
        if (!options.with_artwork) return "<div id='bom_3100'><table><tr><td>Fabric</td><td>no art</td></tr></table></div>";
        const auto link = [](const std::string& id, const std::string& jpg, const std::string& master, const std::string& name,
                             const std::string& title) {
            return "<a id='anchor_img_icon_" + id + "' href='/prod/plm.do?preview=/prod/art/thumb/" + id + ",/prod/art/" + jpg +
                   (master.empty() ? std::string() : ",/prod/art/master/" + master) + "#filename=" + name + "'><img src='/prod/img/L.gif' title='" +
                   title + "' width='16' height='16'></a>";
        };
        return "<div id='bom_3100'><table>"
               "<tr><td>Fabric print A</td><td>" + link("21", "A.jpg", "Design-A.ai", "Design-A.ai", "Print A") + "</td></tr>"
               "<tr><td>Care label B</td><td>" + link("22", "B.jpg", "", "Label-B.png", "Label B") + "</td></tr>"
               "</table></div><div id='bom_3150'><table>"
               "<tr><td>Repeat of A</td><td>" + link("21", "A.jpg", "Design-A.ai", "Design-A.ai", "Print A") + "</td></tr>"
               "<tr><td>Logo C vector</td><td>" + link("24", "C1.jpg", "Design-C.ai", "Design-C.ai", "Logo C") + "</td></tr>"
               "<tr><td>Logo C layers</td><td>" + link("25", "C2.jpg", "Design-C.psd", "Design-C.psd", "Logo C layers") + "</td></tr>"
               "<tr><td>Print D</td><td>" + link("26", "D.jpg", "Design-D.eps", "Design-D.eps", "Print D") + "</td></tr>"
               "</table></div>";
    }

    // The keys must equal the names that the page passes to note(). A name without an entry, such
    // as Samples, shows the plain text "Samples tab" instead.
    std::string tabs_json(const PlmStyle& s) const {
        return "{\"Constructions\":" + json_string(constructions(s)) +
               ",\"POM\":" + json_string("<button type='button' onclick='_plmpom_viewFitEval()'>View Fit Evals</button>") +
               ",\"BOM\":" + json_string(bom(s)) + "}";
    }

    // Lists the evaluations K1, K2 and so on, and draws the report button into the panel. With no
    // evaluations the button is there at once; otherwise a click on a link draws it.
    std::string fit_page(const std::string& code) const {
        std::string links;
        for (int k = 1; k <= options.fit_evaluations; ++k)
            links += "<tr><td><a id='fe" + std::to_string(k) + "' keyinfo='K" + std::to_string(k) +
                     "' href='javascript:showFitEvaluationOverview()'>Fit " + std::to_string(k) + "</a></td></tr>";
        const std::string button = "<label>Fit Evaluation:</label> <span id='feKey'></span><table><tr>"
                                   "<td id='FITEVALREPORTbtnCtr' onclick=\"printReports(3, 7, 'fiteval')\" "
                                   "style='cursor:pointer;border:1px solid #333'>Fit Evaluation Report</td></tr></table>";
        // The script variable key starts as "blank" and is changed by setComponentKeyInfo alone.
        // The links call just showFitEvaluationOverview, so a client has to pass the link to
        // setComponentKeyInfo first to get that evaluation's report. printReports ignores its
        // arguments and sends CODE and the current key.
        return std::string(PAGE_HEAD) + "<title>Fit Evaluations</title></head><body><h3>Fit Evaluations " + html_escape(code) +
               "</h3><table id='MainSection_left_table'>" + links + "</table><div id='panel'>" +
               (options.fit_evaluations == 0 ? button : std::string()) +
               "</div><script>var key='blank';var CODE=" + json_string(code) + ";"
               "function setRowInd(i){window.row=i;}function setComponentKeyInfo(a){key=a.getAttribute('keyinfo');}"
               "function showFitEvaluationOverview(){document.getElementById('panel').innerHTML=" + json_string(button) + ";"
               "document.getElementById('feKey').textContent=key;}"
               "function printReports(a,b,kind){location.href='/prod/fitreport.do?code='+encodeURIComponent(CODE)+'&key='+encodeURIComponent(key);}"
               "</script></body></html>";
    }

    // One file answer: validators, a 304 for an unchanged one, whole answers
    // counted, and the cut and slow switches.
    void serve_file(const httplib::Request& req, httplib::Response& res, const std::string& key, const std::string& type,
                    const std::string& disposition, std::size_t size, const std::string& prefix = {},
                    bool force_cut = false, int chunk_delay_ms = 0) {
        // The wait comes before the version is read, so a change_files call made during the delay
        // already counts for this answer.
        for (int waited = 0; waited < options.file_delay_ms && !closing; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int v;
        std::string cut;
        {
            // Version and cut switch are copied together under the lock. The rest of the answer
            // uses the copies, so one download does not mix two versions when a test changes them
            // midway.
            std::lock_guard lock(mutex);
            v = version;
            cut = options.cut_files;
        }
        // The tag joins the version and a hash of the key, so two resources at the same version
        // get different tags. After change_files the number in front goes from 1 to 2, and a tag
        // kept from before no longer matches.
        const std::string etag = "\"" + std::to_string(v) + "-" + std::to_string(std::hash<std::string>{}(key)) + "\"";
        res.set_header("ETag", etag);
        // Compares the header with the one tag as plain text. An unchanged file leaves here,
        // before the counter, so a 304 does not show up in full_answers.
        if (req.get_header_value("If-None-Match") == etag) {
            res.status = 304;
            return;
        }
        if (!disposition.empty()) res.set_header("Content-Disposition", disposition);
        // The bytes are made as they go out: a 500 MB file costs the site no memory.
        const std::string unit = key + "-v" + std::to_string(v) + ";";
        // A prefix longer than the asked size goes out whole. This lets a caller pass a complete
        // PDF as the prefix, with its own length as the size and no filler after it.
        const std::size_t total = std::max(size, prefix.size());
        // A cut can come from the caller or from cut_files, which matches a part of the request
        // path. An empty cut_files cuts nothing; without that check the empty text would be found
        // in every path.
        const bool cut_off = force_cut || (!cut.empty() && req.path.find(cut) != std::string::npos);
        if (!cut_off) {
            std::lock_guard lock(mutex);
            // Counts when the answer is prepared, not when its last byte has left, so a client
            // that gives up halfway is still counted. Answers that will be cut are left out.
            ++answers[req.path];
        }
        // The library calls this after the handler has returned, once per chunk with the next
        // offset, so strings and numbers are captured by value. Returning false breaks the
        // transfer off.
        res.set_content_provider(total, type, [this, prefix, unit, total, cut_off, chunk_delay_ms](
                                                  std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            for (int waited = 0; waited < chunk_delay_ms && !closing; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (closing) return false;
            const std::size_t half = total / 2;
            if (cut_off && offset >= half) return false;  // the connection closes short of the promised length
            // Chunks are at most 256 KiB, or 64 KiB when there is a delay per chunk. A smaller
            // chunk gives a slow download more steps, and so a longer total time.
            std::size_t n = std::min<std::size_t>(length, chunk_delay_ms > 0 ? 64 * 1024 : 256 * 1024);
            // Stops exactly at the half. With a total of 6000 bytes the first call sends 3000 at
            // offset 0, and the next call, at offset 3000, returns false although the header
            // promised 6000.
            if (cut_off) n = std::min(n, half - offset);
            std::string chunk(n, '\0');
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t at = offset + i;
                // The prefix comes first, then the unit repeated. After the 9 bytes of
                // "%PDF-1.4\n", offset 9 takes unit[0]; with the 16-character unit
                // "render-ST100-v1;" offset 25 takes unit[0] again. Each byte depends on its
                // offset alone, so the chunk size does not alter the content.
                chunk[i] = at < prefix.size() ? prefix[at] : unit[(at - prefix.size()) % unit.size()];
            }
            sink.write(chunk.data(), chunk.size());
            return true;
        });
    }

    // Files answer 403 with plain text, where the pages redirect to the login page. On false the
    // response is already filled in, and the handler has to return without touching it.
    bool file_auth(const httplib::Request& req, httplib::Response& res) const {
        if (signed_in(req)) return true;
        res.status = 403;
        res.set_content("not signed in", "text/plain");
        return false;
    }

    // A style's whole report PDF when one is given, else made-up bytes after a PDF header.
    std::size_t report_size(const std::string& code) const {
        auto found = options.report_pdf_by_style.find(code);
        return found == options.report_pdf_by_style.end() ? options.report_bytes : found->second.size();
    }
    // Goes together with report_size for the same code: for a given PDF the two describe the same
    // string, so the made-up filler is left out.
    std::string report_prefix(const std::string& code) const {
        auto found = options.report_pdf_by_style.find(code);
        return found == options.report_pdf_by_style.end() ? std::string("%PDF-1.4\n") : found->second;
    }

    // Registers the routes that hand out files, and the helper pages around them. The first
    // argument after the response in serve_file, the key, decides the made-up bytes and the ETag,
    // so each route puts its own word in front of the code.
    void file_routes() {
        server.Get("/prod/techpack/report.do", [this](const httplib::Request& req, httplib::Response& res) {
            if (!file_auth(req, res)) return;
            const std::string code = req.get_param_value("code");
            serve_file(req, res, "report-" + code, "application/pdf", "inline; filename=\"" + code + " Tech Pack.pdf\"",
                       report_size(code), report_prefix(code));
        });
        server.Get("/prod/techpack/render", [this](const httplib::Request& req, httplib::Response& res) {
            if (!file_auth(req, res)) return;
            const std::string code = req.get_param_value("code");
            // Sent without a Content-Disposition, so the answer itself carries no file name,
            // unlike the two routes beside it.
            serve_file(req, res, "render-" + code, "application/pdf", "", report_size(code), report_prefix(code));
        });
        server.Get("/prod/techpack/download", [this](const httplib::Request& req, httplib::Response& res) {
            if (!file_auth(req, res)) return;
            const std::string code = req.get_param_value("code");
            serve_file(req, res, "download-" + code, "application/pdf", "attachment; filename=\"" + code + "-report.pdf\"",
                       report_size(code), report_prefix(code));
        });
        server.Get("/prod/viewer.html", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string code = html_escape(req.get_param_value("code"));
            res.set_content(std::string(PAGE_HEAD) + "<title>Report viewer</title></head><body><h3>Report " + code +
                                "</h3><button onclick=\"location.href='/prod/techpack/download?code=" + code + "'\">Download</button></body></html>",
                            "text/html; charset=utf-8");
        });
        server.Get("/prod/files/pattern", [this](const httplib::Request& req, httplib::Response& res) {
            if (!file_auth(req, res)) return;
            const std::string name = req.get_param_value("name"), code = req.get_param_value("code");
            std::string disposition = options.pattern_disposition;
            // With attach present, whatever its value, the answer becomes an attachment with a
            // proper name. Without it the configured pattern_disposition applies, and an empty one
            // sends no header.
            if (req.has_param("attach"))
                disposition = "attachment; filename=\"" + code + "-pattern-" + name + ".zip\"";
            serve_file(req, res, "pattern-" + name + "-" + code, "application/zip", disposition, options.pattern_bytes, "PK\x03\x04");
        });
        server.Get("/prod/files/framed", [this](const httplib::Request& req, httplib::Response& res) {
            if (!file_auth(req, res)) return;
            const std::string code = req.get_param_value("code");
            serve_file(req, res, "framed-" + code, "application/pdf",
                       options.pattern_disposition.empty() ? "inline; filename=\"" + code + "-framed-pattern.pdf\"" : options.pattern_disposition,
                       options.pattern_bytes, "%PDF-1.4\n");
        });
        server.Get(R"(/prod/files/newtab/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            if (!file_auth(req, res)) return;
            serve_file(req, res, "newtab-" + req.matches[1].str(), "application/pdf", "", options.pattern_bytes, "%PDF-1.4\n");
        });
        server.Get("/prod/files/redirect", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://localhost:" + std::to_string(port) + "/prod/echo");
        });
        server.Get("/prod/echo", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                echo_cookie = req.get_header_value("Cookie");
            }
            res.set_header("Content-Disposition", "attachment; filename=\"echo.txt\"");
            res.set_content("echo", "text/plain");
        });
        // A download that sends its first bytes and then nothing more.
        server.Get("/prod/files/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"stalled.zip\"");
            // Promises 1,048,576 bytes and delivers 16,384 of them. The connection then stays open
            // until the client leaves or the site closes, and false ends it.
            res.set_content_provider(1 << 20, "application/zip", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset == 0) {
                    const std::string first(16 * 1024, 'z');
                    sink.write(first.data(), first.size());
                    return true;
                }
                while (!closing && sink.is_writable()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return false;
            });
        });
        server.Get("/prod/fiteval.html", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content(fit_page(req.get_param_value("code")), "text/html; charset=utf-8");
        });
        server.Get("/prod/fitreport.do", [this](const httplib::Request& req, httplib::Response& res) {
            if (!file_auth(req, res)) return;
            const std::string code = req.get_param_value("code"), key = req.get_param_value("key");
            // The first two reports share one name.
            const std::string name = key == "K1" || key == "K2" ? code + "-FitEval.pdf" : code + "-FitEval-" + key + ".pdf";
            const bool whole = !options.fit_report_pdf.empty();
            serve_file(req, res, "fit-" + code + "-" + key, "application/pdf", "attachment; filename=\"" + name + "\"",
                       whole ? options.fit_report_pdf.size() : 6000, whole ? options.fit_report_pdf : "%PDF-1.4\n");
        });
        server.Get("/prod/img/L.gif", [](const httplib::Request&, httplib::Response& res) {
            static const char gif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                                      "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;";
            // The length is given explicitly because the data contains zero bytes, at which a
            // plain C string would end. The -1 drops the terminating zero of the array.
            res.set_content(std::string(gif, sizeof gif - 1), "image/gif");
        });
        server.Get(R"(/prod/art/([A-Za-z0-9]+\.jpg))", [this](const httplib::Request& req, httplib::Response& res) {
            serve_file(req, res, "art-" + req.matches[1].str(), "image/jpeg", "", 3000, "\xff\xd8\xff");
        });
        server.Get(R"(/prod/art/master/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            PlmSiteOptions::MasterWay way;
            {
                // The setting is copied under the lock because set_master_way may change it while
                // requests are running. A request keeps the way it started with.
                std::lock_guard lock(mutex);
                way = options.master_way;
            }
            if (way == PlmSiteOptions::MasterWay::Missing) {
                res.status = 404;
                res.set_content("no such master", "text/plain");
                return;
            }
            if (way == PlmSiteOptions::MasterWay::Silent) {
                // Holds the answer back until the client gives up or the site closes.
                res.set_content_provider(options.master_bytes, "application/octet-stream",
                                         [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                             while (!closing && sink.is_writable())
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                             return false;
                                         });
                return;
            }
            serve_file(req, res, "master-" + req.matches[1].str(), "application/octet-stream", "", options.master_bytes, {},
                       way == PlmSiteOptions::MasterWay::Cut, options.master_chunk_delay_ms);
        });
    }

    // Registers the pages and the small JSON answers, after the file routes. It just stores
    // handlers, which read options, styles and port through this when a request arrives.
    void routes() {
        file_routes();
        server.Get("/prod/login.do", [this](const httplib::Request&, httplib::Response& res) {
            slow();
            res.set_content(login_page(""), "text/html; charset=utf-8");
        });
        server.Post("/prod/login.do", [this](const httplib::Request& req, httplib::Response& res) {
            slow();
            {
                std::lock_guard lock(mutex);
                // Counted before the password is checked, so failed attempts are included.
                ++sign_in_posts;
            }
            const bool ok = req.get_param_value("userid") == options.user && req.get_param_value("passwd") == options.password;
            if (!ok) {
                // A refused sign-in answers with status 200 and the form again, so a client has to
                // notice the message in the page, not the status.
                res.set_content(login_page("<p class='msg'>Invalid user name or password. Please try again.</p>"),
                                "text/html; charset=utf-8");
                return;
            }
            res.set_header("Set-Cookie", "PLMSESSION=" + session_token + "; Path=/; HttpOnly");
            // The cookie has been set by now, so the session is valid even on the warning page,
            // and its link leads straight to the work area.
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
        // The decoy: same label, field id and button id as the real search frame, but its button
        // calls decoy.do, which does nothing except count. The outer page uses the same document
        // for its frame from another origin.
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
                // Stored as it was sent, before upper-casing, so a test sees the exact text the
                // client typed. The lock covers just this line, since styles needs none.
                searches.push_back(asked);
            }
            const std::string want = upper(asked);
            bool first = true;
            for (const PlmStyle& s : styles) {
                // Matches any part of the code without regard to case: "st100" finds both ST100
                // and ST100-BLK. An empty question has to be turned away separately, because find
                // with an empty string would match each style.
                if (want.empty() || upper(s.code).find(want) == std::string::npos) continue;
                body += (first ? "" : ",") + json_string(s.code);
                first = false;
            }
            res.set_content(body + "]", "application/json");
        });
        server.Get("/prod/style.do", [this](const httplib::Request& req, httplib::Response& res) {
            slow();
            if (!signed_in(req)) return res.set_redirect("/prod/login.do");
            // The code has to match exactly here, while the search ignores case. That fits
            // together because the result links carry the stored code and not the typed text.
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
            // Names are kept in the order in which the requests arrive. The Overview shown when
            // the page loads is plain markup and sends no request, so it appears here after a
            // click on its tab, not before.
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
            // Two elements per row make 833 * 2 = 1666 in a frame, and 4998 over the three frames.
            // The decoy in each frame and the target row bring it just past 5,000.
            for (int i = 0; i < 833; ++i)
                body += std::string("<div class='row'") + (hidden ? " style='display:none'" : "") + "><span class='cell'>" +
                        std::to_string(i) + "</span></div>";
            // The target has the same title and class as the decoy, so being visible is what sets
            // it apart. Its row is written without the hidden style, so it is displayed even with
            // hidden=1.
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

// Sample styles with awkward data: one code that begins another (ST100 and ST100-BLK), references
// in lower case, empty fields, and a comment block whose lines include padding, an empty line,
// repeats that differ in case and a line with spaces.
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

// Sets options, styles and routes before the thread starts, so the handlers can read them without
// a lock. Binding happens here and not in the thread, so the port is known before the first page
// is built, and the final loop holds the caller back until the server accepts requests.
PlmSite::PlmSite(PlmSiteOptions options, std::vector<PlmStyle> styles) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->styles = std::move(styles);
    impl_->routes();
    // Has to be set before listening, when the server creates its pool. Slow, stalled and silent
    // answers each hold a worker while they wait, so the pool is large enough for other requests
    // to get through beside them.
    impl_->server.new_task_queue = [] { return new httplib::ThreadPool(24); };
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The order matters. Raising the flag first lets handlers that are sleeping or holding a download
// return, stop() then ends the listening, and join waits for the thread before the Impl it uses is
// destroyed.
PlmSite::~PlmSite() {
    impl_->closing = true;
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

// Adds up the counts of the paths that contain the given part; with 2 for /prod/art/A.jpg and 1
// for /prod/art/master/Design-A.ai, "/prod/art/" gives 3. Paths hold no query, so the reports of
// different styles count under one path. An empty part sums up everything.
int PlmSite::full_answers(const std::string& path_part) const {
    std::lock_guard lock(impl_->mutex);
    int n = 0;
    for (const auto& [path, count] : impl_->answers)
        if (path.find(path_part) != std::string::npos) n += count;
    return n;
}
std::string PlmSite::echoed_cookie() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->echo_cookie;
}
// Makes every file served through serve_file count as changed: the next conditional request gets a
// new ETag and a whole answer instead of a 304.
void PlmSite::change_files() {
    std::lock_guard lock(impl_->mutex);
    ++impl_->version;
}
// Takes effect for requests that arrive later; a master already on its way is finished as it
// began.
void PlmSite::set_master_way(PlmSiteOptions::MasterWay way) {
    std::lock_guard lock(impl_->mutex);
    impl_->options.master_way = way;
}
// Answers whose path contains the part break off halfway from now on; an empty string turns this
// off again. Downloads already running keep their earlier setting.
void PlmSite::set_cut_files(const std::string& part) {
    std::lock_guard lock(impl_->mutex);
    impl_->options.cut_files = part;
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
// Returns a copy made under the lock, so the caller can go through it while handlers keep adding
// to the list.
std::vector<std::string> PlmSite::searches() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->searches;
}
std::vector<std::string> PlmSite::opened_tabs() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tabs;
}

}  // namespace moravel::test
