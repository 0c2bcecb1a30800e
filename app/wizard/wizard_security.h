// The guards of the wizard's local web server: the access token, the Host and Origin checks that
// keep other sites (and DNS rebinding) out, and the folders the pages may look into.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "stream/exceptions.h"

namespace quillset {

// A request the server refuses: the message says why (shown by the page, never with a secret).
class EWizardAccessError : public Exception {
public:
    using Exception::Exception;
};

// 256 random bits from the system's generator as 64 lower-case hexadecimal digits. Raises
// EWizardAccessError when the generator cannot be read.
std::string MakeAccessToken();

// Compares a token given by a request with the server's in time that depends on the length
// only, so that a page cannot find the token a digit at a time.
bool SameAccessToken(std::string_view given, std::string_view token);

// The Host header a page of this server sends: "127.0.0.1:PORT" or "localhost:PORT" (a name
// that another site's DNS points at the loopback address would send its own name).
bool IsAllowedHost(std::string_view host, int port);
// The Origin a page of this server sends: "http://127.0.0.1:PORT" or "http://localhost:PORT".
bool IsAllowedOrigin(std::string_view origin, int port);

// The token of a Cookie header ("quillset_token=..."), empty without one.
std::string CookieToken(std::string_view cookieHeader);
inline constexpr const char* kTokenCookie = "quillset_token";
inline constexpr const char* kTokenHeader = "X-Quillset-Token";

// The folders whose files the pages may list, open and name as outputs. Roots are resolved when
// added (a root that does not exist is left out).
class TFolderAccess {
public:
    void AddRoot(const std::string& folder);
    const std::vector<std::string>& Roots() const { return RootFolders; }

    // The real path of an existing file or folder under a root: symbolic links resolved, and
    // refused (EWizardAccessError) when it leads out of every root. A path with ".." parts or
    // a relative one is refused before anything is looked at.
    std::string ResolveExisting(const std::string& path) const;
    // The same for a file that may not exist yet (a project or an output to write): its folder
    // must exist under a root (or, with its parent, be about to be made there).
    std::string ResolveNew(const std::string& path) const;

private:
    bool UnderRoot(const std::string& realPath) const;
    std::vector<std::string> RootFolders;
};

// Refuses relative paths and paths with "." or ".." parts (the message names the path).
void CheckPlainPath(const std::string& path);

} // namespace quillset
