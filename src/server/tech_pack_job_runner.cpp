#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "domain/techpack/tech_pack_merge.h"
#include "server/routes.h"
#include "server/rule_transactions.h"
#include "server/safe_path.h"
#include "server/server.h"
#include "server/tech_pack_jobs.h"
#include "server/tech_pack_reader_process.h"
#include "store/tech_pack_jobs.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace moravel::server {

namespace {

// Buckets of the shared-file store that imported files go to.
constexpr const char* IMAGE_BUCKET = "tech_packs";
constexpr const char* SOURCE_BUCKET = "tech_pack_sources";
// Files of jobs that no longer run are removed after a day; ended jobs after 30.
constexpr std::int64_t ABANDONED_SECONDS = 24 * 3600;
constexpr std::int64_t ENDED_JOB_SECONDS = 30 * 24 * 3600;
constexpr auto HOUSEKEEPING_EVERY = std::chrono::hours(1);

struct Cancelled {};
struct JobTakenOver {};
// The PDF library could not read the file; `library_text` is its own words, for the log.
struct UnreadablePdf {
    std::string library_text;
};

// Letters, digits, ".", "-" and "_" of a file name; the rest become "_".
std::string stored_name_part(const std::string& name) {
    std::string out;
    for (char c : name) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
        out += keep ? c : '_';
    }
    while (!out.empty() && out.front() == '.') out.erase(out.begin());
    return out.empty() ? "file" : out;
}

// Moves (or copies) `from` into the store as `target`: whole or not at all.
void place_file(const fs::path& from, const fs::path& target, bool keep_source) {
    fs::create_directories(target.parent_path());
    std::error_code ec;
    if (!keep_source) {
        fs::rename(from, target, ec);
        if (!ec) return;
    }
    fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".tmp");
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw AppError("Cannot store " + from.filename().string() + " on the server: " + ec.message());
    }
}

// Every text of the record that names a local file written for the import
// becomes its address in the shared-file store; another path inside the
// job's folder is dropped, so no server path reaches a record.
void replace_local_paths(Json& value, const std::map<std::string, std::string>& addresses,
                         const std::string& job_folder) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (auto it = addresses.find(text); it != addresses.end()) value = it->second;
        else if (!job_folder.empty() && text.rfind(job_folder, 0) == 0) value = "";
    } else if (value.is_array() || value.is_object()) {
        for (auto& item : value) replace_local_paths(item, addresses, job_folder);
    }
}

std::filesystem::path default_reader_program() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("moravel-server") : reader_program_for(self);
}

std::string host_name() {
    char name[256] = {0};
    if (::gethostname(name, sizeof name - 1) != 0) return "host";
    return name;
}

void log_line(const std::string& text) {
    std::cerr << "[" << now_local_iso() << "] " << text << "\n";
}

}  // namespace

std::filesystem::path reader_program_for(const std::filesystem::path& self) {
    std::error_code ec;
    const fs::path beside = self.parent_path() / "moravel-server";
    if (fs::exists(beside, ec)) return beside;
    return self.filename() == "moravel-server" ? self : fs::path("moravel-server");
}

fs::path tech_pack_import_folder(const fs::path& shared_dir) { return shared_dir / ".tech_pack_imports"; }

struct TechPackJobRunner::Impl {
    explicit Impl(const ServerOptions& server_options) : options(server_options) {}

    const ServerOptions& options;
    TechPackJobOptions settings;
    std::string worker_id;
    fs::path imports;
    fs::path program;

    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool stopping = false;
    int wakes = 0;
    std::set<std::string> running;  // job ids this process reads now
    std::atomic<bool> cancel{false};
    std::vector<std::thread> readers;
    std::thread keeper;

    void read_loop();
    void keep_loop();
    void housekeeping();
    void process(const store::TechPackImportJob& job, TechPackReaderProcess& reader);
    Record read_in_child(TechPackReaderProcess& reader, const fs::path& pdf, const fs::path& previews);
    void publish(Record& record, const store::TechPackImportJob& job, const fs::path& pdf, const fs::path& previews,
                 std::vector<fs::path>& published);
};

void TechPackJobRunner::Impl::read_loop() {
    // This thread's reader process, kept from file to file; it ends with the thread.
    TechPackReaderProcess reader(program, settings.read_memory_mb);
    while (true) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
        }
        std::optional<store::TechPackImportJob> job;
        try {
            std::int64_t now = store::epoch_seconds_now();
            if (store::tech_pack_import_work_waiting(options.db_path, now))
                job = store::claim_tech_pack_import_job(options.db_path, worker_id, now, now + settings.lease_seconds);
        } catch (const std::exception& error) {
            log_line(std::string("tech-pack import: cannot take a job: ") + error.what());
        }
        if (job) {
            process(*job, reader);
            continue;
        }
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(std::max(50, settings.poll_milliseconds)),
                         [&] { return stopping || wakes > 0; });
        if (wakes > 0) --wakes;
    }
}

void TechPackJobRunner::Impl::keep_loop() {
    const auto renew_every = std::chrono::seconds(std::max(1, settings.lease_seconds / 3));
    auto next_housekeeping = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex);
    while (!stopping) {
        std::vector<std::string> ids(running.begin(), running.end());
        bool tidy = std::chrono::steady_clock::now() >= next_housekeeping;
        lock.unlock();
        try {
            store::renew_tech_pack_import_leases(options.db_path, worker_id, ids,
                                                 store::epoch_seconds_now() + settings.lease_seconds);
            if (tidy) {
                housekeeping();
                next_housekeeping = std::chrono::steady_clock::now() + HOUSEKEEPING_EVERY;
            }
        } catch (const std::exception& error) {
            log_line(std::string("tech-pack import: cannot renew job leases: ") + error.what());
        }
        lock.lock();
        changed.wait_for(lock, renew_every, [&] { return stopping; });
    }
}

// Folders of jobs that no longer run, left more than a day, and jobs ended long ago.
void TechPackJobRunner::Impl::housekeeping() {
    std::int64_t now = store::epoch_seconds_now();
    store::delete_finished_tech_pack_import_jobs(options.db_path, now - ENDED_JOB_SECONDS);
    std::error_code ec;
    if (!fs::is_directory(imports, ec)) return;
    auto unfinished = store::list_unfinished_tech_pack_import_job_ids(options.db_path);
    std::set<std::string> keep(unfinished.begin(), unfinished.end());
    const auto file_now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(imports, ec)) {
        std::string job_id = entry.path().filename().string();
        std::error_code entry_ec;
        auto touched = fs::last_write_time(entry.path(), entry_ec);
        if (entry_ec || keep.count(job_id)) continue;
        if (file_now - touched > std::chrono::seconds(ABANDONED_SECONDS)) fs::remove_all(entry.path(), entry_ec);
    }
}

Record TechPackJobRunner::Impl::read_in_child(TechPackReaderProcess& reader, const fs::path& pdf,
                                              const fs::path& previews) {
    using Outcome = TechPackReaderProcess::Outcome;
    auto result = reader.read(pdf, previews, std::chrono::seconds(std::max(1, settings.read_seconds)), cancel);
    if (result.outcome == Outcome::Cancelled) throw Cancelled{};
    if (result.outcome == Outcome::NotStarted)
        throw AppError("The tech-pack reader could not be started: " + result.error);
    if (result.outcome == Outcome::TimedOut)
        throw AppError("Reading the file was stopped: it took longer than the " +
                       std::to_string(settings.read_seconds) + "-second limit.");
    if (result.outcome != Outcome::Reply)
        throw AppError("The tech-pack reader stopped unexpectedly while reading the file.");
    Json& reply = result.reply;
    const std::string memory_text = "Reading the file was stopped: it needed more than the " +
                                    std::to_string(settings.read_memory_mb) + " MB memory limit.";
    if (auto it = reply.find("record"); it != reply.end() && it->is_object()) return std::move(*it);
    // A process that ran out of memory starts afresh for the next file.
    if (reply.value("error_kind", "") == "memory") {
        reader.end();
        throw AppError(memory_text);
    }
    // The reader's own messages reach the user as they are; the PDF library's do not.
    if (auto it = reply.find("error"); it != reply.end()) {
        std::string text = trim(json_text(*it));
        // The PDF platform's failed allocation under the memory limit.
        if (text.find("malloc") != std::string::npos && text.find("failed") != std::string::npos) {
            reader.end();
            throw AppError(memory_text);
        }
        if (reply.value("error_kind", "") == domain::techpack::TECH_PACK_UNREADABLE_PDF_OUTCOME)
            throw UnreadablePdf{text};
        throw AppError(text.empty() ? "The file could not be read." : text);
    }
    reader.end();
    throw AppError("The tech-pack reader stopped unexpectedly while reading the file.");
}

void TechPackJobRunner::Impl::publish(Record& record, const store::TechPackImportJob& job, const fs::path& pdf,
                                      const fs::path& previews, std::vector<fs::path>& published) {
    std::map<std::string, std::string> addresses;
    const fs::path shared = options.shared_dir;
    std::error_code ec;
    std::vector<fs::path> images;
    for (const auto& entry : fs::directory_iterator(previews, ec))
        if (entry.is_regular_file(ec)) images.push_back(entry.path());
    for (const auto& image : images) {
        std::string stored = new_hex_id().substr(0, 12) + "_" + stored_name_part(image.filename().string());
        place_file(image, shared / IMAGE_BUCKET / stored, false);
        published.push_back(shared / IMAGE_BUCKET / stored);
        addresses[image.string()] = shared_file_address(options, shared_file_path(IMAGE_BUCKET, stored));
    }
    // The record's source file is the upload kept in the store, which users can open.
    std::string stored = new_hex_id().substr(0, 12) + "_" + stored_name_part(job.filename);
    place_file(pdf, shared / SOURCE_BUCKET / stored, true);
    published.push_back(shared / SOURCE_BUCKET / stored);
    addresses[pdf.string()] = shared_file_address(options, shared_file_path(SOURCE_BUCKET, stored));
    replace_local_paths(record, addresses, (imports / job.job_id).string() + "/");
}

void TechPackJobRunner::Impl::process(const store::TechPackImportJob& job, TechPackReaderProcess& reader) {
    {
        std::lock_guard lock(mutex);
        running.insert(job.job_id);
    }
    // The upload keeps its own name: the reader falls back on it for the style code.
    const fs::path folder = imports / job.job_id;
    const fs::path pdf = folder / job.filename;
    // A folder per run: a run whose lease was handed on never shares one with the next.
    const fs::path previews = folder / ("previews-" + std::to_string(job.attempts));
    std::vector<fs::path> published;
    auto discard_published = [&] {
        std::error_code ec;
        for (const auto& file : published) fs::remove(file, ec);
        published.clear();
    };
    bool ended = false;
    std::string outcome_text;
    try {
        std::error_code ec;
        if (!is_safe_name(job.filename) || !fs::is_regular_file(pdf, ec))
            throw AppError("The uploaded file is no longer on the server.");
        const std::string signature = domain::techpack::build_tech_pack_source_signature(pdf);
        fs::remove_all(previews, ec);
        Record read = read_in_child(reader, pdf, previews);
        auto prepared =
            domain::techpack::prepare_tech_pack_import(std::move(read), signature, job.target_style_code, now_local_text());
        if (!prepared) throw AppError(domain::techpack::missing_style_code_message(job.filename));
        publish(*prepared, job, pdf, previews, published);
        auto stored = server::import_tech_pack_into_store(
            options.db_path, *prepared, [&](store::Connection& conn, const domain::techpack::TechPackStoreImport& result) {
                if (!store::finish_tech_pack_import_job(conn, job.job_id, worker_id, "done", "", result.style_code,
                                                        store::epoch_seconds_now(), result.status))
                    throw JobTakenOver{};
            });
        ended = true;
        outcome_text = stored.status + " " + stored.style_code;
        // A duplicate changed nothing: the files placed for it go again.
        if (stored.status != "imported") discard_published();
    } catch (const Cancelled&) {
        discard_published();
        try {
            store::release_tech_pack_import_job(options.db_path, job.job_id, worker_id);
        } catch (const std::exception&) {
            // The lease runs out and the job is queued again.
        }
        outcome_text = "handed back";
    } catch (const JobTakenOver&) {
        // Its lease passed and another run holds it now: that run ends it.
        discard_published();
        outcome_text = "taken over";
    } catch (const UnreadablePdf& unreadable) {
        discard_published();
        // The library's words go to the log; the job keeps the system's, and an outcome the client words.
        log_line("tech-pack import job " + job.job_id + ": " +
                 replace_all(replace_all(unreadable.library_text, pdf.string(), job.filename), imports.string(), ""));
        const std::string text = domain::techpack::unreadable_pdf_message(job.filename);
        outcome_text = "error: " + text;
        try {
            ended = store::finish_tech_pack_import_job(options.db_path, job.job_id, worker_id, "error", text, "",
                                                       store::epoch_seconds_now(),
                                                       std::string(domain::techpack::TECH_PACK_UNREADABLE_PDF_OUTCOME));
        } catch (const std::exception& store_error) {
            log_line(std::string("tech-pack import: cannot end job: ") + store_error.what());
        }
    } catch (const std::exception& error) {
        discard_published();
        // Messages name the file as its user knows it, never by its place on the server.
        std::string text = replace_all(error.what(), pdf.string(), job.filename);
        text = replace_all(text, imports.string(), "");
        outcome_text = "error: " + text;
        try {
            ended = store::finish_tech_pack_import_job(options.db_path, job.job_id, worker_id, "error", text, "",
                                                       store::epoch_seconds_now());
        } catch (const std::exception& store_error) {
            log_line(std::string("tech-pack import: cannot end job: ") + store_error.what());
        }
    }
    // A process that was killed is replaced at once, so the next file does not wait for its start.
    if (!cancel.load()) reader.start();
    std::error_code ec;
    fs::remove_all(previews, ec);
    if (ended) fs::remove_all(folder, ec);
    if (options.log_requests) log_line("tech-pack import job " + job.job_id + ": " + outcome_text);
    std::lock_guard lock(mutex);
    running.erase(job.job_id);
}

TechPackJobRunner::TechPackJobRunner(const ServerOptions& options) : impl_(std::make_unique<Impl>(options)) {}

TechPackJobRunner::~TechPackJobRunner() { stop(); }

void TechPackJobRunner::start() {
    Impl& impl = *impl_;
    if (impl.started) return;
    impl.settings = impl.options.tech_pack_jobs;
    impl.worker_id = host_name() + ":" + std::to_string(::getpid()) + ":" + new_hex_id().substr(0, 8);
    impl.imports = tech_pack_import_folder(impl.options.shared_dir);
    impl.program = impl.settings.reader_program.empty() ? default_reader_program() : impl.settings.reader_program;
    std::error_code ec;
    fs::create_directories(impl.imports, ec);
    // The job table is the store's own: the server's bind() made the store ready (init_db) just before.
    impl.started = true;
    impl.stopping = false;
    impl.cancel = false;
    for (int i = 0; i < impl.settings.readers; ++i) impl.readers.emplace_back([&impl] { impl.read_loop(); });
    impl.keeper = std::thread([&impl] { impl.keep_loop(); });
}

void TechPackJobRunner::stop() {
    Impl& impl = *impl_;
    {
        std::lock_guard lock(impl.mutex);
        if (!impl.started) return;
        impl.stopping = true;
    }
    // Reads under way are stopped; their jobs go back to the queue.
    impl.cancel = true;
    impl.changed.notify_all();
    for (auto& thread : impl.readers)
        if (thread.joinable()) thread.join();
    impl.readers.clear();
    if (impl.keeper.joinable()) impl.keeper.join();
    impl.started = false;
}

void TechPackJobRunner::wake() {
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->wakes;
    }
    impl_->changed.notify_all();
}

}  // namespace moravel::server
