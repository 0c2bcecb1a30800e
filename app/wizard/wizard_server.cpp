#include "app/wizard/wizard_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "app/wizard/wizard_routes.h"
#include "app/wizard/wizard_security.h"

namespace quillset {

// Static, so that RequestStop can set it from a signal handler without an instance; Watch turns it
// into the Signal reason.
std::atomic<bool> TWizardServer::StopRequested{false};

namespace {

void Refuse(httplib::Response& response, int status, const std::string& message) {
    response.status = status;
    response.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
}

bool ChangesState(const std::string& method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

} // namespace

TWizardServer::TWizardServer(TWizardSession& session, const TWizardServerOptions& options)
    : Session(session), Options(options), Http(std::make_unique<httplib::Server>()) {
    // An empty option token means a new one from MakeAccessToken; both the printed address and the
    // cookie carry AccessToken.
    AccessToken = Options.Token.empty() ? MakeAccessToken() : Options.Token;
    // Cleared here so that a stop asked of an earlier server in the same process does not end this
    // one at its first watch.
    StopRequested.store(false);
    // LastRequest starts at 0, which would read as an idle time as long as the clock's whole
    // epoch; touching now makes the idle timeout count from construction.
    Touch();
}

TWizardServer::~TWizardServer() {
    Stop();
    if (Watcher.joinable())
        Watcher.join();
}

void TWizardServer::RequestStop() {
    StopRequested.store(true);
}

std::string TWizardServer::Address() const {
    return "http://127.0.0.1:" + std::to_string(BoundPort) + "/?token=" + AccessToken;
}

void TWizardServer::Bind() {
    Http->set_payload_max_length(Options.MaxRequestBytes);
    Http->set_default_headers({
        {"Content-Security-Policy", "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'; "
                                    "base-uri 'none'; form-action 'self'; object-src 'none'"},
        {"X-Frame-Options", "DENY"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    });
    Routes();
    if (Options.Port == 0) {
        // Port 0 lets the system pick; bind_to_any_port returns the chosen port, or a value below
        // 1 when no port could be bound.
        BoundPort = Http->bind_to_any_port("127.0.0.1");
        if (BoundPort <= 0)
            throw Exception("The wizard cannot listen on the loopback address: no port is free.");
    } else {
        if (!Http->bind_to_port("127.0.0.1", Options.Port))
            throw Exception("The wizard cannot listen on 127.0.0.1 port " + std::to_string(Options.Port) +
                            ": it is in use (leave out --port to take a free one).");
        BoundPort = Options.Port;
    }
}

void TWizardServer::Routes() {
    // The checks run in the order Host, Origin, token. Handled ends the request with the response
    // set here; Unhandled passes it on to the routes from AddWizardRoutes.
    Http->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        // A page of another site reaches us only under another name (DNS rebinding): refuse it.
        if (!IsAllowedHost(request.get_header_value("Host"), BoundPort)) {
            Refuse(response, 403, "This server answers to 127.0.0.1 and localhost only.");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Only state-changing methods that carry an Origin header are checked here; a request
        // without Origin goes on to the token check.
        if (ChangesState(request.method) && request.has_header("Origin") &&
            !IsAllowedOrigin(request.get_header_value("Origin"), BoundPort)) {
            Refuse(response, 403, "Requests from other sites are refused.");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The header wins; the cookie is read only when the header is absent or empty.
        std::string token = request.get_header_value(kTokenHeader);
        if (token.empty())
            token = CookieToken(request.get_header_value("Cookie"));
        // The address printed at the start carries the token once: it becomes a cookie and the
        // page is loaded again without it.
        if (request.method == "GET" && request.path == "/" && request.has_param("token")) {
            if (!SameAccessToken(request.get_param_value("token"), AccessToken)) {
                Refuse(response, 403, "The access token is wrong: use the address the wizard printed.");
                return httplib::Server::HandlerResponse::Handled;
            }
            // The redirect to / drops the token from the address bar, and from then on the cookie
            // carries it.
            Touch();
            response.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + AccessToken +
                                                  "; Path=/; HttpOnly; SameSite=Strict");
            response.set_redirect("/");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Every other request, the pages included, needs the token from the header or the cookie.
        if (!SameAccessToken(token, AccessToken)) {
            Refuse(response, 403, "The access token is missing or wrong: use the address the wizard printed.");
            return httplib::Server::HandlerResponse::Handled;
        }
        Touch();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The routes get two callbacks: one records Page as the stop reason, which Watch then acts on,
    // and the other restarts the idle clock.
    AddWizardRoutes(*Http, Session, [this] { SetReason(TStopReason::Page); }, [this] { Touch(); });
}

void TWizardServer::Watch() {
    for (;;) {
        // Polling every 200 ms bounds how long a signal, the idle timeout or a stop from the page
        // takes to end the server.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (StopRequested.load())
            SetReason(TStopReason::Signal);
        // LastRequest holds steady_clock ticks, so they are turned back into a duration before the
        // subtraction.
        const auto idle = std::chrono::steady_clock::now().time_since_epoch() -
                          std::chrono::steady_clock::duration(LastRequest.load());
        // There is no idle stop while an encode runs, however long it lasts.
        if (!Session.Encoding() && idle > Options.IdleTimeout)
            SetReason(TStopReason::Idle);
        if (Reason.load() != TStopReason::None) {
            Http->stop();
            return;
        }
    }
}

std::string TWizardServer::Serve() {
    Watcher = std::thread(&TWizardServer::Watch, this);
    Http->listen_after_bind();
    // listen_after_bind returns once Http->stop was called or listening failed. Asked is recorded
    // only when no earlier reason exists, and any set reason makes the watcher leave its loop, so
    // the join below ends.
    SetReason(TStopReason::Asked);
    if (Watcher.joinable())
        Watcher.join();
    switch (Reason.load()) {
    case TStopReason::Page:
        return "stopped from the page";
    case TStopReason::Signal:
        return "stopped by a signal";
    case TStopReason::Idle:
        return "no page was open for a while";
    default:
        return "stopped";
    }
}

void TWizardServer::SetReason(TStopReason reason) {
    TStopReason none = TStopReason::None;
    // The first reason wins: when Idle is set and Stop later asks, Reason stays Idle and Serve
    // reports the idle message.
    Reason.compare_exchange_strong(none, reason);
}

void TWizardServer::Stop() {
    SetReason(TStopReason::Asked);
    Http->stop();
}

bool OpenBrowser(const std::string& command, const std::string& address) {
    // An explicit command wins over $BROWSER; with neither, no process is started.
    std::string browser = command;
    if (browser.empty())
        if (const char* variable = std::getenv("BROWSER"))
            browser = variable;
    if (browser.empty())
        return false;
    // Twice forked: the browser is nobody's child to wait for.
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        if (fork() == 0) {
            // The address goes in as $1, after "sh" as $0, so the shell does not split or expand
            // it; the command part itself is read as shell text.
            const std::string line = browser + " \"$1\"";
            execl("/bin/sh", "sh", "-c", line.c_str(), "sh", address.c_str(), static_cast<char*>(nullptr));
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // True means only that a process was started, not that a browser opened.
    return true;
}

} // namespace quillset
