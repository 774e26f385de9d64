#include "api/api.h"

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
        if (!response.answered() || response.status != 200)
            co_return std::nullopt;
        const auto object = parseObject(response.body);
        co_return object ? TransitionPlan::fromAnswer(*object) : std::nullopt;
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

} // namespace orvanta
