#pragma once
// Updates that are verified before they run: the manifest is signed by the
// maker's Ed25519 key, names the package's size and SHA-256, and a package is
// downloaded into a folder of its own and checked against both.
#include "core/record.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::data {

// The maker's public key that the installed program trusts.
extern const char* const APP_UPDATE_PUBLIC_KEY_PEM;

struct UpdateManifest {
    std::string version;
    std::string channel;
    std::string download_url;  // as signed; resolved against the manifest's address when used
    std::uint64_t size = 0;
    std::string sha256;        // lower-case hex
    std::string notes;
};

// The bytes the signature covers: the six fields as one compact JSON object in
// a fixed order (version, channel, download_url, size, sha256, notes).
std::string update_manifest_signed_text(const UpdateManifest& manifest);

struct ManifestVerdict {
    bool ok = false;               // signed by the key, complete, and its address usable
    bool update_available = false; // ok and newer than the running version
    UpdateManifest manifest;
    std::string download_url;      // resolved against the manifest's address
    std::string message;           // why there is no update, for the user
};
// Checks a manifest read from `manifest_url`: every field present, the
// "signature" (base64 of a detached Ed25519 signature) made by `public_key_pem`
// over update_manifest_signed_text, the channel the program's, the download
// address https (http only to a loopback host), and the version newer than
// `current_version`. Never throws.
ManifestVerdict verify_update_manifest(const Record& manifest, std::string_view manifest_url,
                                       std::string_view public_key_pem, std::string_view current_version,
                                       std::string_view channel);

// Reads the manifest at the settings' `update_manifest_url` and verifies it:
// {ok, update_available, current_version, remote_version, download_url, notes,
// size, sha256, message}. An unsigned, wrongly signed or not newer manifest
// gives no update and a message that says why. Never throws.
Record check_signed_update_manifest(const Record& settings, std::string_view current_version,
                                    std::string_view channel, std::string_view public_key_pem = APP_UPDATE_PUBLIC_KEY_PEM);
// The verdict of a result of check_signed_update_manifest (for the download).
ManifestVerdict verdict_of_update_result(const Record& result);

// The manifest's signature by a private key in PEM (the maker's release tool, and tests).
std::string sign_update_manifest(const UpdateManifest& manifest, std::string_view private_key_pem);

// SHA-256 of a file in lower-case hex, read in chunks. Throws AppError when unreadable.
std::string file_sha256_hex(const std::filesystem::path& path);

// A new folder only this account may open (0700) under `parent`.
std::filesystem::path make_private_folder(const std::filesystem::path& parent, std::string_view prefix);

// Downloads the package into a new private folder under `parent` and checks
// its size and SHA-256; returns the package's path. The download stops as
// soon as it passes the manifest's size. A package that fails a check is
// deleted with its folder, and AppError says which check failed.
std::filesystem::path download_update_package(const ManifestVerdict& verdict, const std::filesystem::path& parent,
                                              int timeout_seconds);

// True when the file's size and digest are the manifest's.
bool update_package_matches(const std::filesystem::path& package, const UpdateManifest& manifest);

// The program runs as an installed package: its folder holds the marker
// file written by the installer.
inline constexpr const char* PACKAGED_BUILD_MARKER = ".moravel-package";
bool is_packaged_install(const std::filesystem::path& program_dir);

// The updater's command: scripts/update_app.sh of the installed program,
// copied into the package's private folder (so no writable shared folder holds
// what runs), with the package, its digest, the program and the log.
struct UpdateInstaller {
    std::filesystem::path script;           // the copy that runs
    std::vector<std::string> arguments;     // after the script
};
UpdateInstaller prepare_update_installer(const std::filesystem::path& package, const UpdateManifest& manifest,
                                         const std::filesystem::path& program_dir,
                                         const std::filesystem::path& program_file, long process_id,
                                         const std::filesystem::path& log_file);
// The updater script of an installed program.
std::filesystem::path update_script_path(const std::filesystem::path& program_dir);

}  // namespace moravel::data
