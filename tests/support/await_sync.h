#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace orvanta::testing {

// Runs a task to completion in a nested event loop and returns its result or rethrows its
// exception. (QCoro::waitFor never returns when the task throws.)
template<typename T>
T awaitSync(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};

    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Starts a task without waiting for it; the flag says when it has finished.
inline std::shared_ptr<bool> startTask(QCoro::Task<void> task)
{
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<void> running, std::shared_ptr<bool> finished) -> QCoro::Task<void> {
        co_await std::move(running);
        *finished = true;
    }(std::move(task), done);
    return done;
}

} // namespace orvanta::testing
