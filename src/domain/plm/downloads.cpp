/*
 * Chooses names for served files, puts their bytes in place and keeps an index of what was stored.
 * A name comes from the response headers or the address, is reduced to its last component and can
 * then be reserved as a free target. Saving goes through a partial file in the target's folder
 * that is renamed at the end, so a failed write leaves the old target alone. Reservations and the
 * index each have their own mutex, shared by the threads of one process. The index pairs an
 * address with a size and digest, which lets a later run recognise a file that is still unchanged.
 */
#include "domain/plm/downloads.h"

#include "core/errors.h"
#include "core/fileutil.h"
#include "core/text.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>

namespace moravel::plm {

namespace fs = std::filesystem;

namespace {

// The value -1 marks a character that is no hex digit, which percent_decoded uses to leave a
// broken escape as it stands.
int download_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A". `plus_is_space` is for query
// values; in a path a plus is an ordinary character.
std::string percent_decoded(std::string_view text, bool plus_is_space = false) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two more characters must follow the sign, otherwise a text ending in "%2" would be read
        // past its end. Such a tail is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = download_hex_digit(text[i + 1]), lo = download_hex_digit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Skips the two digits; the loop itself steps over the percent sign.
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && text[i] == '+' ? ' ' : text[i]);
    }
    return out;
}

// The last component of a name, whichever separator it uses.
std::string last_name_component(std::string_view name) {
    // A name that ends in a separator gives an empty result, which callers treat as having no
    // name.
    const std::size_t cut = name.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

std::pair<std::string, std::string> stem_and_suffix(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    // A leading dot alone does not start a suffix, so ".pdf" is all stem. "a.tar.gz" splits at the
    // last dot into "a.tar" and ".gz".
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

bool ends_with_ci(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && to_lower_ascii(text.substr(text.size() - end.size())) == to_lower_ascii(end);
}

// Takes whichever of the two file name keys stands first in the header. For example, `attachment;
// filename*=UTF-8''Tech%20Pack.pdf` gives "Tech Pack.pdf".
std::string disposition_name(std::string_view header) {
    const std::string lower = to_lower_ascii(header);
    std::size_t at = std::string::npos, value = 0;
    for (const char* key : {"filename=", "filename*="}) {
        const std::size_t found = lower.find(key);
        if (found != std::string::npos && found < at) {
            at = found;
            // The offset is found in the lowered copy but used on the original header, so the
            // lowering must not change the length.
            value = found + std::string_view(key).size();
        }
    }
    if (at == std::string::npos) return {};
    std::string_view rest = header.substr(value);
    if (rest.size() >= 7 && to_lower_ascii(rest.substr(0, 7)) == "utf-8''") rest.remove_prefix(7);
    else if (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
    // The end is looked for before decoding, so an encoded semicolon or quote inside the name does
    // not cut it short.
    const std::size_t end = rest.find_first_of("\";");
    std::string name = percent_decoded(rest.substr(0, end));
    name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
    // The folder part is cut after decoding, so a separator written as "%2F" is removed as well.
    return last_name_component(trim(name));
}

// Returns the first field with this exact key, even if its value is empty. The comparison respects
// case, which is why the caller asks for both "filename" and "fileName". For "a=1&name=x+y.pdf"
// the key "name" gives "x y.pdf".
std::string query_field(std::string_view url, std::string_view key) {
    const std::size_t q = url.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = url.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == key) return percent_decoded(pair.substr(eq + 1), true);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

std::string decoded_url_path(std::string_view url) {
    // Query and fragment go first, so a "://" inside a query value is not taken for the scheme.
    std::string_view rest = url.substr(0, url.find_first_of("?#"));
    const std::size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
        const std::size_t slash = rest.find('/');
        // An address with a host and no path gives an empty path; otherwise the host would end up
        // as the file name.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    return percent_decoded(rest);
}

// Guards reserved_targets. Both are function-local statics, so they are built on first use and
// that construction is thread-safe.
std::mutex& reservations_mutex() {
    static std::mutex m;
    return m;
}
// Lives in memory, so it keeps apart the downloads of this process and no others.
std::set<fs::path>& reserved_targets() {
    static std::set<fs::path> s;
    return s;
}

// Separate from the reservation lock, so index work does not hold up the search for a free name.
std::mutex& index_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::string resolve_download_filename(const ServedResponse& response, std::string_view url) {
    if (!response.content_disposition.empty()) {
        std::string name = disposition_name(response.content_disposition);
        if (!name.empty()) return name;
    }
    for (const char* key : {"filename", "fileName", "name"}) {
        const std::string value = last_name_component(trim(query_field(url, key)));
        if (!value.empty()) return value;
    }
    // Trailing separators are dropped next, so "/reports/a.pdf/" still yields "a.pdf" and not an
    // empty name.
    std::string path = decoded_url_path(url);
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    const std::string last = trim(last_name_component(path));
    return last.empty() ? std::string("tech-pack-report.pdf") : last;
}

std::string normalize_filename_by_response(std::string_view filename, const ServedResponse& response,
                                           std::string_view fallback_stem) {
    std::string name = last_name_component(filename);
    if (name.empty()) name = std::string(fallback_stem);
    const std::string type = to_lower_ascii(response.content_type);
    // The old suffix is replaced, not extended: "report.aspx" served as a PDF becomes
    // "report.pdf".
    auto [stem, suffix] = stem_and_suffix(name);
    if (stem.empty()) stem = std::string(fallback_stem);
    if (type.find("application/pdf") != std::string::npos) {
        // The test ignores case, so "A.PDF" keeps its own spelling.
        if (!ends_with_ci(name, ".pdf")) return stem + ".pdf";
        return name;
    }
    // A substring test, so "application/x-zip-compressed" counts too. Other types leave the name
    // as it is.
    if (type.find("zip") != std::string::npos && !ends_with_ci(name, ".zip")) return stem + ".zip";
    return name;
}

// Replaces a different suffix, so "a.zip" becomes "a.pdf". An empty name takes the fallback stem.
std::string force_pdf_name(std::string_view filename, std::string_view fallback_stem) {
    const std::string name(filename);
    if (ends_with_ci(name, ".pdf")) return name;
    std::string stem = stem_and_suffix(name).first;
    if (stem.empty()) stem = std::string(fallback_stem);
    return stem + ".pdf";
}

fs::path partial_path_for(const fs::path& folder, std::string_view name) {
    // The time stamp gives repeated saves of one name different partial files.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::string base = last_name_component(name);
    // Leaves room for the added parts: with 19 digits of nanoseconds the longest name is 1 + 180 +
    // 1 + 19 + 5 = 206 bytes.
    if (base.size() > 180) base.resize(180);
    return folder / ("." + base + "." + std::to_string(ns) + ".part");
}

bool is_partial_file_name(std::string_view name) {
    // The shortest match has seven characters, such as ".x.part"; ".part" alone is refused. The
    // stamp itself is not checked.
    return name.size() > 6 && name.front() == '.' && name.substr(name.size() - 5) == ".part";
}

// Only chooses the path. The file appears when a caller writes, renames or copies to it.
PartialFile::PartialFile(const fs::path& folder, std::string_view name) : path_(partial_path_for(folder, name)) {}

PartialFile::~PartialFile() {
    if (committed_) return;
    std::error_code ec;
    // The error code form does not throw for a file system error, which matters in a destructor; a
    // partial file that was never created is no problem.
    fs::remove(path_, ec);
}

void PartialFile::commit(const fs::path& target) {
    std::error_code ec;
    fs::rename(path_, target, ec);
    if (ec) throw AppError("Khong luu duoc tep " + target.string() + ": " + ec.message());
    // Set after the rename worked. On failure the flag stays false and the destructor removes the
    // partial file.
    committed_ = true;
}

// The partial file sits in the target's own folder, so the final rename stays within one
// directory.
void write_download_whole(const fs::path& target, std::string_view bytes) {
    PartialFile partial(target.parent_path(), target.filename().string());
    {
        std::ofstream out(partial.path(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffered bytes, so a full disk shows in the stream state tested
        // next. A failed open is caught by the same test. The block ends before the commit, so the
        // file is closed when it is renamed.
        out.close();
        if (!out) throw AppError("Khong ghi duoc tep " + target.string());
    }
    partial.commit(target);
}

void place_download_whole(const fs::path& source, const fs::path& target) {
    PartialFile partial(target.parent_path(), target.filename().string());
    std::error_code ec;
    // A rename is tried first because it needs no copying when both places share a file system.
    fs::rename(source, partial.path(), ec);
    if (ec) {
        // Another file system: copy, then the partial file takes the name.
        ec.clear();
        fs::copy_file(source, partial.path(), fs::copy_options::overwrite_existing, ec);
        if (ec) throw AppError("Khong chep duoc tep tai ve sang " + target.string() + ": " + ec.message());
        // The bytes are already copied, so a source that cannot be removed does not fail the
        // download.
        fs::remove(source, ec);
    }
    partial.commit(target);
}

TargetReservation::~TargetReservation() { release(); }

TargetReservation::TargetReservation(TargetReservation&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from path has no promised value. Clearing it makes the other object's release do
    // nothing, so the name is given up once.
    other.path_.clear();
}

TargetReservation& TargetReservation::operator=(TargetReservation&& other) noexcept {
    if (this != &other) {
        // The name held so far is freed before the new one is taken over; the self-assignment
        // check keeps an object from freeing its own name.
        release();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

void TargetReservation::release() {
    // An empty path means nothing is held, so a second release is harmless. Returning before the
    // lock also matters when reserve_free_target moves its result out while it still holds this
    // mutex.
    if (path_.empty()) return;
    std::lock_guard lock(reservations_mutex());
    reserved_targets().erase(path_);
    path_.clear();
}

TargetReservation reserve_free_target(const fs::path& folder, std::string_view name) {
    const auto [stem, suffix] = stem_and_suffix(std::string(name));
    // Held from the search to the insertion, so two threads cannot both find the same name free.
    std::lock_guard lock(reservations_mutex());
    fs::path candidate = folder / std::string(name);
    std::error_code ec;
    // Looking at the link itself makes a dangling symbolic link count as taken. If "a.pdf" exists
    // and "a_2.pdf" is reserved, the result is "a_3.pdf".
    for (int counter = 2; fs::exists(fs::symlink_status(candidate, ec)) || reserved_targets().count(candidate);
         ++counter)
        candidate = folder / (stem + "_" + std::to_string(counter) + suffix);
    reserved_targets().insert(candidate);
    TargetReservation r;
    r.path_ = candidate;
    return r;
}

Record manifest_entry(std::string_view style_code, std::string_view kind, const Record& fields) {
    Record entry = Record::object();
    entry["style_code"] = std::string(style_code);
    entry["kind"] = std::string(kind);
    // The two arguments win over fields with the same keys.
    for (const auto& [key, value] : fields.items())
        if (key != "style_code" && key != "kind") entry[key] = value;
    return entry;
}

std::string style_summary_line(std::string_view style_code, std::string_view url, const std::vector<std::string>& paths) {
    std::string joined;
    for (const std::string& p : paths) joined += (joined.empty() ? "" : " | ") + p;
    return std::string(style_code) + ": " + std::string(url) + " -> " + (paths.empty() ? "no files selected" : joined);
}

std::string skipped_style_line(std::string_view style_code) {
    return std::string(style_code) + ": SKIPPED -> style not found";
}

// Missing or blank values show as "-", and a baby list that is absent or no array counts as 0.
std::string metadata_message(std::string_view style_code, const Record& metadata) {
    const std::string year = record_trimmed(metadata, "season_year");
    const std::string lead = record_trimmed(metadata, "lead_style_no");
    const auto babies = metadata.contains("baby_styles") && metadata["baby_styles"].is_array()
                            ? metadata["baby_styles"].size()
                            : std::size_t{0};
    return "Da doc Season Year va Lead/Baby Style cho " + std::string(style_code) + ": year=" +
           (year.empty() ? "-" : year) + ", lead=" + (lead.empty() ? "-" : lead) + ", baby=" + std::to_string(babies);
}

// Reads in blocks of 1 << 20 = 1,048,576 bytes, so memory use does not grow with the file. The
// size is counted from the bytes hashed, so size and digest describe the same read.
std::optional<std::pair<std::uintmax_t, std::string>> file_size_and_digest(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return std::nullopt;
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    std::uintmax_t size = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last block is usually short and sets the stream's fail state, yet its bytes count.
        // They must be hashed before the loop tests the stream again.
        const auto got = in.gcount();
        if (got <= 0) break;
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(got));
        size += static_cast<std::uintmax_t>(got);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    // The end of the file also stops the loop, so a real read error is told apart by the bad
    // state. The context is already freed at this point.
    if (in.bad()) return std::nullopt;
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, two characters per byte, so a SHA-256 digest becomes 64 characters.
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return std::make_pair(size, text);
}

namespace {

// The caller must hold index_mutex. That mutex is not recursive, so record_download uses this
// function and not read_download_index.
std::vector<StoredDownload> read_index_unlocked(const fs::path& download_dir) {
    std::vector<StoredDownload> out;
    const auto text = read_file(download_dir / DOWNLOAD_INDEX_FILE);
    if (!text) return out;
    // With exceptions turned off, broken JSON gives a value that is no object, and the next test
    // turns it into an empty list.
    const Json doc = Json::parse(*text, nullptr, false);
    if (!doc.is_object() || !doc.contains("files") || !doc["files"].is_array()) return out;
    for (const Json& f : doc["files"]) {
        if (!f.is_object()) continue;
        StoredDownload d;
        d.path = record_text(f, "path");
        d.url = record_text(f, "url");
        d.sha256 = record_text(f, "sha256");
        d.etag = record_text(f, "etag");
        d.last_modified = record_text(f, "last_modified");
        d.size = static_cast<std::uintmax_t>(record_number(f, "size", 0));
        // An entry without a path cannot be matched to a file and is left out.
        if (!d.path.empty()) out.push_back(std::move(d));
    }
    return out;
}

}  // namespace

std::vector<StoredDownload> read_download_index(const fs::path& download_dir) {
    std::lock_guard lock(index_mutex());
    return read_index_unlocked(download_dir);
}

void record_download(const fs::path& download_dir, const StoredDownload& entry) {
    // Covers reading, changing and writing as one step; otherwise two threads could each write
    // back a list lacking the other's entry.
    std::lock_guard lock(index_mutex());
    std::vector<StoredDownload> files = read_index_unlocked(download_dir);
    files.erase(std::remove_if(files.begin(), files.end(), [&](const StoredDownload& d) { return d.path == entry.path; }),
                files.end());
    // The newest entry goes last, and unchanged_download_for relies on this by searching from the
    // end. The file is rebuilt from this list alone.
    files.push_back(entry);
    Json list = Json::array();
    for (const StoredDownload& d : files)
        list.push_back({{"path", d.path}, {"size", d.size}, {"sha256", d.sha256}, {"url", d.url}, {"etag", d.etag},
                        {"last_modified", d.last_modified}});
    atomic_write_file(download_dir / DOWNLOAD_INDEX_FILE, Json{{"files", list}}.dump(2));
}

// Needs the exact address and the same folder text, then checks the file on disk. If the newest
// entry fails the check, older ones are still tried.
std::optional<StoredDownload> unchanged_download_for(const fs::path& download_dir, std::string_view url,
                                                    const fs::path& folder) {
    std::vector<StoredDownload> files = read_download_index(download_dir);
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        if (it->url != url || fs::path(it->path).parent_path() != folder) continue;
        // Works on a copy of the index with the lock already released, so hashing a large file
        // does not block other threads.
        const auto now = file_size_and_digest(it->path);
        if (now && now->first == it->size && now->second == it->sha256) return *it;
    }
    return std::nullopt;
}

}  // namespace moravel::plm
