#pragma once

#include <QString>

#include <stdexcept>

namespace orvanta {

// The service answered 401 to a catalogue call: the session is over.
class SessionExpired : public std::runtime_error
{
public:
    SessionExpired()
        : std::runtime_error("session expired")
    {
    }
};

// The answer belongs to a session that has ended since it was asked for (a sign-out or
// another sign-in came in between): it must not be shown, cached or applied.
class SessionChanged : public std::runtime_error
{
public:
    SessionChanged()
        : std::runtime_error("the session changed while the answer was on its way")
    {
    }
};

// A failure that carries the call's fixed message for the user.
class ApiFailure : public std::runtime_error
{
public:
    explicit ApiFailure(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// An id that cannot stand as one segment of a URL path: "", "." or "..". Qt drops or merges
// such segments before sending, so the request would reach another address.
class InvalidId : public std::invalid_argument
{
public:
    explicit InvalidId(const QString &id)
        : std::invalid_argument("the id \"" + id.toStdString()
                                + "\" cannot stand as a URL path segment")
    {
    }
};

// The network failed or the time limit passed before a complete answer arrived.
class NetworkError : public std::runtime_error
{
public:
    explicit NetworkError(const std::string &what)
        : std::runtime_error(what)
    {
    }
};

} // namespace orvanta

namespace orvanta {

// Sign-in needs a one-time code; `error` is the text to show beside the code field.
class TwoFactorRequired : public std::runtime_error
{
public:
    explicit TwoFactorRequired(const QString &error)
        : std::runtime_error("two-factor code required")
        , m_error(error)
    {
    }
    const QString &error() const { return m_error; }

private:
    QString m_error;
};

} // namespace orvanta
