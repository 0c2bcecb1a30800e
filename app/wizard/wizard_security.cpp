/*
 * Provides the checks of the wizard's local server. It makes and compares the access token, reads
 * the token from a Cookie header, accepts only loopback Host and Origin values for the server's
 * port, and keeps paths inside root folders. TFolderAccess stores its roots already resolved
 * through realpath. Both resolve methods first refuse relative or dotted paths with
 * CheckPlainPath, then resolve symbolic links and compare the real result with the roots by whole
 * path components.
 */
#include "app/wizard/wizard_security.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sys/random.h>

namespace quillset {

std::string MakeAccessToken() {
    // 32 bytes give the 256 bits, which become 64 hexadecimal digits.
    unsigned char bytes[32];
    size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted, so the loop continues until
    // all 32 are filled. EINTR is retried; any other failure, or a zero return, raises.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EWizardAccessError("The system's random generator cannot be read: no access token can be made.");
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        // The high nibble goes first, so byte 0xa7 becomes "a7".
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

bool SameAccessToken(std::string_view given, std::string_view token) {
    // An empty server token never matches, so an empty given string cannot pass. A length mismatch
    // returns at once.
    if (given.size() != token.size() || token.empty())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

bool IsAllowedHost(std::string_view host, int port) {
    const std::string suffix = ":" + std::to_string(port);
    // Only an exact match including the port passes: "localhost:8080" passes on port 8080, but
    // "localhost" or "localhost:80" does not.
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool IsAllowedOrigin(std::string_view origin, int port) {
    return origin.starts_with("http://") && IsAllowedHost(origin.substr(7), port);
}

std::string CookieToken(std::string_view cookieHeader) {
    const std::string_view name = kTokenCookie;
    size_t at = 0;
    while (at < cookieHeader.size()) {
        size_t end = cookieHeader.find(';', at);
        if (end == std::string_view::npos)
            end = cookieHeader.size();
        std::string_view pair = cookieHeader.substr(at, end - at);
        // Blanks after each ';' are skipped, as in "a=1; quillset_token=ff".
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        // The name must be followed by '=', so "quillset_tokenx=1" is skipped. The first matching
        // pair wins, and "quillset_token=" gives an empty token.
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
        // Past the last pair, end + 1 exceeds the size and ends the loop.
        at = end + 1;
    }
    return {};
}

void CheckPlainPath(const std::string& path) {
    const std::filesystem::path p(path);
    if (path.empty() || !p.is_absolute())
        throw EWizardAccessError("\"" + path + "\" is not a full path (it must begin with \"/\").");
    // Components are checked as written, before any file system access, so ".." cannot climb out
    // of a root through a link.
    for (const auto& part : p)
        if (part == ".." || part == ".")
            throw EWizardAccessError("\"" + path + "\" has \".\" or \"..\" in it: give the folder by its own name.");
    if (path.find('\0') != std::string::npos)
        throw EWizardAccessError("The path has a zero byte in it.");
}

namespace {

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    // A path that cannot be resolved, such as a missing one, gives an empty string; callers treat
    // this as not existing or outside.
    if (::realpath(path.c_str(), resolved) == nullptr)
        return {};
    return resolved;
}

} // namespace

void TFolderAccess::AddRoot(const std::string& folder) {
    const std::string real = RealPath(folder);
    // A root that cannot be resolved is dropped without an error.
    if (!real.empty())
        RootFolders.push_back(real);
}

bool TFolderAccess::UnderRoot(const std::string& realPath) const {
    for (const std::string& root : RootFolders) {
        // A root of "/" admits every path.
        if (realPath == root || root == "/")
            return true;
        // The match must stop at a component boundary: root "/home/a" admits "/home/a/x" but not
        // "/home/ab".
        if (realPath.size() > root.size() && realPath.starts_with(root) && realPath[root.size()] == '/')
            return true;
    }
    return false;
}

std::string TFolderAccess::ResolveExisting(const std::string& path) const {
    CheckPlainPath(path);
    const std::string real = RealPath(path);
    if (real.empty())
        throw EWizardAccessError("\"" + path + "\" does not exist.");
    if (!UnderRoot(real))
        throw EWizardAccessError("\"" + path + "\" is outside the folders the wizard may use.");
    return real;
}

std::string TFolderAccess::ResolveNew(const std::string& path) const {
    CheckPlainPath(path);
    std::filesystem::path p(path);
    // A path ending in '/' has no file name, so "/tmp/out/" is refused.
    if (!p.has_filename())
        throw EWizardAccessError("\"" + path + "\" names a folder, not a file.");
    // The nearest folder that exists decides where the file goes.
    std::filesystem::path existing = p.parent_path();
    std::filesystem::path rest = p.filename();
    std::error_code error;
    // Climbs to the nearest existing folder. For "/data/new/sub/out.mkv" with only /data existing,
    // existing becomes "/data" and rest "new/sub/out.mkv". has_relative_path stops the climb at
    // "/".
    while (!std::filesystem::exists(existing, error) && existing.has_relative_path()) {
        rest = existing.filename() / rest;
        existing = existing.parent_path();
    }
    const std::string real = RealPath(existing.string());
    if (real.empty() || !UnderRoot(real))
        throw EWizardAccessError("\"" + path + "\" is outside the folders the wizard may use.");
    // The missing part is joined to the real folder, so the result starts inside a root.
    const std::filesystem::path result = std::filesystem::path(real) / rest;
    // A symbolic link in the file's own place would write elsewhere.
    if (std::filesystem::is_symlink(result, error)) {
        // A link is followed to its end. A broken link gives an empty target and is refused.
        const std::string target = RealPath(result.string());
        if (target.empty() || !UnderRoot(target))
            throw EWizardAccessError("\"" + path + "\" is outside the folders the wizard may use.");
    }
    return result.string();
}

} // namespace quillset
