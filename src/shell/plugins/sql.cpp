// SQL: SQLite databases named "sqlite:NAME" (NAME relative to the data folder). One connection per loaded
// database, each with its own worker thread, so statements on one database run one after another.
#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "shell/plugin.hpp"

namespace varnok::shell {
namespace {

namespace fs = std::filesystem;

// Without a connection handle only the general text for the code is available. A missing table
// gives "error returned from database: (code: 1) no such table: t".
std::string db_error(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return "error returned from database: (code: " + std::to_string(rc) + ") " + (msg ? msg : "unknown error");
}

// A value of the page bound to a positional parameter.
int bind_value(sqlite3_stmt* stmt, int index, const Json& v) {
  if (v.is_null()) return sqlite3_bind_null(stmt, index);
  if (v.is_boolean()) return sqlite3_bind_int64(stmt, index, v.get<bool>() ? 1 : 0);
  if (v.is_number_integer()) return sqlite3_bind_int64(stmt, index, v.get<std::int64_t>());
  if (v.is_number_unsigned())
    return sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(v.get<std::uint64_t>()));
  if (v.is_number_float()) return sqlite3_bind_double(stmt, index, v.get<double>());
  // Arrays and objects are stored as their JSON text, so [1,2] is bound as the string "[1,2]".
  const std::string text = v.is_string() ? v.get<std::string>() : v.dump();
  // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the local string is gone
  // before the statement is stepped.
  return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

Answer column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER: {
      const auto n = sqlite3_column_int64(stmt, i);
      // SQLite has no boolean storage, so the column's declared type decides: 1 in a BOOLEAN
      // column becomes true. An expression such as count(*) has no declared type and stays a
      // number.
      const char* decl = sqlite3_column_decltype(stmt, i);
      if (decl != nullptr && (sqlite3_stricmp(decl, "BOOLEAN") == 0 || sqlite3_stricmp(decl, "BOOL") == 0))
        return n != 0;
      return n;
    }
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_BLOB: {
      // JSON has no binary type, so a blob becomes an array of numbers: the bytes 01 FF give
      // [1,255].
      Answer bytes = Answer::array();
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      for (int k = 0; k < sqlite3_column_bytes(stmt, i); ++k) bytes.push_back(p[k]);
      return bytes;
    }
    default: {
      // The text is fetched before its size, so that the byte count is that of the UTF-8 form.
      // Passing the size keeps any NUL inside the text.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
  }
}

// Runs every statement of the text in turn; parameters are taken from `values` in order across them.
// Rows of the statements that give rows are collected when `rows` is set.
std::optional<std::string> run_sql(sqlite3* db, const std::string& query, const std::vector<Json>& values,
                                   Answer* rows, std::int64_t& changed) {
  const char* tail = query.c_str();
  const char* end = tail + query.size();
  // Runs on across statements: with values [1,2,3], an INSERT with two parameters takes 1 and 2,
  // and a DELETE after it takes 3. Parameters left without a value stay NULL, and surplus values
  // are ignored.
  std::size_t next_value = 0;
  changed = 0;
  while (tail < end) {
    sqlite3_stmt* stmt = nullptr;
    // Compiles one statement and moves tail past it, which is what carries the loop forward.
    int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &stmt, &tail);
    // Statements before the failing one have already run, and their effects stay unless the text
    // opened a transaction itself.
    if (rc != SQLITE_OK) return db_error(db, rc);
    if (stmt == nullptr) continue;  // only blanks or a comment were left
    const int params = sqlite3_bind_parameter_count(stmt);
    for (int p = 1; p <= params && next_value < values.size(); ++p, ++next_value) {
      if ((rc = bind_value(stmt, p, values[next_value])) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return db_error(db, rc);
      }
    }
    const int columns = sqlite3_column_count(stmt);
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      // Even when nobody wants the rows, the statement is stepped to its end so that it takes full
      // effect.
      if (rows == nullptr) continue;
      Answer row = Answer::object();
      // Rows are keyed by column name, so of two columns with the same name the later one wins; a
      // join needs aliases to keep both.
      for (int i = 0; i < columns; ++i) row[sqlite3_column_name(stmt, i)] = column_value(stmt, i);
      rows->push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
      std::string err = db_error(db, rc);
      sqlite3_finalize(stmt);
      return err;
    }
    // A SELECT leaves sqlite3_changes() at the previous statement's count. Skipping it makes an
    // INSERT of 2 rows followed by a SELECT report 2, not 4.
    if (!sqlite3_stmt_readonly(stmt)) changed += sqlite3_changes(db);
    sqlite3_finalize(stmt);
  }
  return std::nullopt;
}

// One open database and the thread that runs its statements in order.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db), worker_([this] { loop(); }) {}
  // Blocks until every queued task has run, and only then closes the handle they use. It must not
  // run on the worker thread, which can't join itself, so a task must never hold the last
  // reference to its own Connection.
  ~Connection() {
    {
      // The flag changes under the mutex; otherwise the worker could test it, miss the
      // notification and sleep for good.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
    sqlite3_close_v2(db_);
  }

  void post(std::function<void(sqlite3*)> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void(sqlite3*)> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;  // stopping, and every queued statement has run
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs outside the lock, so post() doesn't wait for a slow statement.
      task(db_);
    }
  }

  sqlite3* db_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(sqlite3*)>> tasks_;
  bool stopping_ = false;
  // Declared last so that it is built last: the thread starts in the constructor and uses the
  // mutex, the condition and the queue at once.
  std::thread worker_;
};

struct SqlLoadArgs {
  std::string db;
  static constexpr auto params() { return std::tuple{field("db", &SqlLoadArgs::db)}; }
};
struct QueryArgs {
  std::string db;
  std::string query;
  std::optional<std::vector<Json>> values;
  static constexpr auto params() {
    return std::tuple{field("db", &QueryArgs::db), field("query", &QueryArgs::query),
                      field("values", &QueryArgs::values)};
  }
};
struct CloseArgs {
  std::optional<std::string> db;
  static constexpr auto params() { return std::tuple{field("db", &CloseArgs::db)}; }
};

class SqlPlugin : public Plugin {
 public:
  std::string_view name() const override { return "sql"; }

  bool handle(PluginCall& call) override {
    if (call.command == "load") return load(call), true;
    if (call.command == "execute" || call.command == "select")
      return query(call, call.command == "select"), true;
    if (call.command == "close") return close(call), true;
    return false;
  }

 private:
  void load(PluginCall& call) {
    SqlLoadArgs a;
    if (!read_plugin_args(call, a)) return;
    constexpr std::string_view scheme = "sqlite:";
    if (!a.db.starts_with(scheme)) {
      answer_error(call, "invalid connection url: " + a.db);
      return;
    }
    {
      // Loading the same name again just answers the name. The lock is released before the file is
      // opened, so a slow open doesn't hold up other databases.
      std::lock_guard lock(mutex_);
      if (connections_.contains(a.db)) {
        answer(call, a.db);
        return;
      }
    }
    std::string target = a.db.substr(scheme.size());
    if (target.starts_with("//")) target = target.substr(2);
    std::string file;
    if (target == ":memory:" || target.empty()) {
      file = ":memory:";
    } else {
      const fs::path p(target);
      const fs::path full = p.is_absolute() ? p : context_.data_dir / p;
      std::error_code ec;
      // The error code is not looked at here: if the folder is missing, opening the file fails and
      // reports it.
      fs::create_directories(full.parent_path(), ec);
      file = full.string();
    }
    sqlite3* db = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection. That holds only as long as the
    // worker alone uses the handle once the Connection exists.
    const int rc = sqlite3_open_v2(file.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      answer_error(call, db_error(db, rc));
      // SQLite can hand back a handle even when opening fails. It must be closed, but only after
      // its error message has been read.
      sqlite3_close_v2(db);
      return;
    }
    // Waits up to 5000 ms for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(db, 5000);
    {
      std::lock_guard lock(mutex_);
      // If another load of the same name got in first, its entry stays, and the Connection made
      // here is dropped, closing its handle.
      connections_.try_emplace(a.db, std::make_shared<Connection>(db));
    }
    answer(call, a.db);
  }

  void query(PluginCall& call, bool select) {
    QueryArgs a;
    if (!read_plugin_args(call, a)) return;
    // A reference of its own keeps the connection alive while the task is posted, even if close()
    // removes it from the map meanwhile.
    std::shared_ptr<Connection> conn;
    {
      std::lock_guard lock(mutex_);
      if (auto it = connections_.find(a.db); it != connections_.end()) conn = it->second;
    }
    if (!conn) {
      answer_error(call, "database " + a.db + " not loaded");
      return;
    }
    // Only queues the work; the answer comes later from the worker thread. The task therefore owns
    // its arguments and its copy of respond, since call may be gone by then.
    conn->post([a = std::move(a), respond = call.respond, select](sqlite3* db) {
      std::int64_t changed = 0;
      Answer rows = Answer::array();
      if (auto err = run_sql(db, a.query, a.values.value_or(std::vector<Json>{}), select ? &rows : nullptr,
                             changed)) {
        respond(error_outcome(*err));
      } else if (select) {
        respond(value_outcome(rows));
      } else {
        Answer result = Answer::object();
        result["rowsAffected"] = changed;
        // SQLite keeps this per connection, so a text that inserts nothing reports the row id of
        // an earlier insert.
        result["lastInsertId"] = sqlite3_last_insert_rowid(db);
        respond(value_outcome(result));
      }
    });
  }

  void close(PluginCall& call) {
    CloseArgs a;
    if (!read_plugin_args(call, a)) return;
    // Connections are moved out of the map under the lock but released after it, because releasing
    // the last reference waits for queued statements and would block calls for other databases.
    std::vector<std::shared_ptr<Connection>> closing;
    {
      std::lock_guard lock(mutex_);
      if (a.db) {
        auto it = connections_.find(*a.db);
        if (it == connections_.end()) {
          answer_error(call, "database " + *a.db + " not loaded");
          return;
        }
        closing.push_back(std::move(it->second));
        connections_.erase(it);
      } else {
        for (auto& [name, c] : connections_) closing.push_back(std::move(c));
        connections_.clear();
      }
    }
    // The last reference may be held by a queued statement; the connection closes after it has run.
    closing.clear();
    answer(call, true);
  }

  // Guards the map only; statements run without it.
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Connection>> connections_;
};

}  // namespace

std::unique_ptr<Plugin> make_sql_plugin() { return std::make_unique<SqlPlugin>(); }

}  // namespace varnok::shell
