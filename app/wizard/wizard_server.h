// The wizard's local web server: the pages and the JSON API on the loopback address only, every
// request checked for the access token, the Host and (for changes) the Origin; it stops when
// asked (the API, a signal through RequestStop) or after IdleTimeout without requests while no
// encode runs.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/wizard/wizard_session.h"

namespace httplib {
class Server;
}

namespace quillset {

struct TWizardServerOptions {
    int Port = 0; // 0: a free port chosen by the system
    std::chrono::seconds IdleTimeout{600};
    std::string Token; // empty: a new random one
    size_t MaxRequestBytes = 1 << 20;
};

class TWizardServer {
public:
    TWizardServer(TWizardSession& session, const TWizardServerOptions& options);
    ~TWizardServer();

    // Binds to 127.0.0.1 (the port taken when the options said 0). Raises Exception when the
    // port cannot be had.
    void Bind();
    // Serves until Stop, RequestStop or the idle timeout. Returns why it stopped.
    std::string Serve();
    void Stop();

    int Port() const { return BoundPort; }
    const std::string& Token() const { return AccessToken; }
    // "http://127.0.0.1:PORT/?token=TOKEN", the address that lets a browser in.
    std::string Address() const;

    // Safe from a signal handler: the server stops within a second.
    static void RequestStop();

private:
    void Routes();
    void Watch();
    void Touch() { LastRequest.store(std::chrono::steady_clock::now().time_since_epoch().count()); }

    TWizardSession& Session;
    TWizardServerOptions Options;
    std::unique_ptr<httplib::Server> Http;
    std::string AccessToken;
    int BoundPort = 0;
    std::atomic<int64_t> LastRequest{0};
    enum class TStopReason : int { None, Page, Signal, Idle, Asked };
    void SetReason(TStopReason reason);
    std::atomic<TStopReason> Reason{TStopReason::None};
    std::thread Watcher;
    static std::atomic<bool> StopRequested;
};

// Opens address with the configured browser: the settings' Browser command, else $BROWSER;
// nothing (false) when neither is set. The command runs through /bin/sh with the address as its
// argument and is not waited for.
bool OpenBrowser(const std::string& command, const std::string& address);

} // namespace quillset
