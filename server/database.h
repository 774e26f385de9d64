#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orvanta::demo {

class DatabaseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One prepared statement, borrowed from its connection's cache. Values are only
// ever bound, never spliced into SQL text. Reset when it goes out of scope.
class Statement
{
public:
    Statement(sqlite3 *db, sqlite3_stmt *stmt);
    Statement(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    Statement &operator=(Statement &&) = delete;
    ~Statement();

    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement &bind(int index, double value);
    Statement &bind(int index, std::string_view value);
    Statement &bind(int index, const std::string &value)
    {
        return bind(index, std::string_view(value));
    }
    Statement &bind(int index, const char *value) { return bind(index, std::string_view(value)); }
    Statement &bind(int index, std::nullopt_t);
    template<typename T>
    Statement &bind(int index, const std::optional<T> &value)
    {
        return value ? bind(index, *value) : bind(index, std::nullopt);
    }

    template<typename... Args>
    Statement &bindAll(const Args &...args)
    {
        int index = 1;
        (bind(index++, args), ...);
        return *this;
    }

    // Advances one row; false when the statement is done.
    bool step();
    // Runs to completion, ignoring rows.
    void run();

    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::optional<double> optionalReal(int column) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt;
};

// One SQLite connection with its statement cache. Used by one thread at a time.
class Connection
{
public:
    explicit Connection(const std::string &path);
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection();

    Statement prepare(std::string_view sql);
    template<typename... Args>
    Statement query(std::string_view sql, const Args &...args)
    {
        Statement statement = prepare(sql);
        statement.bindAll(args...);
        return statement;
    }
    template<typename... Args>
    void run(std::string_view sql, const Args &...args)
    {
        query(sql, args...).run();
    }
    // Runs SQL text without parameters (schema, pragmas, transactions).
    void exec(const char *sql);

    std::int64_t lastInsertId() const;
    int changes() const;

private:
    sqlite3 *m_db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt *> m_statements;
};

// A small pool of connections to one database file in WAL mode, so that request
// threads read at the same time; writes go through `write`, which holds an
// immediate transaction.
class Database
{
public:
    explicit Database(std::string path, std::size_t poolSize = 8);
    ~Database();

    class Lease
    {
    public:
        Lease(Database &owner, std::unique_ptr<Connection> connection);
        Lease(Lease &&) = default;
        Lease &operator=(Lease &&) = delete;
        ~Lease();
        Connection &operator*() const { return *m_connection; }
        Connection *operator->() const { return m_connection.get(); }

    private:
        Database *m_owner;
        std::unique_ptr<Connection> m_connection;
    };

    Lease acquire();

    template<typename F>
    auto read(F &&body)
    {
        Lease lease = acquire();
        return body(*lease);
    }

    template<typename F>
    auto write(F &&body)
    {
        Lease lease = acquire();
        lease->exec("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(body(*lease))>) {
                body(*lease);
                lease->exec("COMMIT");
            } else {
                auto result = body(*lease);
                lease->exec("COMMIT");
                return result;
            }
        } catch (...) {
            try {
                lease->exec("ROLLBACK");
            } catch (...) {
            }
            throw;
        }
    }

    const std::string &path() const { return m_path; }

private:
    void giveBack(std::unique_ptr<Connection> connection);

    std::string m_path;
    std::size_t m_poolSize;
    std::size_t m_opened = 0;
    std::vector<std::unique_ptr<Connection>> m_idle;
    std::mutex m_mutex;
    std::condition_variable m_available;
};

} // namespace orvanta::demo
