// The wizard's HTTP routes: the embedded pages and the JSON API (see API.md) over a session.
#pragma once

#include <functional>
#include <string_view>

namespace httplib {
class Server;
}

namespace quillset {

class TWizardSession;

// One file of the pages, embedded into the program when it is built.
struct TWebFile {
    const char* Path; // "/index.html"
    const char* MimeType;
    const unsigned char* Data;
    unsigned long Size;
};
// The embedded file at a path ("/" is "/index.html"), null when there is none.
const TWebFile* FindWebFile(std::string_view path);

// Adds the pages and the API. stop ends the server (the "quit" call); touch marks the server in
// use (the event stream calls it while a page listens).
void AddWizardRoutes(httplib::Server& server, TWizardSession& session, const std::function<void()>& stop,
                     const std::function<void()>& touch);

} // namespace quillset
