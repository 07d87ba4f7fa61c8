// The sync of a PLM download's files into tech-pack records through a real
// moravel-server on loopback, on SQLite and (with MORAVEL_TEST_PG_URL or
// ORLAN_ERP_DATABASE_URL) PostgreSQL, with 5,000 tech packs stored. Each
// figure against a floor measured in the same run:
//   the asset sync of 20 styles (three comment reports, two pattern ZIPs and
//     six artwork previews each, from a prepared manifest) vs the same files
//     uploaded bare plus one bare record-patch request per style (target <= 1.5);
//   the comment quality of 200 comment reports vs MuPDF's bare page text of
//     the same pages (target <= 1.3);
//   the records of a sync of 20 styles applied by the tech-pack page over its
//     library of 5,000, as each style lands and at the finish, one style's
//     detail window open on its BOM: the longest event-loop turn (<= 50 ms).
// Times are the best of a few rounds: the machine may be loaded.
#include "core/fileutil.h"
#include "core/paths.h"
#include "core/text.h"
#include "data/context.h"
#include "data/plm/asset_sync.h"
#include "domain/plm/comment_quality.h"
#include "domain/plm/downloads.h"
#include "gui/stall_watch.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/techpack/tech_pack_sync.h"
#include "net/operations_tech_packs.h"
#include "net/server_api.h"
#include "server/server.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "store/tech_packs.h"
#include "support/pdf_builder.h"
#include "bench_helpers.h"
#include "bench_production.h"
#include "bench_server.h"
#include "throwaway_postgres.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <QApplication>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

// Each backend uses up ROUNDS * STYLES * 2 = 120 of these codes, a new pair per style and round,
// so the count must stay above that.
constexpr int TECH_PACKS = 5000;
constexpr int STYLES = 20;
constexpr int ROUNDS = 3;
constexpr int REPORTS = 200;

// Shared by both benches and both backends; main turns it into the closing line and the exit code.
bool g_all_held = true;

void verdict(const std::string& what, double figure, double target, const char* unit = "x") {
    // The call stands left of &&, so a figure is still judged and printed after an earlier one has
    // missed its target.
    g_all_held = bench::verdict(what, figure, target, unit) && g_all_held;
}

[[noreturn]] void fail(const std::string& why) { bench::fail_bench("plm_sync", why); }

// Pads the number to four digits: 7 gives PS0007 and 4999 gives PS4999. seed and run_backend both
// name styles through it, which is how a synced style meets its stored record.
std::string style_of(int n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "PS%04d", n);
    return buffer;
}

// Writes the library in one transaction, as one commit per row would make seeding 5,000 records
// slow. The BOM of each record has a FABRIC section and no ARTWORK one, so ARTWORK items seen
// later must have come from the sync.
void seed(const fs::path& db) {
    store::with_transaction(db, [](store::Connection& conn) {
        std::vector<store::Params> packs;
        for (int s = 0; s < TECH_PACKS; ++s) {
            Json items = Json::array();
            for (int i = 0; i < 12; ++i)
                items.push_back({{"component", "Part " + std::to_string(i)}, {"supplier", "S" + std::to_string(i)}});
            Json record{{"style_code", style_of(s)},
                        {"style_name", "Style " + std::to_string(s)},
                        {"bom_data", Json::array({Json{{"section", "FABRIC"}, {"items", items}}})},
                        {"attachments_data", Json::array()}};
            packs.push_back({style_of(s), dump_json(record)});
        }
        conn.executemany("INSERT INTO tech_pack_records (style_code, record_json) VALUES (?, ?)", packs);
    });
}

// A fixed seed gives the same bytes in each run, and different seeds give different files. Random
// bytes hardly compress, so the full size has to be moved and stored.
void write_bytes(const fs::path& path, std::size_t size, unsigned seed_value) {
    std::mt19937 random(seed_value);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    std::ofstream(path, std::ios::binary) << bytes;
}

// The first page approves FIT sample n % 3 + 1, so n = 0, 1, 2, 3 give samples 1, 2, 3, 1. The
// second page rejects PRE PRODUCTION sample 1 in every report. Three or more reports in a row
// therefore hold four distinct decisions, which bench_comment_quality checks for.
fs::path comment_report(const fs::path& folder, int n) {
    test::PdfBuilder pdf;
    pdf.add_page().text(40, 50, "Fit Evaluation Report").text(40, 80, "FIT - SAMPLE " + std::to_string(n % 3 + 1) + " - APPROVED");
    for (int line = 0; line < 30; ++line) pdf.text(40, 110 + line * 18, "Comment line " + std::to_string(line) + " about the fit");
    pdf.add_page().text(40, 50, "PRE PRODUCTION - SAMPLE 1 - REJECTED");
    for (int line = 0; line < 30; ++line) pdf.text(40, 80 + line * 18, "More notes " + std::to_string(line));
    const fs::path path = folder / ("comment_" + std::to_string(n) + ".pdf");
    pdf.save(path);
    return path;
}

// One style's downloaded files and its manifest, as a download run leaves them.
std::vector<Record> prepare_style(const fs::path& root, const std::string& style, unsigned salt) {
    const fs::path folder = root / style;
    fs::create_directories(folder);
    std::vector<Record> manifest;
    // Takes the digest at the moment of the call, so a file must have its final bytes before it is
    // added.
    auto add = [&](const char* kind, const fs::path& path, Record fields = Record::object()) {
        Record entry = plm::manifest_entry(style, kind, fields);
        entry["path"] = path.string();
        entry["sha256"] = plm::file_size_and_digest(path)->second;
        manifest.push_back(entry);
    };
    for (int c = 0; c < 3; ++c) {
        const fs::path report = comment_report(folder, c);
        // Each style's reports differ from the others'.
        std::ofstream(report, std::ios::binary | std::ios::app) << "\n%" << style << c << salt;
        // The extra line is appended by a temporary stream that closes at the end of its
        // statement, so the digest covers it. It starts with %, which is a comment in PDF.
        add("comment", report);
    }
    for (int p = 0; p < 2; ++p) {
        const fs::path zip = folder / ("pattern_" + std::to_string(p) + ".zip");
        // Patterns use seeds salt * 100 + 0 and 1, artwork salt * 100 + 50 to 55. With salt 2 that
        // is 200, 201 and 250 to 255, so no two files of a style share their content.
        write_bytes(zip, 256 * 1024, salt * 100 + static_cast<unsigned>(p));
        add("pattern", zip);
    }
    for (int a = 0; a < 6; ++a) {
        const fs::path png = folder / ("art_" + std::to_string(a) + ".png");
        write_bytes(png, 48 * 1024, salt * 100 + 50 + static_cast<unsigned>(a));
        add("artwork", png,
            {{"file_name", png.filename().string()}, {"source_name", "Art_" + std::to_string(a) + ".ai"},
             {"source_section", a % 2 ? "MATERIAL" : "ARTWORK"}});
    }
    // Eleven entries: 3 comments, 2 patterns and 6 artworks. run_backend counts on this number
    // when it checks the uploads.
    return manifest;
}

// MuPDF's own text of every page of one file, nothing else: its bytes.
std::size_t file_text_bytes(fz_context* ctx, const char* path) {
    fz_document* doc = nullptr;
    std::size_t bytes = 0;
    // fz_try is built on setjmp, and a local changed inside it may lose its value when MuPDF jumps
    // out on an error. fz_var keeps doc valid for the drop below and bytes valid for the return.
    fz_var(doc);
    fz_var(bytes);
    fz_try(ctx) {
        doc = fz_open_document(ctx, path);
        const int pages = fz_count_pages(ctx, doc);
        for (int i = 0; i < pages; ++i) {
            fz_page* page = fz_load_page(ctx, doc, i);
            fz_stext_page* text = fz_new_stext_page_from_page(ctx, page, nullptr);
            fz_buffer* buffer = fz_new_buffer_from_stext_page(ctx, text);
            // With no pointer asked for, the call just returns the buffer's length.
            bytes += fz_buffer_storage(ctx, buffer, nullptr);
            fz_drop_buffer(ctx, buffer);
            fz_drop_stext_page(ctx, text);
            fz_drop_page(ctx, page);
        }
    }
    // Runs after success and after an error. If opening failed, doc is still null, which the drop
    // accepts.
    fz_always(ctx) { fz_drop_document(ctx, doc); }
    // A file that cannot be read counts as 0 bytes, and its error ends here.
    fz_catch(ctx) { bytes = 0; }
    return bytes;
}

// One context serves all the files, so its set-up is paid once per round. Without the registered
// handlers fz_open_document would not recognise a PDF.
std::size_t bare_page_text(const std::vector<fs::path>& paths) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    std::size_t bytes = 0;
    for (const fs::path& path : paths) bytes += file_text_bytes(ctx, path.c_str());
    fz_drop_context(ctx);
    return bytes;
}

// The sync's records reaching the tech-pack page: each style's as it lands,
// then the finish with all of them, over a library of 5,000 records and one
// of the styles open on its BOM tab. The longest event-loop turn meanwhile.
void bench_sync_finish(const fs::path& db, const std::string& token, const std::vector<std::string>& styles) {
    // Reads the records back from the database instead of building them, so the page is given what
    // the sync really stored. Their order follows styles, so the first record belongs to the
    // window opened below.
    std::vector<Record> saved;
    for (const std::string& style : styles)
        if (auto record = store::get_tech_pack_record(db, Json(style))) saved.push_back(*record);
    if (saved.size() != styles.size()) fail("the synced records were not stored");
    gui::TechPackModule* tech_packs = nullptr;
    auto app = bench::start_bench_app(token, {bench::bench_module(tech_packs)});
    app->switch_module("tech_pack");
    // Loading the library is waited for here, before the watch exists, so it cannot count as a
    // stall of the sync.
    if (!bench::wait_for([&] { return tech_packs->data_loaded(); }, 300000)) fail("the tech-pack page did not load");
    if (tech_packs->library().size() < std::size_t(TECH_PACKS)) fail("the library holds " + std::to_string(tech_packs->library().size()));
    gui::TechPackDetailWindow* window = gui::open_tech_pack_detail_window(*app, Record{{"style_code", styles.front()}});
    window->notebook()->setCurrentWidget(window->tab_frame("bom"));
    // The BOM tab has to be built before the measurement: the records must then refresh a tab that
    // is showing, and its first build is not in the figures.
    if (!bench::wait_for([&] { return window->build_count("bom") == 1; }, 60000)) fail("the BOM tab was not built");
    gui::techpack::TechPackSync& sync = *tech_packs->syncer();
    // These stand in for the message boxes, which would wait for a click nobody makes. The closing
    // note is dropped, while an error or a warning ends the bench.
    sync.show_auto_close_info = [](const QString&, const QString&) {};
    sync.show_error = [](const QString&, const QString& text) { fail("the finish failed: " + text.toStdString()); };
    sync.show_warning = [](QWidget*, const QString&, const QString& text) { fail("the finish warned: " + text.toStdString()); };
    // Filled by hand with what a finished sync would report, as no sync worker runs here.
    plm::TechPackSyncResult result;
    result.saved_records = saved;
    result.downloaded = result.imported = saved.size();
    result.untick_styles = styles;
    // The condition is false for good, so this simply turns the event loop for 300 ms and lets
    // work left over from loading and opening run out before the watch starts.
    bench::wait_for([] { return false; }, 300);

    qint64 stall = 0;
    double applied_ms = 0;
    {
        test::StallWatch watch("the finish of a sync", 1 << 30);
        applied_ms = bench::time_ms([&] {
            // As the sync's worker posts them: one style's records at a time, some time apart.
            for (const Record& record : saved) {
                bool done = false;
                // Posted instead of called, so the work runs inside an event-loop turn, which is
                // what the verdict is about.
                QTimer::singleShot(0, app.get(), [&] {
                    tech_packs->take_synced_tech_pack_records({record});
                    done = true;
                });
                bench::wait_for([&] { return done; });
                // The pause gives work queued by one record its own turns before the next arrives.
                // With 20 records the pauses take about 400 ms of applied_ms, and the wait after
                // the finish 300 ms more.
                bench::wait_for([] { return false; }, 20);
            }
            bool finished = false;
            QTimer::singleShot(0, app.get(), [&] {
                sync.finish_sync_tech_pack(result);
                finished = true;
            });
            // finish_sync_tech_pack can return with work still to do, so its own return is not
            // enough: finishing() has to be false too.
            bench::wait_for([&] { return finished && !sync.finishing(); });
            // Keeps the watch going a little longer, so turns queued by the finish are measured as
            // well.
            bench::wait_for([] { return false; }, 300);
        });
        stall = watch.longest_ms();
        std::printf("  the longest turn:%s; the most CPU in one turn %.0f ms\n", watch.longest_report().c_str(),
                    watch.most_cpu_ms());
    }
    // The open window shows the synced ARTWORK items.
    const auto artwork_of = [](const Record& record) {
        for (const Json& section : record.value("bom_data", Json::array()))
            if (section.value("section", "") == "ARTWORK") return int(section.value("items", Json::array()).size());
        return 0;
    };
    // Both halves are needed: equal counts alone would also hold at 0 and 0, when neither the
    // store nor the window had the artwork.
    if (artwork_of(*window->row()) == 0 || artwork_of(*window->row()) != artwork_of(saved.front()))
        fail("the open window shows " + std::to_string(artwork_of(*window->row())) + " ARTWORK items");
    std::printf("  a sync's %zu records into %zu: applied in %.0f ms, longest event-loop turn %lld ms\n", saved.size(),
                tech_packs->library().size(), applied_ms, static_cast<long long>(stall));
    verdict("longest event-loop turn applying a sync of 20 styles into 5,000 records", double(stall), 50, " ms");
    // The window and pages go before run_backend stops the server they talk to.
    app.reset();
}

// The database is created and seeded before the server opens it, and the client is pointed at the
// server once its port is known. The styles synced in the last round then feed the event-loop
// part, with the same server still running.
void run_backend(const fs::path& dir, const std::string& backend) {
    const server::ServerOptions options = bench::bench_server_options(dir, dir / "moravel.sqlite3");
    fs::create_directories(dir);
    store::init_db(options.db_path);
    seed(options.db_path);
    server::MoravelServer server(options);
    const int port = server.start_background();
    const std::string token = bench::seed_session(options.db_path);
    bench::use_bench_server(port, token);
    data::DataContext ctx(runtime_paths().db_path, net::load_server_settings(runtime_paths().server_settings_path));
    const Record settings = ctx.record_server();
    std::printf("plm_sync on %s: %d tech packs; %d styles of 3 comment reports, 2 pattern ZIPs, 6 previews\n",
                backend.c_str(), TECH_PACKS, STYLES);

    double sync_ms = 1e18, bare_ms = 1e18;
    // Counts on across the rounds, so no round meets a style that already has its files; a
    // repeated one might be skipped as uploaded and look fast.
    int style_no = 0;
    std::vector<std::string> last_synced;
    for (int round = 0; round < ROUNDS; ++round) {
        std::vector<std::pair<std::string, std::vector<Record>>> synced, bare;
        for (int s = 0; s < STYLES; ++s) {
            // Neighbouring codes, one for the sync and one for the floor: PS0000 and PS0001 first,
            // then PS0002 and PS0003.
            const std::string a = style_of(style_no++), b = style_of(style_no++);
            synced.emplace_back(a, prepare_style(dir / "downloads", a, static_cast<unsigned>(style_no)));
            // After the first pair style_no is 2, so the sync's files use salt 2 and the bare ones
            // 7779. The added 7777 keeps the two sets of contents apart, so neither side uploads
            // bytes the other has already sent.
            bare.emplace_back(b, prepare_style(dir / "downloads", b, static_cast<unsigned>(style_no) + 7777));
        }
        int uploaded = 0;
        // The files were made above, outside the timing: building PDFs and random bytes is no part
        // of the sync.
        sync_ms = std::min(sync_ms, bench::time_ms([&] {
            for (const auto& [style, manifest] : synced) {
                const auto files = data::plm::upload_sync_attachments(ctx, style, manifest, {}, {}, nullptr);
                const auto art = data::plm::upload_sync_artwork(ctx, style, manifest, {}, nullptr);
                if (!files.failed.empty() || !art.failed.empty())
                    fail("the sync failed: " + (files.failed.empty() ? art.failed[0] : files.failed[0]));
                uploaded += files.uploaded + art.uploaded;
            }
        }));
        // 20 styles of 11 files make 220. A lower count would mean that files were left out, and
        // the time would not compare with the floor's.
        if (uploaded != STYLES * 11) fail("the sync uploaded " + std::to_string(uploaded) + " files");
        // Each round replaces the list, so the styles of the last round are the ones handed to
        // bench_sync_finish.
        last_synced.clear();
        for (const auto& entry : synced) last_synced.push_back(entry.first);
        bare_ms = std::min(bare_ms, bench::time_ms([&] {
            for (const auto& [style, manifest] : bare) {
                Json names = Json::array();
                for (const Record& entry : manifest) {
                    // Artwork previews go to the BOM's bucket, comment reports and patterns to the
                    // attachments'.
                    const char* bucket = record_text(entry, "kind") == "artwork" ? "tech-pack-bom" : "tech-pack-attachments";
                    names.push_back(record_text(net::upload_shared_file(settings, record_text(entry, "path"), bucket), "url"));
                }
                // One patch carries the addresses of all eleven files, so the floor is 11 uploads
                // and 1 patch per style.
                net::save_tech_pack_record_patch(settings, style, Record{{"bench_files", names}});
            }
        }));
    }
    std::printf("  asset sync of %d styles %.1f ms, bare uploads and one patch each %.1f ms\n", STYLES, sync_ms, bare_ms);
    verdict("asset sync vs bare uploads and one patch per style (" + backend + ")", sync_ms / bare_ms, 1.5);
    bench_sync_finish(options.db_path, token, last_synced);
    // Kept connections lead to this server, so they are dropped before it stops and the next
    // backend starts without them.
    net::forget_kept_connections();
    server.stop();
}

void bench_comment_quality(const fs::path& dir) {
    const fs::path folder = dir / "reports";
    fs::create_directories(folder);
    std::vector<fs::path> paths;
    // Two pages each, so both sides read 400 pages. They are written before the timing starts.
    for (int n = 0; n < REPORTS; ++n) paths.push_back(comment_report(folder, n));
    double read_ms = 1e18, bare_ms = 1e18;
    // Two rounds more than the asset sync takes, as the best of more tries settles better on a
    // loaded machine.
    for (int round = 0; round < ROUNDS + 2; ++round) {
        plm::CommentQualityRead read;
        read_ms = std::min(read_ms, bench::time_ms([&] { read = plm::extract_comment_sample_quality_files(paths); }));
        // The 200 reports hold three FIT approvals and one PRE PRODUCTION rejection, repeated many
        // times, so a correct reading merges them into 4 decisions. A fast but wrong reading fails
        // here.
        if (read.decisions.size() != 4 || !read.errors.empty()) fail("the reports gave " + std::to_string(read.decisions.size()) + " decisions");
        std::size_t bytes = 0;
        bare_ms = std::min(bare_ms, bench::time_ms([&] { bytes = bare_page_text(paths); }));
        // Unreadable files count as 0 bytes, so this catches a floor that was fast because it read
        // nothing.
        if (bytes == 0) fail("MuPDF read no text");
    }
    std::printf("comment quality of %d reports %.1f ms, MuPDF's bare page text %.1f ms\n", REPORTS, read_ms, bare_ms);
    verdict("comment quality vs MuPDF's bare page text", read_ms / bare_ms, 1.3);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before QApplication chooses its platform. A value already in the environment
    // wins, so the windows can still be shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    // Line buffering lets each figure appear as it is measured when the output goes to a pipe or a
    // file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::run_on_bench_backends("plm_sync", run_backend);
    const fs::path reports = fs::temp_directory_path() / ("bench_plm_sync_reports_" + std::to_string(::getpid()));
    bench_comment_quality(reports);
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // change the result.
    fs::remove_all(reports, ignored);
    std::printf("plm_sync: %s\n", g_all_held ? "every target holds" : "some targets do not hold");
    return g_all_held ? 0 : 1;
}
