/*
 * Asks the service how to mix from one track into the next and turns its JSON answer into a
 * TransitionPlan. An unusable answer and an exception derived from std::exception both end as an
 * empty result, so the caller has one case to handle.
 */
#include "api/api.h"

#include "api/api_log.h"

namespace orvanta {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

QCoro::Task<std::optional<TransitionPlan>> Api::transition(QString currentTrackId,
                                                           QString nextTrackId)
{
    try {
        Json body{{"current_track_id", currentTrackId.toStdString()},
                  {"next_track_id", nextTrackId.toStdString()}};
        const auto response = co_await request("POST", QStringLiteral("/api/mix/next"),
                                               std::move(body), 12s);
        if (!response.answered())
            co_return std::nullopt;
        // Other success codes count as unusable too: a 204 is logged and gives no plan.
        if (response.status != 200) {
            HttpClient::logUnusable(response);
            co_return std::nullopt;
        }
        const auto object = parseObject(response.body);
        if (!object)
            HttpClient::logUnusable(response, "not a JSON object");
        // A valid JSON object can still give no plan, since fromAnswer itself returns an optional.
        co_return object ? TransitionPlan::fromAnswer(*object) : std::nullopt;
    } catch (const std::exception &error) {
        qCWarning(lcApi) << "no transition plan:" << error.what();
        co_return std::nullopt;
    }
}

} // namespace orvanta
