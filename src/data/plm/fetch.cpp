/*
 * Brings PLM files into a style's folder by three routes: a PDF response caught on a page, an
 * address fetched over HTTP, and a download the browser makes itself. The two address functions
 * only fill a FetchPlan; one shared routine follows the redirects, writes to a partial file,
 * settles the name and commits. For a new file each route settles folder and name, reserves a free
 * name if asked, writes the file and then notes it in the download index. That index lets a later
 * fetch of the same address ask the server whether anything changed.
 */
#include "data/plm/flows.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/stop_flag.h"
#include "core/text.h"
#include "domain/plm/text_ops.h"
#include "net/http_client.h"

#include <cmath>

namespace moravel::data::plm {

using namespace ::moravel::plm;

namespace fs = std::filesystem;

namespace {

bool fetchable_scheme(std::string_view url) { return starts_with_ci(url, "http://") || starts_with_ci(url, "https://"); }

std::string origin_of_url(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    const std::size_t end = url.find_first_of("/?#", scheme + 3);
    return url.substr(0, end);
}

// A redirect's Location against the address that answered it.
std::string resolve_location(const std::string& base, const std::string& location) {
    // A location with some other scheme is returned untouched too, so that the scheme test at the
    // top of the redirect loop refuses it by name.
    if (fetchable_scheme(location) || location.find("://") != std::string::npos) return location;
    // "//cdn/x" takes only the scheme of the base: "https:" plus "//cdn/x".
    if (location.rfind("//", 0) == 0) return base.substr(0, base.find(':') + 1) + location;
    if (!location.empty() && location.front() == '/') return origin_of_url(base) + location;
    std::string dir = base.substr(0, base.find_first_of("?#"));
    const std::size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > dir.find("://") + 2) dir = dir.substr(0, slash + 1);
    else dir += "/";
    return dir + location;
}

// A run without a stop flag has a null pointer here and counts as not stopped.
bool stopped(const FlowContext& flow) { return flow.run.stop && flow.run.stop->load(); }

// File keeps the hint or the served name; Report ignores the hint and forces a PDF name.
enum class Naming { File, Report };

struct FetchPlan {
    std::string url, style_code, hint;
    Naming naming = Naming::File;
    bool unique = false;
    // Set only for plain files: the index is asked for an earlier copy, and a 304 then returns
    // that copy's path.
    bool conditional = false;
    std::string http_failure;  // "Tai tep that bai voi HTTP "
    std::string failure;       // "Tai tep that bai: "
};

fs::path style_folder(const FlowContext& flow, const std::string& style_code) {
    return resolve_style_download_dir(flow.download_dir, style_code,
                                      flow.run.default_downloads_dir.empty()
                                          ? runtime_paths().download_tech_pack_downloads_dir
                                          : flow.run.default_downloads_dir);
}

// Called after the file has its final name, because size and digest are read from disk. A file
// that cannot be measured gets no entry, and the caller still returns its path.
void note_download(const FlowContext& flow, const fs::path& path, const std::string& url, const std::string& etag,
                   const std::string& last_modified) {
    const auto digest = file_size_and_digest(path);
    if (!digest) return;
    try {
        record_download(flow.base_dir(), {path.string(), url, digest->second, etag, last_modified, digest->first});
    } catch (const std::exception&) {
        // The index only saves a re-fetch; the file itself is in place.
    }
}

// Throws unless a file is in place, so the returned path can be used at once. Every hop is given
// the same partial file, which gets its final name only after a 2xx answer.
fs::path fetch_into_style_folder(br::Page& cookie_page, const FetchPlan& plan, const FlowContext& flow) {
    if (!fetchable_scheme(plan.url))
        throw AppError("Chi tai duoc dia chi http/https: " + plan.url.substr(0, std::min<std::size_t>(plan.url.size(), 200)));
    const fs::path folder = style_folder(flow, plan.style_code);
    std::optional<StoredDownload> prior;
    if (plan.conditional) prior = unchanged_download_for(flow.base_dir(), plan.url, folder);
    PartialFile partial(folder, plan.hint.empty() ? std::string("download") : safe_download_file_name(plan.hint));
    StopFlagScope stop_scope(flow.run.stop);

    std::string hop = plan.url;
    net::HttpResponse reply;
    // Redirects are followed by hand so that scheme and cookies are worked out anew for each hop.
    // Ten are followed; a redirect answer to the eleventh request fails.
    for (int redirects = 0;; ++redirects) {
        if (!fetchable_scheme(hop)) throw AppError("Chuyen huong toi dia chi khong phai http/https: " + hop);
        net::HttpRequest request;
        request.url = hop;
        request.follow_redirects = false;
        request.body_file = partial.path();
        request.headers.emplace_back("User-Agent", net::USER_AGENT);
        // The cookies the browser would send to this very address: a hop to
        // another host gets that host's, never the site's.
        const std::string cookies = cookie_page.cookie_header_for(hop);
        if (!cookies.empty()) request.headers.emplace_back("Cookie", cookies);
        // The stored validators belong to the address first asked for, so hops after a redirect do
        // not carry them.
        if (prior && redirects == 0) {
            if (!prior->etag.empty()) request.headers.emplace_back("If-None-Match", prior->etag);
            if (!prior->last_modified.empty()) request.headers.emplace_back("If-Modified-Since", prior->last_modified);
        }
        const std::atomic<bool>* stop = flow.run.stop;
        // Returning false ends the transfer once the stop flag is set; the TransferCancelled
        // handler below turns that into STOP_TEXT.
        request.on_progress = [stop](std::uint64_t, std::uint64_t) { return !(stop && stop->load()); };
        try {
            reply = net::open_url(request, flow.timings.fetch);
        } catch (const net::HttpStatusError& e) {
            throw AppError(plan.http_failure + std::to_string(e.status()) + ".");
        } catch (const net::TransferCancelled&) {
            if (stopped(flow)) throw AppError(STOP_TEXT);
            throw;
        } catch (const net::ExchangeError& e) {
            // Cut off, or silent past the limit: the partial file goes, an earlier file stays.
            throw AppError(plan.failure + e.what());
        } catch (const net::ConnectionError& e) {
            throw AppError(plan.failure + e.what());
        }
        // Must come before the redirect test, since 304 lies in the 3xx range and would otherwise
        // be handled as a redirect.
        if (reply.status == 304 && prior) return prior->path;
        if (reply.status >= 300 && reply.status < 400) {
            const auto location = reply.header("Location");
            if (!location || redirects >= 10) throw AppError(plan.http_failure + std::to_string(reply.status) + ".");
            hop = resolve_location(hop, trim(*location));
            continue;
        }
        if (reply.status < 200 || reply.status >= 300) throw AppError(plan.http_failure + std::to_string(reply.status) + ".");
        break;
    }
    // Carries the last hop, the address that really served the file, while plan.url goes along
    // separately for the naming.
    const ServedResponse served{hop, reply.header("Content-Type").value_or(""),
                                reply.header("Content-Disposition").value_or("")};
    std::string name;
    if (plan.naming == Naming::Report) {
        name = normalize_filename_by_response(resolve_download_filename(served, plan.url), served, plan.style_code);
        name = force_pdf_name(name, plan.style_code);
    } else {
        name = plan.hint.empty() ? resolve_download_filename(served, plan.url) : plan.hint;
        name = normalize_filename_by_response(name, served, plan.style_code);
    }
    name = safe_download_file_name(name, safe_name(plan.style_code) + ".bin");
    // Declared outside the branch so that a reserved name stays held until the function returns,
    // past the commit.
    TargetReservation reservation;
    fs::path target = folder / name;
    if (plan.unique) {
        reservation = reserve_free_target(folder, name);
        target = reservation.path();
    }
    if (!path_lies_inside(target, folder)) throw AppError("Duong dan tep nam ngoai thu muc style: " + target.string());
    partial.commit(target);
    // Noted under plan.url, not the last hop, because the lookup for a conditional fetch uses
    // plan.url as well.
    note_download(flow, target, plan.url, reply.header("ETag").value_or(""), reply.header("Last-Modified").value_or(""));
    return target;
}

}  // namespace

// Falls back as style_folder does, so the index and the style folders share one root.
fs::path FlowContext::base_dir() const {
    return resolve_download_dir(download_dir, run.default_downloads_dir.empty()
                                                  ? runtime_paths().download_tech_pack_downloads_dir
                                                  : run.default_downloads_dir);
}

ServedResponse served_of(const br::Page::Response& response) {
    return {response.url, response.header("Content-Type"), response.header("Content-Disposition")};
}

fs::path download_report_from_page(br::Page& report_page, const std::string& style_code, const FlowContext& flow,
                                   bool unique_filename, std::optional<double> limit_seconds,
                                   const std::string& fallback_stem) {
    const double limit = limit_seconds.value_or(flow.timings.pdf_response);
    // Either sign is enough: a PDF content type, or a path ending in ".pdf" once query and
    // fragment are cut. "/r/A1.PDF?x=1" matches even when served with a general type.
    const br::Page::Response response = report_page.wait_for_response(
        [](const std::string& url, const std::string& type) {
            const std::string path = to_lower_ascii(url.substr(0, url.find_first_of("?#")));
            return to_lower_ascii(type).find("application/pdf") != std::string::npos ||
                   (path.size() >= 4 && path.compare(path.size() - 4, 4, ".pdf") == 0);
        },
        static_cast<int>(limit * 1000));
    // An empty body is no report: the caller's next way takes over.
    if (response.body.empty()) throw AppError("Response PDF rong cho " + style_code + ".");
    const ServedResponse served = served_of(response);
    // The stem only shapes the file name; the folder still comes from style_code.
    const std::string stem = fallback_stem.empty() ? style_code : fallback_stem;
    std::string name = normalize_filename_by_response(resolve_download_filename(served, response.url), served, stem);
    name = safe_download_file_name(name, safe_name(stem) + ".pdf");
    const fs::path folder = style_folder(flow, style_code);
    TargetReservation reservation;
    fs::path target = folder / name;
    if (unique_filename) {
        reservation = reserve_free_target(folder, name);
        target = reservation.path();
    }
    write_download_whole(target, response.body);
    note_download(flow, target, response.url, response.header("ETag"), response.header("Last-Modified"));
    return target;
}

fs::path download_report_from_url(br::Page& cookie_page, const std::string& url, const std::string& style_code,
                                  const FlowContext& flow, bool unique_filename) {
    FetchPlan plan;
    plan.url = url;
    plan.style_code = style_code;
    plan.naming = Naming::Report;
    plan.unique = unique_filename;
    plan.http_failure = "Tai report that bai voi HTTP ";
    plan.failure = "Tai report that bai: ";
    return fetch_into_style_folder(cookie_page, plan, flow);
}

fs::path download_file_from_url(br::Page& cookie_page, const std::string& url, const std::string& style_code,
                                const FlowContext& flow, const std::string& filename_hint) {
    FetchPlan plan;
    plan.url = url;
    plan.style_code = style_code;
    plan.hint = trim(filename_hint);
    plan.conditional = true;
    plan.http_failure = "Tai tep that bai voi HTTP ";
    plan.failure = "Tai tep that bai: ";
    return fetch_into_style_folder(cookie_page, plan, flow);
}

// The action runs inside expect_download, so a download it starts at once is not missed.
// start_seconds bounds the wait for the start, download_stall the silence after it; both are
// passed in milliseconds.
fs::path save_expected_download(br::Page& page, const std::function<void()>& action, double start_seconds,
                                const std::string& style_code, const FlowContext& flow,
                                const std::string& fallback_name, bool unique) {
    const br::Page::Download d = page.expect_download(action, static_cast<int>(start_seconds * 1000),
                                                      static_cast<int>(flow.timings.download_stall * 1000));
    const fs::path folder = style_folder(flow, style_code);
    const std::string name =
        safe_download_file_name(d.suggested_name.empty() ? fallback_name : d.suggested_name, fallback_name);
    TargetReservation reservation;
    fs::path target = folder / name;
    if (unique) {
        reservation = reserve_free_target(folder, name);
        target = reservation.path();
    }
    place_download_whole(d.file, target);
    // No address or validators are known for a browser download, so the entry holds blanks and
    // serves no conditional fetch.
    note_download(flow, target, "", "", "");
    return target;
}

}  // namespace moravel::data::plm
