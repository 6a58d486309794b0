// SPDX-License-Identifier: GPL-3.0-or-later
// The noise log's file: an SQLite database of the display's readings, the equivalent level of
// every second, and the events of the logger (see LogRecords.h).
//
// One writer at a time: a writer holds a lock file beside the database ("FILE.lock", which a
// writer that died leaves stale and the next one takes over), so a second logger is refused,
// while any number of readers (reports) read beside it. The database is in write-ahead-log
// mode: readers see the last transaction that was committed and never hold the writer up, and
// a process that dies (a crash, kill -9) leaves every committed transaction whole and nothing
// half written. Each commit is synced to storage, so a power cut loses no more than a crash.
//
// SQLite through its own C library, which is the same under Qt 5 and Qt 6 and needs no
// plugin at run time; its errors keep the system's reason (a full disk, a file-size limit).
// Used on one thread, the one that opened it.
#pragma once

#include "log/LogRecords.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QLockFile;
struct sqlite3;
struct sqlite3_stmt;

enum log_open_status_t
{
    LOG_OPEN_OK,
    LOG_OPEN_BUSY,      // another writer holds the lock
    LOG_OPEN_MISSING,   // a reader asked for a file that does not exist
    LOG_OPEN_NOT_A_LOG, // the file holds something else, or a log of a newer layout
    LOG_OPEN_FAILED     // the system refused (permissions, a full disk, ...)
};

class CLogDatabase
{
public:
    enum access_t
    {
        READ,
        WRITE
    };

    // Identifies the file as a noise log ("LX4L"), and the layout of its tables.
    static constexpr int APPLICATION_ID = 0x4C58344C;
    static constexpr int LAYOUT_VERSION = 1;
    // How long a statement waits for a lock another connection holds a moment.
    static constexpr int BUSY_TIMEOUT_MS = 5000;

    // Below the user's data directory ($XDG_DATA_HOME, else ~/.local/share; on Windows the
    // local application data): lx40ctl/levels.db.
    static QString DefaultPath();

    CLogDatabase();
    ~CLogDatabase();
    CLogDatabase(const CLogDatabase&) = delete;
    CLogDatabase& operator=(const CLogDatabase&) = delete;

    // A writer makes the file (and its folder) when it is missing. ErrorText says why not.
    log_open_status_t Open(const QString& path, access_t access);
    void Close();
    bool IsOpen() const { return db != nullptr; }
    const QString& Path() const { return path; }
    // The last failure, for people: what failed and the system's reason.
    const QString& ErrorText() const { return errorText; }

    // One transaction. A reading whose millisecond is taken already (the clock was set back)
    // goes into the next free millisecond; a second that has a record already (the clock was
    // set back, or a run began in the second the last one ended) is merged with it.
    bool Write(const std::vector<log_reading_t>& readings, const std::vector<log_second_t>& seconds,
               const std::vector<log_event_t>& events);
    // Removes the readings older than readingsBeforeMs, and all records older than
    // everythingBeforeMs (0: none).
    bool Prune(qint64 readingsBeforeMs, qint64 everythingBeforeMs);

    bool ReadReadings(qint64 fromMs, qint64 toMs, std::vector<log_reading_t>& readings);
    // The records of seconds fromS <= second < toS, by second and weighting.
    bool ReadSeconds(qint64 fromS, qint64 toS, std::vector<log_second_t>& seconds);
    // Events fromMs <= time < toMs, in the order they happened.
    bool ReadEvents(qint64 fromMs, qint64 toMs, std::vector<log_event_t>& events);
    // The last event of this kind before beforeMs; found false when there is none.
    bool LastEventBefore(const QString& kind, qint64 beforeMs, log_event_t& event, bool& found);
    // The first second at or after fromS that has a record, and the last one before toS.
    bool FirstSecond(qint64 fromS, qint64& second, bool& found);
    bool LastSecond(qint64 toS, qint64& second, bool& found);
    // What the file takes on disk, with its write-ahead log.
    qint64 SizeBytes() const;

private:
    struct StatementDeleter
    {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

    bool Exec(const char* sql);
    // Prepares sql, binds its parameters, and hands each row on; false when it fails.
    bool Query(const char* sql, const std::function<void(sqlite3_stmt*)>& bind,
               const std::function<void(sqlite3_stmt*)>& row);
    // The one second that sql (a query of one key, bound to boundS) finds.
    bool EdgeSecond(const char* sql, qint64 boundS, qint64& second, bool& found);
    bool Prepare(Statement& statement, const char* sql);
    // Whether the file is a log this code reads (empty: a new file).
    bool CheckLayout(bool& empty);
    bool CreateLayout();
    // Commits the transaction begun when done, else rolls it back; false with the first error.
    bool EndTransaction(bool done);
    bool WriteSecond(const log_second_t& second);
    // Sets errorText from the connection's last error and returns false.
    bool Fail(const QString& what);
    log_open_status_t FailOpen(log_open_status_t status, const QString& text);

    QString path;
    QString errorText;
    sqlite3* db = nullptr;
    std::unique_ptr<QLockFile> lock;
    // Prepared once for a writer.
    Statement insertReading;
    Statement insertSecond;
    Statement selectSecond;
    Statement updateSecond;
    Statement insertEvent;
};
