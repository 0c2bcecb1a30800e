// The wizard's server as a browser and other local programs meet it: the token, the Host and
// Origin checks, the folders it may look into, the size of requests, the loopback address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "app/wizard/wizard_server.h"
#include "tests/support/temp_dir.h"

namespace quillset {
namespace {

using nlohmann::json;
using testing::TempDir;

// A fixed token of the 64 characters MakeAccessToken produces, so the tests can send it and near
// variants of it.
const std::string kToken(64, 'a');

// Each test gets a fresh server over a temporary folder. It has one allowed media folder holding a
// minimal Y4M header, and a 64 KiB request limit that the oversized-request test goes past.
class WizardServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(Root.File("media"));
        testing::WriteFileBytes(Root.File("media/clip.y4m"), "YUV4MPEG2 W16 H16 F25:1\n");
        TWizardOptions options;
        options.AllowedFolders = {Root.File("media")};
        options.Settings = {"", Root.File("settings.ini")};
        Session = std::make_unique<TWizardSession>(options);
        TWizardServerOptions serverOptions;
        serverOptions.Token = kToken;
        serverOptions.MaxRequestBytes = 64 * 1024;
        Server = std::make_unique<TWizardServer>(*Session, serverOptions);
        // Bind comes before Serve so that Port() is known when the client below is built. Serve
        // blocks, so it runs on its own thread.
        Server->Bind();
        Serving = std::thread([this] { Server->Serve(); });
        Client = std::make_unique<httplib::Client>("127.0.0.1", Server->Port());
    }
    void TearDown() override {
        // Stop makes Serve return, so the join that follows can finish.
        Server->Stop();
        Serving.join();
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(Server->Port()); }
    // Adds the right token header to whatever headers the test passes, such as a Host or Origin to
    // check.
    httplib::Headers WithToken(httplib::Headers headers = {}) const {
        headers.emplace("X-Quillset-Token", kToken);
        return headers;
    }

    TempDir Root;
    std::unique_ptr<TWizardSession> Session;
    std::unique_ptr<TWizardServer> Server;
    std::thread Serving;
    std::unique_ptr<httplib::Client> Client;
};

TEST_F(WizardServerTest, EveryRequestNeedsTheToken) {
    struct Case {
        const char* What;
        httplib::Headers Headers;
        int Status;
    };
    // Every case is tried on an API path, the page and a script, and all three need the token. A
    // token one character short, or with a character appended, is refused, as is any other
    // 64-character token. The cookie is found among other cookies.
    const Case cases[] = {
        {"no token", {}, 403},
        {"a wrong token", {{"X-Quillset-Token", std::string(64, 'b')}}, 403},
        {"a token cut short", {{"X-Quillset-Token", kToken.substr(0, 63)}}, 403},
        {"the header", {{"X-Quillset-Token", kToken}}, 200},
        {"the cookie", {{"Cookie", "other=1; quillset_token=" + kToken}}, 200},
        {"a wrong cookie", {{"Cookie", "quillset_token=" + kToken + "0"}}, 403},
    };
    for (const Case& c : cases)
        for (const char* path : {"/api/state", "/", "/wizard.js"}) {
            auto result = Client->Get(path, c.Headers);
            ASSERT_TRUE(result) << c.What;
            EXPECT_EQ(result->status, c.Status) << c.What << " " << path;
        }
}

TEST_F(WizardServerTest, TheAddressSetsAStrictCookieOnce) {
    // The token in the query of the address redirects to / and sets the token as an HttpOnly,
    // SameSite=Strict cookie, so later requests carry it without the address.
    auto result = Client->Get("/?token=" + kToken);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 302);
    EXPECT_EQ(result->get_header_value("Location"), "/");
    const std::string cookie = result->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("quillset_token=" + kToken), std::string::npos);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

    // The token in the address lets in the first page only.
    result = Client->Get("/?token=" + std::string(64, 'c'));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403);
    // Even the right token in the query of an API path is refused: only the first page takes it
    // from the address.
    result = Client->Get("/api/state?token=" + kToken);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403);
}

TEST_F(WizardServerTest, ForeignHostsAndOriginsAreRefused) {
    const std::string port = std::to_string(Server->Port());
    struct Case {
        std::string Host;
        std::string Origin; // empty: none
        bool Post;
        int Status;
    };
    // Host must be the loopback address or localhost with exactly the server's port, so no port or
    // an extra leading digit fails. An Origin sent on a POST must be http with the same host and
    // port. A missing Origin passes, while null, https, another host or a suffixed host fail.
    const Case cases[] = {
        {"127.0.0.1:" + port, "", false, 200},
        {"localhost:" + port, "", false, 200},
        {"evil.example:" + port, "", false, 403},     // a rebound DNS name
        {"127.0.0.1", "", false, 403},                // no port
        {"127.0.0.1:1" + port, "", false, 403},
        {"127.0.0.1:" + port, "http://127.0.0.1:" + port, true, 200},
        {"127.0.0.1:" + port, "http://localhost:" + port, true, 200},
        {"127.0.0.1:" + port, "", true, 200},
        {"127.0.0.1:" + port, "http://evil.example", true, 403},
        {"127.0.0.1:" + port, "http://127.0.0.1:" + port + ".evil.example", true, 403},
        {"127.0.0.1:" + port, "null", true, 403},
        {"127.0.0.1:" + port, "https://127.0.0.1:" + port, true, 403},
    };
    for (const Case& c : cases) {
        // Every case carries the right token, so only Host and Origin decide the status.
        httplib::Headers headers = WithToken({{"Host", c.Host}});
        if (!c.Origin.empty())
            headers.emplace("Origin", c.Origin);
        auto result = c.Post ? Client->Post("/api/project/new", headers, "{}", "application/json")
                             : Client->Get("/api/state", headers);
        ASSERT_TRUE(result) << c.Host << " " << c.Origin;
        EXPECT_EQ(result->status, c.Status) << c.Host << " " << c.Origin;
    }
}

TEST_F(WizardServerTest, FilesOutsideTheAllowedFoldersAreRefused) {
    const std::string media = std::filesystem::canonical(Root.File("media")).string();
    // media/out is a link to /etc inside the allowed folder, and media/in is a real subfolder.
    std::filesystem::create_symlink("/etc", Root.File("media/out"));
    std::filesystem::create_directories(Root.File("media/in"));
    struct Case {
        std::string Path;
        int Status;
    };
    // A path with .. is refused even when it resolves back inside, as media/../media does. A path
    // through the link is refused, and so are a relative path and the allowed folder's parent.
    const Case cases[] = {
        {media, 200},
        {media + "/in", 200},
        {media + "/../media", 403},
        {media + "/in/../..", 403},
        {media + "/out", 403},    // a link out of the folder
        {media + "/out/ssl", 403},
        {"/etc", 403},
        {"media", 403},           // not a full path
        {Root.Path(), 403},       // the allowed folder's parent
    };
    for (const Case& c : cases) {
        // The path is sent encoded as a query parameter.
        auto result = Client->Get("/api/files?path=" + httplib::detail::encode_query_param(c.Path), WithToken());
        ASSERT_TRUE(result) << c.Path;
        EXPECT_EQ(result->status, c.Status) << c.Path << ": " << result->body;
    }
    // The same guard for the files a request opens or writes.
    auto result = Client->Post("/api/tracks/add", WithToken(), json{{"path", media + "/out/passwd"}}.dump(),
                               "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403);
    // A save outside the allowed folders is refused, and no file appears there.
    result = Client->Post("/api/project/save", WithToken(), json{{"path", "/tmp/elsewhere.qsp"}}.dump(),
                          "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403);
    EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere.qsp"));
    // A link in the allowed folder that points out of it (the extension is added first).
    std::filesystem::create_symlink(Root.File("outside.qsp"), Root.File("media/link.qsp"));
    // Saving to media/link first gets .qsp appended, which names the link to a file outside. The
    // save is refused and the link's target is never created.
    result = Client->Post("/api/project/save", WithToken(), json{{"path", media + "/link"}}.dump(), "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403);
    EXPECT_FALSE(std::filesystem::exists(Root.File("outside.qsp")));
}

TEST_F(WizardServerTest, OversizedAndMalformedRequestsAreRefused) {
    // A 65 KiB body is over the 64 KiB MaxRequestBytes set in SetUp, so it gets 413.
    auto result = Client->Post("/api/project/open", WithToken(), std::string(65 * 1024, ' '), "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 413);
    // Truncated JSON gets 400 with the page's message, and a string where a whole number is
    // expected also gets 400.
    result = Client->Post("/api/project/open", WithToken(), "[1,2", "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
    EXPECT_EQ(json::parse(result->body)["error"], "The request is not a JSON object.");
    result = Client->Post("/api/tracks/remove", WithToken(), R"({"index": "1"})", "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
}

// The dialogs' requests: malformed fields are refused with the page's words, and the answers
// carry what the page shows.
TEST_F(WizardServerTest, DialogRequestsAreCheckedAndWordedForThePage) {
    const std::string media = std::filesystem::canonical(Root.File("media")).string();
    // Each case checks the status and the start of the error text. Index 0 is worded as track 1 in
    // the message. Enabling the after-encode step without a command is refused, and so is
    // cancelling when nothing waits.
    const struct {
        const char* Path;
        json Body;
        int Status;
        const char* Error; // the beginning of the message
    } cases[] = {
        {"/api/tracks/relink", {{"path", media + "/clip.y4m"}}, 400, "\"index\" must be a whole number."},
        {"/api/tracks/relink", {{"index", 0}, {"path", media + "/clip.y4m"}}, 400, "There is no track 1"},
        {"/api/tracks/relink", {{"index", 0}, {"path", "/etc/passwd"}}, 403, "\"/etc/passwd\" is outside"},
        {"/api/options", {{"maxCacheMB", "many"}}, 400, "Max. cache size must be"},
        {"/api/options", {{"tempDir", "/etc/quillset"}}, 403, "\"/etc/quillset\" is outside"},
        {"/api/encode/after", {{"enabled", "yes"}}, 400, "\"enabled\" must be true or false."},
        {"/api/encode/after", {{"enabled", true}}, 400, "No command to run after the encode is set"},
        {"/api/encode/after/cancel", json::object(), 400, "No command is waiting to run."},
        {"/api/plan", {{"fit", "twelve"}}, 400, "Fit to \"twelve\": "},
    };
    for (const auto& c : cases) {
        auto result = Client->Post(c.Path, WithToken(), c.Body.dump(), "application/json");
        ASSERT_TRUE(result) << c.Path;
        EXPECT_EQ(result->status, c.Status) << c.Path << " " << c.Body.dump();
        const std::string error = json::parse(result->body).value("error", "");
        EXPECT_TRUE(error.starts_with(c.Error)) << c.Path << ": " << error;
    }
    // Once a command is set (here "true"), enabling the after-encode step succeeds, and the answer
    // reports it enabled and available together with the command.
    auto result = Client->Post("/api/options", WithToken(), json{{"afterEncodeCommand", "true"}}.dump(), "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(json::parse(result->body)["afterEncodeCommand"], "true");
    result = Client->Post("/api/encode/after", WithToken(), json{{"enabled", true}}.dump(), "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(json::parse(result->body)["afterEncode"], (json{{"enabled", true}, {"available", true}, {"command", "true"}}));
    result = Client->Get("/api/encode", WithToken());
    ASSERT_TRUE(result);
    EXPECT_EQ(json::parse(result->body)["after"], "");
}

TEST_F(WizardServerTest, ResponsesCarryTheSecurityHeaders) {
    // The page and the API alike send a policy limited to the server's own origin with no framing,
    // plus DENY framing and no type sniffing.
    for (const char* path : {"/", "/api/state"}) {
        auto result = Client->Get(path, WithToken());
        ASSERT_TRUE(result);
        EXPECT_NE(result->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
        EXPECT_NE(result->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
        EXPECT_EQ(result->get_header_value("X-Frame-Options"), "DENY");
        EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
    }
}

// The machine's own addresses other than the loopback one.
std::vector<in_addr> OtherAddresses() {
    std::vector<in_addr> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next)
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET) {
            const in_addr address = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr;
            // The top byte of the host-order address is 127 for the whole loopback range.
            if ((ntohl(address.s_addr) >> 24) != 127)
                addresses.push_back(address);
        }
    freeifaddrs(list);
    return addresses;
}

TEST_F(WizardServerTest, NothingAnswersOnOtherAddresses) {
    const std::vector<in_addr> addresses = OtherAddresses();
    // A machine with only the loopback address leaves nothing to check.
    if (addresses.empty())
        GTEST_SKIP() << "the machine has no address besides the loopback one";
    // A connect to the server's port on each other address must fail. The request after the loop
    // shows the server was still answering on the loopback address.
    for (const in_addr& address : addresses) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(Server->Port()));
        to.sin_addr = address;
        EXPECT_NE(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << inet_ntoa(address);
        close(s);
    }
    auto result = Client->Get("/api/state", WithToken());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
}

// No page is ever opened, so Serve returns by itself with its reason after the one-second idle
// timeout, and the test needs no thread.
TEST(WizardServerIdle, StopsWhenNoPageIsOpen) {
    TempDir root;
    TWizardOptions options;
    options.AllowedFolders = {root.Path()};
    options.Settings = {"", root.File("settings.ini")};
    TWizardSession session(options);
    TWizardServerOptions serverOptions;
    serverOptions.IdleTimeout = std::chrono::seconds(1);
    TWizardServer server(session, serverOptions);
    server.Bind();
    // The address the server gives is the loopback URL with the token in its query, the form the
    // redirect test opens.
    EXPECT_EQ(server.Address().find("http://127.0.0.1:" + std::to_string(server.Port()) + "/?token="), 0u);
    EXPECT_EQ(server.Token().size(), 64u);
    EXPECT_EQ(server.Serve(), "no page was open for a while");
}

TEST(WizardAccessToken, IsRandomAndComparedWhole) {
    // Tokens are 64 lowercase hex characters, and two made in a row differ. SameAccessToken
    // refuses two empty strings and a token with an extra character.
    const std::string a = MakeAccessToken();
    const std::string b = MakeAccessToken();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
    EXPECT_TRUE(SameAccessToken(a, a));
    EXPECT_FALSE(SameAccessToken(a, b));
    EXPECT_FALSE(SameAccessToken("", ""));
    EXPECT_FALSE(SameAccessToken(a + "0", a));
}

} // namespace
} // namespace quillset
