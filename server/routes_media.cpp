/*
 * Serves audio streams, cover images and installers, and answers two JSON questions: which builds
 * are current and how to pass from one track to the next. The file routes decide which path and
 * content type a request stands for and leave the transfer to sendFile. Streams and transition
 * plans need a signed-in user; covers, version data and installers do not. Installer names are
 * computed from the build number by the same helpers for the announced link and for the download
 * check, so the two agree.
 */
#include "catalogue_json.h"
#include "file_response.h"
#include "log.h"
#include "service_context.h"
#include "text_util.h"

#include <regex>

namespace orvanta::demo {

using nlohmann::ordered_json;

namespace {

// Build 12 gives orvanta-setup-12.exe. The name depends only on the build number and not on the
// name of the file on disk, so a changed build number changes the link.
std::string setupFileName(const ServiceOptions &options)
{
    return "orvanta-setup-" + std::to_string(options.latestBuild) + ".exe";
}

// Build 12 gives orvanta-setup-12-linux, with no extension; the download route adds .p7s itself
// for the companion file.
std::string linuxSetupFileName(const ServiceOptions::LinuxBuild &build)
{
    return "orvanta-setup-" + std::to_string(build.latestBuild) + "-linux";
}

} // namespace

void registerMediaRoutes(httplib::Server &server, ServiceContext &context)
{
    // Copied once and captured by value, because this local ends when registration returns while
    // the handlers live on. Streams and installers get these faults; covers are sent without them.
    const BodyFaults faults{context.options.faults.dropAfterBytes,
                            context.options.faults.omitContentLength};

    server.Get(R"(/api/mobile/stream/([^/]+))",
               [&context, faults](const httplib::Request &request, httplib::Response &response) {
                   const auto user = context.requireUser(request, response);
                   if (!user)
                       return;
                   const auto id = parseId(request.matches[1].str());
                   const auto media = id ? context.catalogue->media(*id) : std::nullopt;
                   if (!media) {
                       http::sendError(response, 404, "Трек не найден");
                       return;
                   }
                   // A play counts when listening starts, not for every later range request.
                   const std::string range = request.get_header_value("Range");
                   // rfind with position 0 is a starts-with test. No Range header, "bytes=0-" and
                   // "bytes=0-1023" count as a play; "bytes=500-", as sent when seeking or
                   // resuming, does not.
                   if (range.empty() || range.rfind("bytes=0-", 0) == 0)
                       context.catalogue->recordPlay(*user, *id, http::nowSeconds());
                   sendFile(request, response, media->file, media->mime, faults);
                   // An unknown track has already returned above, so a 404 at this point means
                   // that the catalogue knows the track but its file could not be found. That is
                   // worth a log line, unlike a wrong id from a client.
                   if (response.status == 404)
                       logWarning("audio file of track " + std::to_string(*id) + " is missing");
               });

    // Covers are public, like the pictures of a web page: image loaders send no token.
    server.Get(R"(/media/covers/([^/]+))",
               [&context](const httplib::Request &request, httplib::Response &response) {
                   // The whole name must match: one lowercase letter or digit, up to 120 more or
                   // hyphens, then the extension. "rock-01.png" passes, while "Rock.png" and
                   // anything with a slash or a second dot fail, so the name cannot lead out of
                   // the covers directory. It is static because building a std::regex is costly
                   // and one is enough.
                   static const std::regex safeName(R"([a-z0-9][a-z0-9-]{0,120}\.(png|jpg))");
                   const std::string name = request.matches[1].str();
                   std::smatch match;
                   if (!std::regex_match(name, match, safeName)) {
                       http::sendError(response, 404, "Обложка не найдена");
                       return;
                   }
                   // Caches may reuse a cover for 86400 seconds, one day, so a picture replaced
                   // under the same name can show up that much later.
                   response.set_header("Cache-Control", "public, max-age=86400");
                   // Group 1 is the extension, and the pattern allows only png or jpg, so anything
                   // other than png is a JPEG. The match refers into name, which must stay alive
                   // and unchanged until here.
                   sendFile(request, response, context.paths.covers / name,
                            match[1].str() == "png" ? "image/png" : "image/jpeg");
               });

    server.Get("/api/mobile/version", [&context](const httplib::Request &,
                                                 httplib::Response &response) {
        const ServiceOptions &options = context.options;
        ordered_json windows;
        windows["latest_build"] = options.latestBuild;
        windows["latest_version"] = options.latestVersion;
        windows["min_build"] = options.minBuild;
        // Without an installer the member is still present but empty, so a client has to test for
        // an empty string. The origin is read per request because it is set only once the server
        // is bound.
        windows["setup_url"] = options.setupFile
                                   ? context.publicOrigin + "/downloads/" + setupFileName(options)
                                   : std::string();
        ordered_json body;
        body["windows"] = std::move(windows);
        // Unlike "windows", this member is left out altogether when no Linux build is configured.
        if (const auto &build = options.linuxBuild) {
            body["linux"] = {{"latest_build", build->latestBuild},
                             {"latest_version", build->latestVersion},
                             {"min_build", build->minBuild},
                             {"setup_url", build->setupFile ? context.publicOrigin + "/downloads/"
                                                                  + linuxSetupFileName(*build)
                                                            : std::string()}};
        }
        body["notes"] = options.notes;
        http::sendJson(response, 200, body);
    });

    server.Get(R"(/downloads/([^/]+))",
               [&context, faults](const httplib::Request &request, httplib::Response &response) {
                   const ServiceOptions &options = context.options;
                   const std::string name = request.matches[1].str();
                   // The requested name is only compared with names built here and never becomes
                   // part of a path. A name that is not one of the two Linux ones falls through to
                   // the Windows check, which gives the final 404.
                   if (const auto &build = options.linuxBuild; build && build->setupFile) {
                       const std::string linuxName = linuxSetupFileName(*build);
                       if (name == linuxName || name == linuxName + ".p7s") {
                           // A copy, because the suffix is appended to it and the options are
                           // shared by all requests.
                           auto file = *build->setupFile;
                           if (name != linuxName)
                               file += ".p7s"; // 404 below when there is none
                           sendFile(request, response, file, "application/octet-stream", faults);
                           return;
                       }
                   }
                   // Only the current build is offered: with latest build 12, a request for
                   // orvanta-setup-11.exe gets 404.
                   if (!options.setupFile || name != setupFileName(options)) {
                       http::sendError(response, 404, "Файл не найден");
                       return;
                   }
                   response.set_header("Content-Disposition",
                                       "attachment; filename=\"" + setupFileName(options) + "\"");
                   sendFile(request, response, *options.setupFile,
                            "application/vnd.microsoft.portable-executable", faults);
               });

    server.Post(
        "/api/mix/next", [&context](const httplib::Request &request, httplib::Response &response) {
            const auto user = context.requireUser(request, response);
            if (!user)
                return;
            const auto body = http::requireObjectBody(request, response);
            if (!body)
                return;
            const auto current = body->find("current_track_id");
            const auto next = body->find("next_track_id");
            // Both iterators are compared with end() before either is dereferenced, so the order
            // of these tests matters.
            if (current == body->end() || next == body->end() || !current->is_string()
                || !next->is_string()) {
                http::sendError(response, 400, "Укажите current_track_id и next_track_id");
                return;
            }
            const auto currentId = parseId(current->get<std::string>());
            const auto nextId = parseId(next->get<std::string>());
            // A malformed or unknown id is not an error here. It leaves this side empty, and the
            // reply is then 200 with a null transition, the same as when planTransition itself
            // finds no plan.
            const auto outgoing = currentId ? context.catalogue->timing(*currentId) : std::nullopt;
            const auto incoming = nextId ? context.catalogue->timing(*nextId) : std::nullopt;
            const auto plan = outgoing && incoming ? planTransition(*outgoing, *incoming)
                                                   : std::nullopt;
            http::sendJson(response, 200,
                           ordered_json{{"transition", plan ? CatalogueJson::transition(*plan)
                                                            : ordered_json(nullptr)}});
        });
}

} // namespace orvanta::demo
