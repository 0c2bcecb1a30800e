/*
 * Serves the wizard's embedded pages and its JSON API over one TWizardSession, using cpp-httplib.
 * Most API routes go through Guarded, which calls a handler that returns JSON and sends the
 * result. Respond turns any thrown error into {"error": ...}, rewords it with PageMessage, and
 * picks a status code by the error's type. Body, Text, Number and Parameter read and check request
 * input, raising EWizardRequestError, which Respond reports as 400. The event route streams the
 * encode status as server-sent events and remembers, per connection, what it has already sent.
 */
#include "app/wizard/wizard_routes.h"

#include <cerrno>
#include <cstdlib>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/preview/preview_service.h"
#include "app/wizard/wizard_session.h"

namespace quillset {

using nlohmann::json;

namespace {

// The status defaults to 200; the error paths pass 400, 403, 404 or 409.
void SendJson(httplib::Response& response, const json& body, int status = 200) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// The request's JSON body; a body that is not a JSON object is refused.
json Body(const httplib::Request& request) {
    // An empty body counts as an empty object, so a POST with no body is accepted by routes that
    // read no fields or only optional ones.
    if (request.body.empty())
        return json::object();
    // With exceptions turned off, malformed JSON gives a discarded value instead of a throw, so it
    // gets this file's own message.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        throw EWizardRequestError("The request is not a JSON object.");
    return body;
}

// A missing field gives an empty string rather than an error, and the session method receives that
// empty text.
std::string Text(const json& body, const char* name) {
    const auto value = body.find(name);
    if (value == body.end())
        return {};
    if (!value->is_string())
        throw EWizardRequestError(std::string("\"") + name + "\" must be a text.");
    return value->get<std::string>();
}

// Unlike Text, a missing field is refused here, with the same message as a field of the wrong
// type.
int Number(const json& body, const char* name) {
    const auto value = body.find(name);
    if (value == body.end() || !value->is_number_integer())
        throw EWizardRequestError(std::string("\"") + name + "\" must be a whole number.");
    return value->get<int>();
}

// Runs a request's work; its error becomes {"error": message} (400; 403 for a path the wizard
// may not use).
void Respond(httplib::Response& response, const std::function<void()>& work) {
    // Handlers are tried in order, so the specific types come before std::exception. The 409 reply
    // carries "superseded" so the page can tell a dropped preview from a failure. A
    // json::exception gets a fixed message instead of its own text.
    try {
        work();
    } catch (const EWizardAccessError& error) {
        SendJson(response, {{"error", PageMessage(error.what())}}, 403);
    } catch (const EPreviewSuperseded& error) {
        SendJson(response, {{"error", PageMessage(error.what())}, {"superseded", true}}, 409);
    } catch (const json::exception&) {
        SendJson(response, {{"error", "The request's fields do not have the types they need."}}, 400);
    } catch (const std::exception& error) {
        SendJson(response, {{"error", PageMessage(error.what())}}, 400);
    }
}

// A handler whose result is sent as JSON.
using THandler = std::function<json(const httplib::Request&)>;
// The handler is moved into the returned lambda, so each route owns its own copy.
httplib::Server::Handler Guarded(THandler handler) {
    return [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
        Respond(response, [&] { SendJson(response, handler(request)); });
    };
}

// A whole-number query parameter from low to high (fallback when it is not given).
int64_t Parameter(const httplib::Request& request, const char* name, int64_t low, int64_t high, int64_t fallback = 0) {
    // The fallback is returned without the range check; the preview uses this to get a width of
    // 480 when none is given.
    if (!request.has_param(name))
        return fallback;
    const std::string text = request.get_param_value(name);
    char* end = nullptr;
    // errno is cleared first because strtoll only sets it on overflow. "12x" is refused through
    // *end, "" through empty, and "99999999999999999999" through ERANGE.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
        throw EWizardRequestError(std::string("\"") + name + "\" must be a whole number from " + std::to_string(low) +
                                  " to " + std::to_string(high) + ".");
    return value;
}

// Only log lines from fromLine onward are sent. logFrom tells the page where they belong in the
// full log. A fromLine past the end sends no lines.
json StatusJson(const TWizardEncodeStatus& status, size_t fromLine) {
    json lines = json::array();
    for (size_t i = fromLine; i < status.Log.size(); ++i)
        lines.push_back(status.Log[i]);
    json files = json::array();
    for (const auto& [name, size] : status.Files)
        files.push_back({{"name", name}, {"size", size}});
    return {{"state", status.State},         {"pass", status.Pass},
            {"status", status.Status},       {"done", status.Done},
            {"total", status.Total},         {"picturesPerSecond", status.PicturesPerSecond},
            {"elapsed", status.Elapsed},     {"remaining", status.Remaining},
            {"message", status.Message},     {"logFrom", fromLine},
            {"picture", status.PictureNumber},
            {"after", status.After},         {"afterRemaining", status.AfterRemaining},
            {"afterCommand", status.AfterCommand},
            {"log", lines},                  {"files", files}};
}

void AddPages(httplib::Server& server) {
    // The pattern matches "/" or a lower-case top-level name ending in .html, .css or .js.
    // FindWebFile maps "/" to "/index.html".
    server.Get(R"(/([a-z_]*\.(html|css|js))?)", [](const httplib::Request& request, httplib::Response& response) {
        const TWebFile* file = FindWebFile(request.path);
        if (file == nullptr) {
            SendJson(response, {{"error", "There is no such page."}}, 404);
            return;
        }
        // The reply is served from the data built into the program, with the media type stored
        // alongside it.
        response.set_content(reinterpret_cast<const char*>(file->Data), file->Size, file->MimeType);
    });
}

void AddEvents(httplib::Server& server, TWizardSession& session, const std::function<void()>& touch) {
    // Server-sent events: the encode's status whenever it changes (the log lines the page has not
    // had yet), a comment line every second otherwise so that a closed page is noticed.
    server.Get("/api/events", [&session, touch](const httplib::Request&, httplib::Response& response) {
        // Version starts at the largest value. The first status is compared with it, and Lines is
        // 0, so a new connection is normally sent the whole log.
        struct TSent {
            uint64_t Version = ~uint64_t{0};
            size_t Lines = 0;
        };
        // Shared so that every copy of the provider lambda, which std::function may copy, updates
        // the same record.
        auto sent = std::make_shared<TSent>();
        response.set_chunked_content_provider("text/event-stream", [&session, touch, sent](size_t, httplib::DataSink& sink) {
            const TWizardEncodeStatus status = session.WaitEncodeStatus(sent->Version, 1000);
            // touch runs on every pass, including the idle ones, so an open page keeps the server
            // marked as in use.
            touch();
            std::string event;
            if (status.Version != sent->Version) {
                // Clamped so that a log that has become shorter than the count already sent starts
                // at its end, not at an index past it.
                const size_t from = std::min(sent->Lines, status.Log.size());
                event = "data: " + StatusJson(status, from).dump() + "\n\n";
                sent->Version = status.Version;
                sent->Lines = status.Log.size();
            } else {
                // Event-stream clients ignore this comment line. When the page has closed, the
                // write fails and the false return ends the stream.
                event = ": waiting\n\n";
            }
            return sink.write(event.data(), event.size());
        });
    });
}

} // namespace

// Routes capture the session by pointer, so the session must outlive the server.
void AddWizardRoutes(httplib::Server& server, TWizardSession& session, const std::function<void()>& stop,
                     const std::function<void()>& touch) {
    AddPages(server);
    AddEvents(server, session, touch);
    TWizardSession* s = &session;
    server.Get("/api/state", Guarded([s](const auto&) { return s->State(); }));
    server.Post("/api/project/new", Guarded([s](const auto&) { return s->NewProject(); }));
    server.Post("/api/project/open", Guarded([s](const auto& r) { return s->OpenProject(Text(Body(r), "path")); }));
    server.Post("/api/project/save", Guarded([s](const auto& r) { return s->SaveProject(Text(Body(r), "path")); }));
    server.Get("/api/recent", Guarded([s](const auto&) { return s->RecentProjects(); }));
    server.Get("/api/templates", Guarded([s](const auto&) { return s->Templates(); }));
    server.Post("/api/template", Guarded([s](const auto& r) { return s->ChooseTemplate(Text(Body(r), "fileName")); }));
    // The path comes from the query string, and an absent parameter gives an empty string.
    server.Get("/api/files", Guarded([s](const auto& r) { return s->ListFolder(r.get_param_value("path")); }));
    server.Post("/api/tracks/add", Guarded([s](const auto& r) { return s->AddTrack(Text(Body(r), "path")); }));
    server.Post("/api/tracks/relink", Guarded([s](const auto& r) {
        const json body = Body(r);
        return s->RelinkTrack(Number(body, "index"), Text(body, "path"));
    }));
    server.Post("/api/tracks/remove", Guarded([s](const auto& r) { return s->RemoveTrack(Number(Body(r), "index")); }));
    server.Post("/api/tracks/move", Guarded([s](const auto& r) {
        const json body = Body(r);
        return s->MoveTrack(Number(body, "index"), Number(body, "to"));
    }));
    // \d{1,6} caps the index at 999999, so stoi cannot overflow.
    server.Get(R"(/api/tracks/(\d{1,6}))", Guarded([s](const auto& r) { return s->Track(std::stoi(r.matches[1])); }));
    server.Post(R"(/api/tracks/(\d{1,6}))", Guarded([s](const auto& r) {
        // A body without "settings" passes an empty object.
        return s->SetTrack(std::stoi(r.matches[1]), Body(r).value("settings", json::object()));
    }));
    // Not Guarded, because the reply is a picture, not JSON; errors still go through Respond.
    server.Get("/api/preview", [s](const httplib::Request& request, httplib::Response& response) {
        Respond(response, [&] {
            const std::string mode = request.get_param_value("mode");
            if (!mode.empty() && mode != "quick" && mode != "exact")
                throw EWizardRequestError("\"mode\" must be quick or exact.");
            // The page asks for one picture per view at a time: a request still waiting when the
            // next one comes is no longer wanted.
            const TPreviewRequest how{mode == "quick" ? TPreviewMode::Quick : TPreviewMode::Exact, true};
            // The ranges are: track 0 to 1048576, frame 0 to 2^40, and width and height 1 to 4096,
            // with a default of 480 by 360. Any "kind" other than "filtered" asks for the
            // unfiltered picture.
            const TPreviewPicture picture = s->TrackPreview(
                static_cast<int>(Parameter(request, "track", 0, 1 << 20)), Parameter(request, "frame", 0, int64_t{1} << 40),
                request.get_param_value("kind") == "filtered", static_cast<int>(Parameter(request, "width", 1, 4096, 480)),
                static_cast<int>(Parameter(request, "height", 1, 4096, 360)), how);
            // The headers report the frame actually shown, whether it is exact, and the track's
            // frame count.
            response.set_header("X-Quillset-Frame", std::to_string(picture.Frame));
            response.set_header("X-Quillset-Exact", picture.Exact ? "1" : "0");
            response.set_header("X-Quillset-Frames", std::to_string(picture.FrameCount));
            response.set_content(reinterpret_cast<const char*>(picture.Encoded.data()), picture.Encoded.size(),
                                 picture.MediaType.c_str());
        });
    });
    server.Get("/api/plan", Guarded([s](const auto&) { return s->Plan(); }));
    server.Post("/api/plan", Guarded([s](const auto& r) { return s->SetRates(Body(r)); }));
    server.Post("/api/output", Guarded([s](const auto& r) { return s->SetOutput(Body(r)); }));
    server.Post("/api/encode/start", Guarded([s](const auto& r) {
        // A body without "answers" passes an empty object.
        return s->StartEncode(Body(r).value("answers", json::object()));
    }));
    server.Get("/api/encode/picture", [s](const httplib::Request&, httplib::Response& response) {
        Respond(response, [&] {
            const std::vector<uint8_t> jpeg = s->EncodedPicture();
            response.set_content(reinterpret_cast<const char*>(jpeg.data()), jpeg.size(), "image/jpeg");
        });
    });
    server.Post("/api/encode/cancel", Guarded([s](const auto&) { return s->CancelEncode(); }));
    server.Post("/api/encode/after", Guarded([s](const auto& r) {
        const json body = Body(r);
        const auto enabled = body.find("enabled");
        // A missing field and a non-boolean are refused alike, before the session is called.
        if (enabled == body.end() || !enabled->is_boolean())
            throw EWizardRequestError("\"enabled\" must be true or false.");
        return s->SetAfterEncode(enabled->template get<bool>());
    }));
    server.Post("/api/encode/after/cancel", Guarded([s](const auto&) { return s->CancelAfterEncode(); }));
    server.Get("/api/options", Guarded([s](const auto&) { return s->GetOptions(); }));
    server.Post("/api/options", Guarded([s](const auto& r) { return s->SetOptions(Body(r)); }));
    server.Get("/api/encode", Guarded([s](const auto&) { return StatusJson(s->WaitEncodeStatus(0, 0), 0); }));
    server.Post("/api/quit", Guarded([stop](const auto&) {
        // stop is called before this reply is sent.
        stop();
        return json{{"stopping", true}};
    }));
}

} // namespace quillset
