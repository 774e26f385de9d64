/*
 * Wraps SQLite in a pool of connections, with a cache of prepared statements on each connection. A
 * caller leases a connection, prepares SQL on it, binds values, steps through the rows and reads
 * columns. The end of a Statement resets it for its next use, and the end of a Lease puts the
 * connection back on the idle list. A Statement must therefore die before its Lease, and a Lease
 * before its Database.
 */
#include "database.h"

#include <sqlite3.h>

#include <utility>

namespace orvanta::demo {

namespace {
[[noreturn]] void fail(sqlite3 *db, std::string_view what)
{
    throw DatabaseError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}
} // namespace

Statement::Statement(sqlite3 *db, sqlite3_stmt *stmt)
    : m_db(db)
    , m_stmt(stmt)
{
}

// Nulling the source leaves one object in charge of the reset, so the moved-from destructor cannot
// rewind a statement that is still being stepped.
Statement::Statement(Statement &&other) noexcept
    : m_db(other.m_db)
    , m_stmt(std::exchange(other.m_stmt, nullptr))
{
}

Statement::~Statement()
{
    if (!m_stmt)
        return;
    // The handle belongs to the connection's cache, so it is rewound and not finalized. A reset
    // keeps the bound values, which is why they are cleared separately.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

Statement &Statement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    if (sqlite3_bind_double(m_stmt, index, value) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

Statement &Statement::bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may die before step(). A view
    // whose data pointer is null is bound as SQL NULL, not as empty text.
    if (sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8)
        != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

Statement &Statement::bind(int index, std::nullopt_t)
{
    if (sqlite3_bind_null(m_stmt, index) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(m_db, "step");
}

void Statement::run()
{
    while (step()) {}
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

std::string Statement::text(int column) const
{
    // The text call comes first because it may convert the value to UTF-8, and the byte count must
    // describe the converted form. NULL comes back as an empty string; optionalText() tells the
    // two apart.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::optional<std::string> Statement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::optional<double> Statement::optionalReal(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return real(column);
}

Connection::Connection(const std::string &path)
{
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        // A failed open can still yield a handle, which has to be closed; its message is copied
        // first because closing frees it.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DatabaseError("cannot open " + path + ": " + message);
    }
    sqlite3_busy_timeout(m_db, 10000);
    sqlite3_extended_result_codes(m_db, 1);
    // SQLite keeps this setting per connection, so every pooled connection turns it on for itself.
    exec("PRAGMA foreign_keys = ON");
    exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA synchronous = NORMAL");
}

Connection::~Connection()
{
    // sqlite3_close refuses while unfinalized statements remain, so the cache is emptied first.
    for (auto &[sql, stmt] : m_statements)
        sqlite3_finalize(stmt);
    sqlite3_close(m_db);
}

// The cache key is the exact SQL text, and Statements with the same text share one handle and its
// row position. Finish one before preparing the same text again on this connection.
Statement Connection::prepare(std::string_view sql)
{
    const std::string key(sql);
    auto found = m_statements.find(key);
    if (found == m_statements.end()) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v3(m_db, key.c_str(), static_cast<int>(key.size()),
                               SQLITE_PREPARE_PERSISTENT, &stmt, nullptr)
            != SQLITE_OK)
            fail(m_db, "prepare");
        found = m_statements.emplace(key, stmt).first;
    }
    return Statement(m_db, found->second);
}

void Connection::exec(const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw DatabaseError("exec: " + message);
    }
}

std::int64_t Connection::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int Connection::changes() const
{
    return sqlite3_changes(m_db);
}

// A pool size of 0 becomes 1, since acquire() could otherwise never open a connection and would
// wait forever.
Database::Database(std::string path, std::size_t poolSize)
    : m_path(std::move(path))
    , m_poolSize(poolSize == 0 ? 1 : poolSize)
{
    // Open one connection at once so that a bad path fails here, not in a request.
    giveBack(std::make_unique<Connection>(m_path));
    m_opened = 1;
}

Database::~Database() = default;

Database::Lease::Lease(Database &owner, std::unique_ptr<Connection> connection)
    : m_owner(&owner)
    , m_connection(std::move(connection))
{
}

// A moved-from Lease holds a null connection, so the connection is given back once.
Database::Lease::~Lease()
{
    if (m_connection)
        m_owner->giveBack(std::move(m_connection));
}

Database::Lease Database::acquire()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_idle.empty()) {
            auto connection = std::move(m_idle.back());
            m_idle.pop_back();
            return Lease(*this, std::move(connection));
        }
        if (m_opened < m_poolSize) {
            // The slot is reserved under the lock and the slow open runs outside it, so other
            // threads can still lease or return connections without the pool growing past its
            // limit. A failed open releases the slot again.
            ++m_opened;
            lock.unlock();
            try {
                return Lease(*this, std::make_unique<Connection>(m_path));
            } catch (...) {
                const std::lock_guard relock(m_mutex);
                --m_opened;
                throw;
            }
        }
        m_available.wait(lock);
    }
}

void Database::giveBack(std::unique_ptr<Connection> connection)
{
    {
        const std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(connection));
    }
    m_available.notify_one();
}

} // namespace orvanta::demo
