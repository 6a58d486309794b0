// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/CLogDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>

namespace {

// A second's records are keyed by the second and the weighting together: one integer key, the
// table's own row number, keeps them in time order at no cost of an index.
qint64 SecondKey(qint64 second, int weighting)
{
    // Weighting must stay from 0 to LOG_WEIGHTINGS - 1, or the key runs into the next second's.
    // Weighting 0 gives the lowest key of a second, so SecondKey(s, 0) serves as the bound in the
    // range queries.
    return second * LOG_WEIGHTINGS + weighting;
}

// Inverse of SecondKey. With four weightings, second 10 and weighting 2 make key 42; 42 & 3 gives
// 2 back, and (42 - 2) / 4 gives 10.
void FromSecondKey(qint64 key, qint64& second, int& weighting)
{
    // The mask needs LOG_WEIGHTINGS to be a power of two. Unlike %, it also gives a weighting from
    // 0 up for keys before 1970: key -1 is weighting 3 of second -1.
    weighting = static_cast<int>(key & (LOG_WEIGHTINGS - 1));
    second = (key - weighting) / LOG_WEIGHTINGS;
}

// A second's covered time, level and alarm time from three columns from first on. A file is
// anyone's to edit: a record no logger could have written (no time covered, more than a
// second, a level that is no number) would make every level beside it meaningless, and is
// refused.
bool ReadSecondColumns(sqlite3_stmt* statement, int first, log_second_t& second)
{
    const qint64 coveredMs = sqlite3_column_int64(statement, first);
    // The type is asked for before the value is read as a double, because SQLite leaves the type
    // undefined once a column has been converted.
    const int levelType = sqlite3_column_type(statement, first + 1);
    const double leqDb = sqlite3_column_double(statement, first + 1);
    // The covered time is still 64 bits wide here, so a huge stored number is refused rather than
    // wrapped into the valid range by the cast below.
    if ((levelType != SQLITE_FLOAT && levelType != SQLITE_INTEGER) || coveredMs < 1 ||
        coveredMs > 1000 || !std::isfinite(leqDb) ||
        std::fabs(leqDb) > LOG_ENERGY_REFERENCE_DB * 2) {
        return false;
    }
    // Nothing is assigned until the checks have passed, so a refused record leaves second as it
    // was. The second's number and weighting are not set here; they come from the key.
    second.coveredMs = static_cast<int>(coveredMs);
    second.leqDb = leqDb;
    // An alarm time out of range is clamped, not refused: 900 ms of alarm in 400 ms covered
    // becomes 400.
    second.alarmMs = static_cast<int>(
        std::clamp<qint64>(sqlite3_column_int64(statement, first + 2), 0, coveredMs));
    return true;
}

// SQLite takes a file name in UTF-8 on Windows and as the system's bytes elsewhere.
QByteArray FileName(const QString& path)
{
#ifdef Q_OS_WIN
    return path.toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

// Tells the errno values that mean the storage refused a write. Fail uses it to keep an unrelated,
// left-over errno out of the message.
bool IsStorageError(int error)
{
    switch (error) {
    case ENOSPC:
    case EFBIG:
    case EIO:
    case EROFS:
#ifdef EDQUOT
    // Not every platform defines the quota error.
    case EDQUOT:
#endif
        return true;
    default:
        return false;
    }
}

QString Text(sqlite3_stmt* statement, int column)
{
    // QString takes its own copy, which is needed because SQLite's buffer lasts only until the
    // statement is stepped, reset or finalised. The byte count is passed so that the text does not
    // end at an embedded zero.
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

void BindText(sqlite3_stmt* statement, int index, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once; the local array is gone before the
    // statement is stepped.
    sqlite3_bind_text(statement, index, bytes.constData(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
}

// An event from the columns t, kind and detail.
log_event_t EventOf(sqlite3_stmt* statement)
{
    return {sqlite3_column_int64(statement, 0), Text(statement, 1), Text(statement, 2)};
}

// Binds the two ends of a range: from, inclusive, and to, exclusive.
std::function<void(sqlite3_stmt*)> BindRange(qint64 from, qint64 to)
{
    // Both ends are captured by value, since the returned function is run after BindRange has
    // returned.
    return [from, to](sqlite3_stmt* statement) {
        sqlite3_bind_int64(statement, 1, from);
        sqlite3_bind_int64(statement, 2, to);
    };
}

// The integer primary keys of readings and seconds are the row numbers themselves, so a taken
// millisecond or second fails with SQLITE_CONSTRAINT_PRIMARYKEY, which Write and WriteSecond rely
// on. Events have an id of their own, so several may share one millisecond.
const char* const SCHEMA = R"(
CREATE TABLE readings (
    t INTEGER PRIMARY KEY,      -- arrival, UTC milliseconds
    value INTEGER NOT NULL,     -- the level event's value: tenths of dB, bit 15 the alarm flag
    filter INTEGER NOT NULL     -- the filter code in force, -1 not known
);
CREATE TABLE seconds (
    k INTEGER PRIMARY KEY,      -- UTC second * 4 + weighting (0 B, 1 A, 2 C, 3 not known)
    covered_ms INTEGER NOT NULL,
    leq_db REAL NOT NULL,
    alarm_ms INTEGER NOT NULL
);
CREATE TABLE events (
    id INTEGER PRIMARY KEY,
    t INTEGER NOT NULL,         -- UTC milliseconds
    kind TEXT NOT NULL,
    detail TEXT NOT NULL        -- a JSON object
);
CREATE INDEX events_by_time ON events (t);
)";

} // namespace

void CLogDatabase::StatementDeleter::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

QString CLogDatabase::DefaultPath()
{
    // In the system's own form, as the user reads and types paths (on Windows,
    // %LOCALAPPDATA%\lx40ctl\levels.db).
    return QDir::toNativeSeparators(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
        QStringLiteral("/lx40ctl/levels.db"));
}

CLogDatabase::CLogDatabase() = default;

CLogDatabase::~CLogDatabase()
{
    Close();
}

// May be called in any state, also after an Open that failed halfway. The order matters:
// statements are finalised before their connection, since sqlite3_close_v2 would otherwise put off
// the real close until the last of them is gone. The path and the error text are kept.
void CLogDatabase::Close()
{
    insertReading.reset();
    insertSecond.reset();
    selectSecond.reset();
    updateSecond.reset();
    insertEvent.reset();
    if (db != nullptr) {
        // The last connection to close folds the write-ahead log into the file.
        sqlite3_close_v2(db);
        db = nullptr;
    }
    // Released last, so that no other writer gets in while this connection is still being closed.
    lock.reset();
}

// The common way out of a failed Open: it keeps the text and closes whatever was opened so far,
// lock included. Anything wanted from the connection, such as its error code, must be read before
// this call.
log_open_status_t CLogDatabase::FailOpen(log_open_status_t status, const QString& text)
{
    errorText = text;
    Close();
    return status;
}

// A writer goes through folder, lock, connection, layout check, journal mode, tables and
// statements, in that order; a reader skips the folder, the lock and all that follows the layout
// check. Each failure ends in FailOpen, so the object is then closed and IsOpen is false.
log_open_status_t CLogDatabase::Open(const QString& givenPath, access_t access)
{
    Close();
    path = givenPath;
    const QFileInfo info(path);
    // Checked apart so that a reader can tell a missing file from one that cannot be opened.
    if (access == READ && !info.exists()) {
        return FailOpen(LOG_OPEN_MISSING, QStringLiteral("there is no log at %1").arg(path));
    }
    if (info.isDir()) {
        return FailOpen(LOG_OPEN_FAILED, QStringLiteral("%1 is a directory").arg(path));
    }
    // The lock is taken before the database is opened, so a second logger is turned away before it
    // touches the file.
    if (access == WRITE) {
        // The folder has to exist before the lock's path is built: canonicalPath is empty for a
        // folder that is not there.
        if (!QDir().mkpath(info.absolutePath())) {
            return FailOpen(LOG_OPEN_FAILED,
                            QStringLiteral("cannot make the folder %1").arg(info.absolutePath()));
        }
        // One lock per file, however it is named: the folder's real path and the file's name.
        const QString lockPath = QDir(info.absolutePath()).canonicalPath() + QLatin1Char('/') +
                                 info.fileName() + QStringLiteral(".lock");
        lock = std::make_unique<QLockFile>(lockPath);
        // A logger runs for months: its lock goes stale only when its process is gone.
        lock->setStaleLockTime(0);
        // A wait of 0 gives the answer at once. LockFailedError means that somebody holds the
        // lock; other errors mean that the lock file could not be made.
        if (!lock->tryLock(0)) {
            if (lock->error() == QLockFile::LockFailedError) {
                qint64 pid = 0;
                QString host;
                QString application;
                lock->getLockInfo(&pid, &host, &application);
                return FailOpen(LOG_OPEN_BUSY,
                                QStringLiteral("%1 is being written by another logger (process %2 "
                                               "on %3; its lock is %4)")
                                    .arg(path)
                                    .arg(pid)
                                    .arg(host, lockPath));
            }
            return FailOpen(LOG_OPEN_FAILED,
                            QStringLiteral("cannot make the lock file %1").arg(lockPath));
        }
    }
    // Without SQLITE_OPEN_CREATE a reader never makes a file.
    const int flags =
        access == WRITE ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    // SQLite normally hands back a connection even when the open fails. Fail takes the message
    // from it, and Close, through FailOpen, releases it.
    if (sqlite3_open_v2(FileName(path).constData(), &db, flags, nullptr) != SQLITE_OK) {
        Fail(QStringLiteral("cannot open %1").arg(path));
        return FailOpen(LOG_OPEN_FAILED, errorText);
    }
    // Needed by Write and WriteSecond: without extended codes a step reports plain
    // SQLITE_CONSTRAINT, and their comparison with SQLITE_CONSTRAINT_PRIMARYKEY would not match.
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);

    bool empty = false;
    if (!CheckLayout(empty)) {
        // Read before FailOpen closes the connection. SQLITE_OK means that the file could be read
        // but CheckLayout turned its contents down; SQLITE_NOTADB means that it is no database.
        // Other codes are failures to read it.
        const int code = sqlite3_extended_errcode(db) & 0xFF;
        return FailOpen(code == SQLITE_OK || code == SQLITE_NOTADB ? LOG_OPEN_NOT_A_LOG
                                                                   : LOG_OPEN_FAILED,
                        errorText);
    }
    // An empty database has no tables to query, and a reader does not create them.
    if (access == READ && empty) {
        return FailOpen(LOG_OPEN_NOT_A_LOG, QStringLiteral("%1 holds no log yet").arg(path));
    }
    if (access == WRITE) {
        // Write-ahead log: readers beside the writer, and nothing half written after a crash.
        // Synced at every commit: what was committed survives a power cut too.
        Statement mode;
        const bool wal =
            Prepare(mode, "PRAGMA journal_mode=WAL") && sqlite3_step(mode.get()) == SQLITE_ROW &&
            qstricmp(reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0)), "wal") == 0;
        mode.reset();
        if (!wal) {
            const QString text = sqlite3_errcode(db) == SQLITE_OK
                                     ? QStringLiteral("cannot log to %1: its file system keeps no "
                                                      "write-ahead log")
                                           .arg(path)
                                     : errorText;
            return FailOpen(LOG_OPEN_FAILED, text);
        }
        // The order counts: the tables must exist before statements on them can be prepared. The
        // && and || stop at the first failure, whose text is then in errorText.
        if (!Exec("PRAGMA synchronous=FULL") || (empty && !CreateLayout()) ||
            !(Prepare(insertReading, "INSERT INTO readings (t, value, filter) VALUES (?, ?, ?)") &&
              Prepare(
                  insertSecond,
                  "INSERT INTO seconds (k, covered_ms, leq_db, alarm_ms) VALUES (?, ?, ?, ?)") &&
              Prepare(selectSecond,
                      "SELECT covered_ms, leq_db, alarm_ms FROM seconds WHERE k = ?") &&
              Prepare(updateSecond,
                      "UPDATE seconds SET covered_ms = ?, leq_db = ?, alarm_ms = ? WHERE k = ?") &&
              Prepare(insertEvent, "INSERT INTO events (t, kind, detail) VALUES (?, ?, ?)"))) {
            return FailOpen(LOG_OPEN_FAILED, errorText);
        }
    }
    errorText.clear();
    return LOG_OPEN_OK;
}

// Reads the application id, the layout version and the number of schema objects in one row. Empty
// needs both no id and no objects: another program's database with id 0 but tables in it is not
// empty, and fails the id check. Whenever this returns false, errorText is set.
bool CLogDatabase::CheckLayout(bool& empty)
{
    Statement statement;
    const bool read =
        Prepare(statement, "SELECT (SELECT application_id FROM pragma_application_id), "
                           "(SELECT user_version FROM pragma_user_version), "
                           "(SELECT count(*) FROM sqlite_master)") &&
        sqlite3_step(statement.get()) == SQLITE_ROW;
    const auto notALog = [this] {
        errorText = QStringLiteral("%1 holds something other than an lx40ctl noise log; give "
                                   "another file")
                        .arg(path);
    };
    if (!read) {
        // SQLite reads a file only when first asked for something in it, so a file that is no
        // database shows up here and not at sqlite3_open_v2.
        if ((sqlite3_extended_errcode(db) & 0xFF) == SQLITE_NOTADB) {
            notALog();
        } else {
            Fail(QStringLiteral("cannot read %1").arg(path));
        }
        return false;
    }
    const int application = sqlite3_column_int(statement.get(), 0);
    const int version = sqlite3_column_int(statement.get(), 1);
    const int objects = sqlite3_column_int(statement.get(), 2);
    empty = application == 0 && objects == 0;
    if (!empty && application != APPLICATION_ID) {
        notALog();
        return false;
    }
    // Only a higher version is refused; an equal or lower one passes.
    if (!empty && version > LAYOUT_VERSION) {
        errorText = QStringLiteral("%1 is a noise log of a newer lx40ctl (layout %2; this one "
                                   "reads up to %3)")
                        .arg(path)
                        .arg(version)
                        .arg(LAYOUT_VERSION);
        return false;
    }
    return true;
}

bool CLogDatabase::CreateLayout()
{
    const QByteArray ids = QStringLiteral("PRAGMA application_id=%1; PRAGMA user_version=%2;")
                               .arg(APPLICATION_ID)
                               .arg(LAYOUT_VERSION)
                               .toLatin1();
    // Tables and identity go in as one transaction: after a crash the file is either still empty,
    // and the next writer lays it out, or a complete log.
    return Exec("BEGIN IMMEDIATE") && EndTransaction(Exec(SCHEMA) && Exec(ids.constData()));
}

// Call only after a BEGIN that succeeded. A COMMIT that fails is treated like work that failed:
// the transaction is rolled back and the commit's error is reported.
bool CLogDatabase::EndTransaction(bool done)
{
    if (done && Exec("COMMIT")) {
        return true;
    }
    // What failed is said; the rollback's own outcome would hide it.
    const QString text = errorText;
    // After some errors, a full disk among them, SQLite may have rolled back by itself. Autocommit
    // is 0 only while a transaction is still open, and a ROLLBACK without one would fail.
    if (sqlite3_get_autocommit(db) == 0) {
        Exec("ROLLBACK");
    }
    errorText = text;
    return false;
}

bool CLogDatabase::Exec(const char* sql)
{
    char* message = nullptr;
    // The message is allocated by SQLite and has to be freed here; the text for people comes from
    // the connection, through Fail.
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        Fail(QStringLiteral("cannot write %1").arg(path));
        sqlite3_free(message);
        return false;
    }
    return true;
}

// Compiles only the first statement in sql. The statement held before is replaced on success and
// kept on failure.
bool CLogDatabase::Prepare(Statement& statement, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return Fail(QStringLiteral("cannot read %1").arg(path));
    }
    statement.reset(raw);
    return true;
}

// Must follow the failed call directly, since the next SQLite call on the connection replaces the
// error it reads. Returning false lets callers write "succeeded || Fail(what)".
bool CLogDatabase::Fail(const QString& what)
{
    // Read first: the failed write left it. SQLite keeps the system's error of a failed open,
    // but not of a failed write; the few errors that mean the storage refused are told.
    const int lastSystemError = errno;
    int system = sqlite3_system_errno(db);
    // The low byte is the primary code: SQLITE_IOERR_WRITE, 778, becomes 10, SQLITE_IOERR.
    const int code = sqlite3_extended_errcode(db) & 0xFF;
    // A successful call does not clear errno, so it is believed only when SQLite itself reports an
    // I/O error or a full disk and the value is a storage error.
    if (system == 0 && (code == SQLITE_IOERR || code == SQLITE_FULL) &&
        IsStorageError(lastSystemError)) {
        system = lastSystemError;
    }
    errorText = what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db));
    // The system's own reason: "No space left on device", "File too large".
    if (system != 0) {
        errorText += QStringLiteral(" (%1)").arg(qt_error_string(system));
    }
    return false;
}

// All or nothing: the first failure skips whatever is left, and EndTransaction rolls back the
// records already inserted. Empty lists are fine.
bool CLogDatabase::Write(const std::vector<log_reading_t>& readings,
                         const std::vector<log_second_t>& seconds,
                         const std::vector<log_event_t>& events)
{
    // A log opened with READ has a connection but no prepared statements.
    if (db == nullptr || !insertReading) {
        errorText = QStringLiteral("the log is not open for writing");
        return false;
    }
    const QString what = QStringLiteral("cannot write %1").arg(path);
    // No transaction has begun if this fails, so EndTransaction is not called.
    if (!Exec("BEGIN IMMEDIATE")) {
        return false;
    }
    bool written = true;
    for (const log_reading_t& reading : readings) {
        sqlite3_stmt* statement = insertReading.get();
        int status = SQLITE_OK;
        // Tries one millisecond after another: with 1000 and 1001 taken, a reading of 1000 is
        // stored at 1002. A refused INSERT undoes only itself and leaves the transaction open, so
        // trying again is allowed.
        for (qint64 t = reading.utcMs;; ++t) {
            sqlite3_bind_int64(statement, 1, t);
            sqlite3_bind_int(statement, 2, reading.value);
            sqlite3_bind_int(statement, 3, reading.filterCode);
            status = sqlite3_step(statement);
            // Values cannot be bound again until the statement is reset. The reset leaves the
            // step's error on the connection, where Fail finds it below.
            sqlite3_reset(statement);
            if (status != SQLITE_CONSTRAINT_PRIMARYKEY) {
                break;
            }
        }
        if (status != SQLITE_DONE) {
            written = Fail(what);
            break;
        }
    }
    for (size_t i = 0; written && i < seconds.size(); ++i) {
        written = WriteSecond(seconds[i]);
    }
    for (size_t i = 0; written && i < events.size(); ++i) {
        sqlite3_stmt* statement = insertEvent.get();
        sqlite3_bind_int64(statement, 1, events[i].utcMs);
        BindText(statement, 2, events[i].kind);
        BindText(statement, 3, events[i].detail);
        written = sqlite3_step(statement) == SQLITE_DONE || Fail(what);
        sqlite3_reset(statement);
    }
    return EndTransaction(written);
}

// Inserts first and merges only when the key is taken, which spares a lookup for a new second.
// Runs inside Write's transaction, so no other connection can change the row between the SELECT
// and the UPDATE.
bool CLogDatabase::WriteSecond(const log_second_t& second)
{
    const QString what = QStringLiteral("cannot write %1").arg(path);
    const qint64 key = SecondKey(second.second, second.weighting);
    sqlite3_stmt* insert = insertSecond.get();
    sqlite3_bind_int64(insert, 1, key);
    sqlite3_bind_int(insert, 2, second.coveredMs);
    sqlite3_bind_double(insert, 3, second.leqDb);
    sqlite3_bind_int(insert, 4, second.alarmMs);
    const int status = sqlite3_step(insert);
    sqlite3_reset(insert);
    if (status == SQLITE_DONE) {
        return true;
    }
    if (status != SQLITE_CONSTRAINT_PRIMARYKEY) {
        return Fail(what);
    }
    // Two stretches of readings for the same second of the clock: their energetic mean over
    // the time both stood, and no more coverage than the second has.
    sqlite3_stmt* select = selectSecond.get();
    sqlite3_bind_int64(select, 1, key);
    if (sqlite3_step(select) != SQLITE_ROW) {
        sqlite3_reset(select);
        return Fail(what);
    }
    // Starts as the new record, which is what gets stored if the old one is refused below.
    log_second_t merged = second;
    log_second_t stored;
    // A stored record no logger could have written is replaced by this one.
    if (ReadSecondColumns(select, 0, stored)) {
        // The divisor is the full sum of both times, even where the stored coverage is capped.
        // With 700 ms and 600 ms covered, the level is taken over 1300 ms, while covered_ms
        // becomes 1000.
        merged.leqDb = LogLevel(LogEnergy(stored.leqDb, stored.coveredMs) +
                                    LogEnergy(second.leqDb, second.coveredMs),
                                static_cast<double>(stored.coveredMs) + second.coveredMs);
        merged.coveredMs = std::min(1000, stored.coveredMs + second.coveredMs);
        // Limited by the coverage just merged, so it has to come after it: alarms of 650 and 500
        // ms in that example give 1000, not 1150.
        merged.alarmMs = std::min(merged.coveredMs, stored.alarmMs + second.alarmMs);
    }
    // Only now, because the columns read above are valid only until the statement is reset.
    sqlite3_reset(select);
    sqlite3_stmt* update = updateSecond.get();
    sqlite3_bind_int(update, 1, merged.coveredMs);
    sqlite3_bind_double(update, 2, merged.leqDb);
    sqlite3_bind_int(update, 3, merged.alarmMs);
    sqlite3_bind_int64(update, 4, key);
    const bool updated = sqlite3_step(update) == SQLITE_DONE || Fail(what);
    sqlite3_reset(update);
    return updated;
}

bool CLogDatabase::Prune(qint64 readingsBeforeMs, qint64 everythingBeforeMs)
{
    Statement readings;
    Statement seconds;
    Statement events;
    // BEGIN comes last, so that a statement that cannot be prepared leaves no transaction to undo.
    if (!Prepare(readings, "DELETE FROM readings WHERE t < ?") ||
        !Prepare(seconds, "DELETE FROM seconds WHERE k < ?") ||
        !Prepare(events, "DELETE FROM events WHERE t < ?") || !Exec("BEGIN IMMEDIATE")) {
        return false;
    }
    const QString what = QStringLiteral("cannot prune %1").arg(path);
    // Readings fall under both limits, so the later one counts: with 5000 and 8000, readings
    // before 8000 go.
    sqlite3_bind_int64(readings.get(), 1, std::max(readingsBeforeMs, everythingBeforeMs));
    bool done = sqlite3_step(readings.get()) == SQLITE_DONE || Fail(what);
    if (done && everythingBeforeMs > 0) {
        // The limit is rounded down to a whole second and takes that second's lowest key. For 2500
        // ms this is second 2, key 8: seconds 0 and 1 go, and second 2 stays, since part of it
        // lies after the limit.
        sqlite3_bind_int64(seconds.get(), 1,
                           SecondKey(LogFloorDiv(everythingBeforeMs, 1000), LOG_WEIGHTING_B));
        sqlite3_bind_int64(events.get(), 1, everythingBeforeMs);
        done = (sqlite3_step(seconds.get()) == SQLITE_DONE || Fail(what)) &&
               (sqlite3_step(events.get()) == SQLITE_DONE || Fail(what));
    }
    return EndTransaction(done);
}

// The row function must copy what it needs, as a row's columns are gone at the next step. Rows are
// handed on as they come, so when this returns false the caller may already have received some.
bool CLogDatabase::Query(const char* sql, const std::function<void(sqlite3_stmt*)>& bind,
                         const std::function<void(sqlite3_stmt*)>& row)
{
    Statement statement;
    if (!Prepare(statement, sql)) {
        return false;
    }
    bind(statement.get());
    int status = SQLITE_OK;
    while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
        row(statement.get());
    }
    return status == SQLITE_DONE || Fail(QStringLiteral("cannot read %1").arg(path));
}

// Appends to readings without clearing it, as ReadSeconds and ReadEvents do with their lists.
bool CLogDatabase::ReadReadings(qint64 fromMs, qint64 toMs, std::vector<log_reading_t>& readings)
{
    return Query("SELECT t, value, filter FROM readings WHERE t >= ? AND t < ? ORDER BY t",
                 BindRange(fromMs, toMs), [&](sqlite3_stmt* statement) {
                     log_reading_t reading;
                     reading.utcMs = sqlite3_column_int64(statement, 0);
                     reading.value = static_cast<quint16>(sqlite3_column_int(statement, 1));
                     reading.filterCode = sqlite3_column_int(statement, 2);
                     readings.push_back(reading);
                 });
}

bool CLogDatabase::ReadSeconds(qint64 fromS, qint64 toS, std::vector<log_second_t>& seconds)
{
    // Weighting 0 at both ends takes in all weightings of each second: from 5 to 7 means keys 20
    // to 27, which are seconds 5 and 6.
    return Query(
        "SELECT k, covered_ms, leq_db, alarm_ms FROM seconds WHERE k >= ? AND k < ? ORDER BY k",
        BindRange(SecondKey(fromS, 0), SecondKey(toS, 0)), [&](sqlite3_stmt* statement) {
            log_second_t second;
            FromSecondKey(sqlite3_column_int64(statement, 0), second.second, second.weighting);
            // Records no logger could have written are left out.
            if (ReadSecondColumns(statement, 1, second)) {
                seconds.push_back(second);
            }
        });
}

bool CLogDatabase::ReadEvents(qint64 fromMs, qint64 toMs, std::vector<log_event_t>& events)
{
    // The id settles the order of events that share a millisecond.
    return Query("SELECT t, kind, detail FROM events WHERE t >= ? AND t < ? ORDER BY t, id",
                 BindRange(fromMs, toMs),
                 [&](sqlite3_stmt* statement) { events.push_back(EventOf(statement)); });
}

bool CLogDatabase::LastEventBefore(const QString& kind, qint64 beforeMs, log_event_t& event,
                                   bool& found)
{
    // Cleared before the query, so it is false after a failure too. The return value tells whether
    // the query worked, found whether there was such an event; without one, event is left alone.
    found = false;
    return Query(
        "SELECT t, kind, detail FROM events WHERE kind = ? AND t < ? ORDER BY t DESC, id DESC "
        "LIMIT 1",
        [&](sqlite3_stmt* statement) {
            BindText(statement, 1, kind);
            sqlite3_bind_int64(statement, 2, beforeMs);
        },
        [&](sqlite3_stmt* statement) {
            found = true;
            event = EventOf(statement);
        });
}

// The statement must select k and take one parameter. The bound's lowest key suits both
// directions: for second 10 it is 40, so k >= 40 begins with second 10 and k < 40 ends with second
// 9.
bool CLogDatabase::EdgeSecond(const char* sql, qint64 boundS, qint64& second, bool& found)
{
    found = false;
    return Query(
        sql,
        [&](sqlite3_stmt* statement) { sqlite3_bind_int64(statement, 1, SecondKey(boundS, 0)); },
        [&](sqlite3_stmt* statement) {
            // Needed only to take the key apart; a record of any weighting counts.
            int weighting = 0;
            FromSecondKey(sqlite3_column_int64(statement, 0), second, weighting);
            found = true;
        });
}

bool CLogDatabase::FirstSecond(qint64 fromS, qint64& second, bool& found)
{
    // Looks at the key alone, without the column checks of ReadSeconds, so the second found may be
    // one whose record ReadSeconds leaves out. The same holds for LastSecond.
    return EdgeSecond("SELECT k FROM seconds WHERE k >= ? ORDER BY k LIMIT 1", fromS, second,
                      found);
}

bool CLogDatabase::LastSecond(qint64 toS, qint64& second, bool& found)
{
    return EdgeSecond("SELECT k FROM seconds WHERE k < ? ORDER BY k DESC LIMIT 1", toS, second,
                      found);
}

qint64 CLogDatabase::SizeBytes() const
{
    // QFileInfo gives size 0 for a file that does not exist, so a missing write-ahead log adds
    // nothing.
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}
