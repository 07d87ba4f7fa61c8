/*
 * Checks a signed update manifest, downloads the package it names and prepares the script that
 * installs it. The check fetches the manifest, verifies it and returns a flat record, which
 * verdict_of_update_result turns back into the verdict that the download needs. The signature
 * covers the package's size and hash, and the download is held to both before its path is
 * returned. Signing and verifying build their bytes with the same function, so a change there
 * affects both sides. The installer step relies on the package lying in its own private folder,
 * because it puts the script beside it.
 */
#include "data/app_update.h"

#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/url.h"
#include "core/whole_number.h"
#include "net/http_client.h"
#include "net/server_settings.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <vector>

namespace moravel::data {

// The maker's release key.
const char* const APP_UPDATE_PUBLIC_KEY_PEM =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAXy/gPGi+TZ2Ok/NzsWOhhPsYxhu6zit+bnlECAT6+H8=\n"
    "-----END PUBLIC KEY-----\n";

namespace {

// These deleters tie the OpenSSL objects to unique_ptr, so the early returns and throws below need
// no cleanup of their own.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Reads a PEM key and returns null both when it cannot be parsed and when it is not Ed25519, so
// callers have one case to test. The memory BIO reads the caller's bytes in place, without a copy.
PkeyPtr read_update_key(std::string_view pem, bool private_key) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    EVP_PKEY* key = private_key ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    // The key has no owner yet at this point, so a key of the wrong type is freed by hand.
    if (key && EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return PkeyPtr(key);
}

// Accepts base64 with line breaks or blanks in it; empty text, a length that is not a multiple of
// four or a foreign character gives nullopt.
std::optional<std::string> decode_base64(std::string_view text) {
    std::string clean;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) clean.push_back(c);
    if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
    // Four characters make three bytes: an Ed25519 signature of 64 bytes is 88 characters long and
    // needs room for 66 here.
    std::string out(clean.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes, so they are taken off again: 66 decoded bytes
    // less two "=" give the 64 of the signature. Text made of "=" alone gives a pad as long as the
    // text and is refused below.
    std::size_t pad = clean.size() - clean.find_last_not_of('=') - 1;
    if (pad > 2) return std::nullopt;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// Lower case only, because file_sha256_hex writes lower case and the digests are compared as plain
// text; an upper-case digest could not match.
bool is_lower_hex64(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Compares exact names, so the host must come in lower case and an IPv6 address with its brackets,
// the way url_scheme_host returns them.
bool is_loopback_host(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// The scheme and host of an absolute address ("" when it has none).
std::pair<std::string, std::string> url_scheme_host(const std::string& url) {
    auto colon = url.find("://");
    if (colon == std::string::npos) return {};
    std::string scheme = to_lower_ascii(url.substr(0, colon));
    std::string rest = url.substr(colon + 3);
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    // Everything up to the last "@" is user information, so "localhost@other" has the host "other"
    // and does not pass for loopback.
    if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    std::string host = authority;
    // A bracketed IPv6 address contains colons itself, so it is cut after the bracket:
    // "[::1]:8080" gives "[::1]". Other hosts end at the first colon.
    if (!host.empty() && host.front() == '[') host = host.substr(0, host.find(']') + 1);
    else host = host.substr(0, host.find(':'));
    return {scheme, to_lower_ascii(host)};
}

}  // namespace

// Produces the exact bytes that are signed, without the signature itself. Changing a key, a
// value's type or the dump options makes signatures over the former bytes fail.
std::string update_manifest_signed_text(const UpdateManifest& m) {
    Json body = Json::object();
    body["version"] = m.version;
    body["channel"] = m.channel;
    body["download_url"] = m.download_url;
    body["size"] = m.size;
    body["sha256"] = m.sha256;
    body["notes"] = m.notes;
    // Compact, with UTF-8 left unescaped; invalid UTF-8 in a field is replaced, so it does not
    // make the dump throw.
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string sign_update_manifest(const UpdateManifest& manifest, std::string_view private_key_pem) {
    PkeyPtr key = read_update_key(private_key_pem, true);
    if (!key) throw AppError("The signing key is not an Ed25519 private key.");
    MdCtxPtr ctx(EVP_MD_CTX_new());
    std::string text = update_manifest_signed_text(manifest);
    std::size_t length = 0;
    // Ed25519 does its own hashing, hence no digest is named. The first EVP_DigestSign call has no
    // output buffer and only reports the length; the second one signs.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        throw AppError("The manifest could not be signed.");
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        throw AppError("The manifest could not be signed.");
    signature.resize(length);
    return base64_encode(signature);
}

// Tests in a fixed order and stops at the first refusal: shape, signature, values, channel,
// address. The verdict becomes ok only at the very end.
ManifestVerdict verify_update_manifest(const Record& manifest, std::string_view manifest_url,
                                       std::string_view public_key_pem, std::string_view current_version,
                                       std::string_view channel) {
    ManifestVerdict verdict;
    // A refusal after the fields were read leaves verdict.manifest filled, so callers have to look
    // at ok before they use it.
    auto refuse = [&](std::string message) {
        verdict.ok = false;
        verdict.update_available = false;
        verdict.message = std::move(message);
        return verdict;
    };
    if (!manifest.is_object()) return refuse("The update manifest is not a JSON object.");
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        auto it = manifest.find(key);
        if (it == manifest.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    UpdateManifest m;
    auto version = text_of("version");
    auto manifest_channel = text_of("channel");
    auto download = text_of("download_url");
    auto digest = text_of("sha256");
    auto notes = text_of("notes");
    auto signature = text_of("signature");
    auto size_it = manifest.find("size");
    // Tested ahead of the other fields, so an unsigned manifest is reported as unsigned and not as
    // incomplete.
    if (!signature || trim(*signature).empty()) return refuse("The update manifest is not signed.");
    // The size has to be a non-negative JSON integer; -1, 1.5 and "10" all count as incomplete.
    if (!version || !manifest_channel || !download || !digest || size_it == manifest.end() ||
        !size_it->is_number_unsigned())
        return refuse("The update manifest is incomplete.");
    m.version = *version;
    m.channel = *manifest_channel;
    m.download_url = *download;
    m.size = size_it->get<std::uint64_t>();
    m.sha256 = *digest;
    // Notes are optional: a manifest without them is verified as if they were empty, so it must
    // have been signed that way.
    m.notes = notes.value_or("");
    verdict.manifest = m;

    PkeyPtr key = read_update_key(public_key_pem, false);
    auto raw = decode_base64(*signature);
    if (!key) return refuse("The update key of this program cannot be read.");
    // Rebuilt from the parsed values before they are trimmed. The manifest's layout and extra keys
    // therefore do not matter, while a changed value, even by a blank, breaks the signature.
    std::string signed_text = update_manifest_signed_text(m);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!raw || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(raw->data()), raw->size(),
                         reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size()) != 1)
        return refuse("The update manifest's signature is not the maker's.");

    // Follows the signature check, so these messages concern values the key holder signed. The
    // zero size is refused here because the download uses the size as its cap.
    if (trim(m.version).empty() || !is_lower_hex64(m.sha256) || m.size == 0 || trim(m.download_url).empty())
        return refuse("The update manifest is incomplete.");
    if (m.channel != channel) return refuse("The update manifest is for another release channel.");
    // The download address may be relative to the manifest's. The HTTPS rule is applied to the
    // resolved address, since that is the one fetched.
    verdict.download_url = net::resolve_url(manifest_url, trim(m.download_url));
    auto [scheme, host] = url_scheme_host(verdict.download_url);
    // Plain HTTP is accepted for the loopback names only.
    if (host.empty() || !(scheme == "https" || (scheme == "http" && is_loopback_host(host))))
        return refuse("The update download address must use HTTPS.");
    verdict.ok = true;
    // An equal or older version is still a valid manifest: ok stays true and only update_available
    // is false.
    verdict.update_available = net::compare_versions(current_version, m.version) < 0;
    return verdict;
}

// Turns failures of the fetch and refusals of the manifest into a record with ok false and a
// message. Such a record has only three keys, so a reader must test ok before it uses the others.
Record check_signed_update_manifest(const Record& settings, std::string_view current_version,
                                    std::string_view channel, std::string_view public_key_pem) {
    auto failure = [](std::string message) {
        return Record{{"ok", false}, {"update_available", false}, {"message", std::move(message)}};
    };
    std::string url = record_trimmed(settings, "update_manifest_url");
    if (url.empty()) return failure("Update Manifest URL is empty.");
    Record manifest;
    try {
        manifest = net::fetch_json_object(url, net::settings_timeout_seconds(settings));
    } catch (const net::HttpStatusError& e) {
        // A 404 is taken as a server without updates, not as a read error.
        if (e.status() == 404) return failure("This server offers no updates.");
        return failure("Unable to read update manifest: HTTP Error " + std::to_string(e.status()) + ": " + e.reason());
    } catch (const net::ConnectionError& e) {
        return failure(std::string("Unable to read update manifest: Connection failed: ") + e.what());
    } catch (const std::exception& e) {
        return failure(std::string("Unable to read update manifest: ") + e.what());
    }
    ManifestVerdict verdict = verify_update_manifest(manifest, url, public_key_pem, current_version, channel);
    if (!verdict.ok) return failure("No update: " + verdict.message);
    // verdict_of_update_result reads these keys back by name, so a renamed key has to change in
    // both places.
    Record result{{"ok", true},
                  {"update_available", verdict.update_available},
                  {"current_version", std::string(current_version)},
                  {"remote_version", trim(verdict.manifest.version)},
                  {"download_url", verdict.download_url},
                  {"notes", trim(verdict.manifest.notes)},
                  {"channel", verdict.manifest.channel},
                  {"size", verdict.manifest.size},
                  {"sha256", verdict.manifest.sha256}};
    result["message"] = verdict.update_available ? "New version available: " + trim(verdict.manifest.version)
                                                 : "Current version " + std::string(current_version) + " is up to date.";
    return result;
}

// Rebuilds a verdict from the flat record without checking the signature again. Here ok means that
// an update is there to fetch: a result that is up to date gives ok false, and
// download_update_package then throws with the message set below.
ManifestVerdict verdict_of_update_result(const Record& result) {
    ManifestVerdict verdict;
    auto flag = [&](const char* key) {
        auto it = result.find(key);
        return it != result.end() && it->is_boolean() && it->get<bool>();
    };
    verdict.ok = result.is_object() && flag("ok") && flag("update_available");
    verdict.update_available = verdict.ok;
    verdict.download_url = record_trimmed(result, "download_url");
    verdict.manifest.version = record_trimmed(result, "remote_version");
    // The result holds only the resolved address, so it fills both the verdict and the manifest,
    // which then no longer carries the signed text.
    verdict.manifest.download_url = verdict.download_url;
    verdict.manifest.sha256 = record_trimmed(result, "sha256");
    verdict.manifest.channel = record_trimmed(result, "channel");
    verdict.manifest.notes = record_trimmed(result, "notes");
    auto size = result.is_object() ? result.find("size") : result.end();
    // A missing or malformed size becomes 0, which the download refuses.
    verdict.manifest.size = size != result.end() && size->is_number_unsigned() ? size->get<std::uint64_t>() : 0;
    if (!verdict.ok) verdict.message = "No app update is available.";
    return verdict;
}

// Hashes in chunks of 1 MiB, so memory use does not grow with the package.
std::string file_sha256_hex(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw AppError("Cannot read " + path.string());
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw AppError("SHA-256 is not available.");
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and ends the loop, yet its bytes still count;
        // gcount tells how many there are.
        std::streamsize n = in.gcount();
        if (n > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    // Reaching the end of the file also sets the fail state, so only bad() marks a real read error
    // here.
    if (in.bad()) throw AppError("Cannot read " + path.string());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of each byte comes first, so 0xAF becomes "af".
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

// The size is compared first, which spares hashing a package that cannot match. A missing file
// gives false, but one that cannot be opened for hashing throws.
bool update_package_matches(const std::filesystem::path& package, const UpdateManifest& manifest) {
    std::error_code ec;
    auto size = std::filesystem::file_size(package, ec);
    if (ec || size != manifest.size) return false;
    return file_sha256_hex(package) == manifest.sha256;
}

std::filesystem::path make_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
    std::error_code ec;
    // An error here is not looked at, because mkdtemp fails in turn when the parent does not
    // exist.
    std::filesystem::create_directories(parent, ec);
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer with
    // a closing null byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw AppError("Cannot create a folder in " + parent.string());
    std::filesystem::path folder(buffer.data());
    ::chmod(folder.c_str(), 0700);
    return folder;
}

// Returns the package's path only after size and hash match. Failures from the request onwards
// remove the new folder before they throw; on success the folder stays and is the caller's to
// remove.
std::filesystem::path download_update_package(const ManifestVerdict& verdict, const std::filesystem::path& parent,
                                              int timeout_seconds) {
    if (!verdict.ok) throw AppError(verdict.message.empty() ? "No verified update." : verdict.message);
    // Size 0 would lift the download's cap (0 is no limit).
    if (verdict.manifest.size == 0) throw AppError("The update manifest names no package size.");
    std::filesystem::path folder = make_private_folder(parent, "update-");
    // Takes the part after the last slash and drops a query or fragment: "app-1.2.tar.gz?x=1"
    // becomes "app-1.2.tar.gz".
    std::string name = verdict.download_url.substr(verdict.download_url.find_last_of('/') + 1);
    name = name.substr(0, name.find_first_of("?#"));
    std::string safe;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') safe.push_back(c);
    // A leading dot would give a hidden file or even "..", so such names, and those with nothing
    // left, become "package".
    if (safe.empty() || safe.front() == '.') safe = "package";
    std::filesystem::path package = folder / safe;
    std::error_code ec;
    try {
        net::HttpRequest request;
        request.url = verdict.download_url;
        request.headers = {{"User-Agent", net::USER_AGENT}};
        request.body_file = package;
        // A body past the signed size is cut off while it streams, so a wrong
        // or endless package never fills the disk before the size check.
        request.max_body_bytes = verdict.manifest.size;
        net::open_url(request, std::max(1, timeout_seconds));
    } catch (const net::BodyTooLargeError&) {
        // Uses the overload with an error code, so a failed cleanup does not replace the error
        // that is about to be thrown.
        std::filesystem::remove_all(folder, ec);
        throw AppError("The downloaded package is larger than its manifest says.");
    } catch (...) {
        std::filesystem::remove_all(folder, ec);
        throw;
    }
    // The cap stops a body that is too long; this finds one that ended early, before time is spent
    // on the hash.
    auto size = std::filesystem::file_size(package, ec);
    if (ec || size != verdict.manifest.size) {
        std::filesystem::remove_all(folder, ec);
        throw AppError("The downloaded package has the wrong size.");
    }
    if (file_sha256_hex(package) != verdict.manifest.sha256) {
        std::filesystem::remove_all(folder, ec);
        throw AppError("The downloaded package does not match its SHA-256.");
    }
    return package;
}

std::filesystem::path update_script_path(const std::filesystem::path& program_dir) {
    return program_dir / "scripts" / "update_app.sh";
}

// Copies the updater beside the package and builds its command line; starting it is left to the
// caller. The package must already be in its private folder, because the copy goes to the
// package's parent.
UpdateInstaller prepare_update_installer(const std::filesystem::path& package, const UpdateManifest& manifest,
                                         const std::filesystem::path& program_dir,
                                         const std::filesystem::path& program_file, long process_id,
                                         const std::filesystem::path& log_file) {
    std::error_code ec;
    std::filesystem::path source = update_script_path(program_dir);
    if (!std::filesystem::is_regular_file(source, ec)) throw AppError("Updater script not found:\n" + source.string());
    UpdateInstaller installer;
    installer.script = package.parent_path() / "update_app.sh";
    std::filesystem::copy_file(source, installer.script, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) throw AppError("Cannot copy the updater: " + ec.message());
    std::filesystem::permissions(installer.script, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec,
                                 ec);
    // weakly_canonical also resolves paths whose last parts do not exist yet, such as a new log
    // file. Absolute paths keep the script independent of its working directory.
    auto absolute = [](const std::filesystem::path& path) {
        std::error_code error;
        auto resolved = std::filesystem::weakly_canonical(path, error);
        return (error ? std::filesystem::absolute(path) : resolved).string();
    };
    // Flags and values are separate entries, so a path with blanks stays one argument and needs no
    // quoting here.
    installer.arguments = {"--package", absolute(package),      "--sha256",  manifest.sha256,
                           "--app-dir", absolute(program_dir), "--exe",     absolute(program_file),
                           "--pid",     std::to_string(process_id), "--version", manifest.version,
                           "--log",     absolute(log_file)};
    return installer;
}

// An error while looking for the marker counts as not packaged.
bool is_packaged_install(const std::filesystem::path& program_dir) {
    std::error_code ec;
    return std::filesystem::is_regular_file(program_dir / PACKAGED_BUILD_MARKER, ec);
}

}  // namespace moravel::data
