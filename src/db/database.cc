#include "db/database.h"

namespace db {

namespace {

// Opens one connection on the file and applies the connection settings.
core::Result<DbPtr> OpenDb(const std::string& name) {
  sqlite3* raw = nullptr;
  // NOMUTEX: the pool hands a connection to one thread at a time, so SQLite's per-connection
  // mutex would only add cost; the error text of a connection stays its user's own.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  DbPtr db(raw);
  if (rc != SQLITE_OK) return SqlError(db);
  if (sqlite3_busy_timeout(db.get(), 5000) != SQLITE_OK) return SqlError(db);
  const char* settings =
      "PRAGMA locking_mode=NORMAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;";
  if (sqlite3_exec(db.get(), settings, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return SqlError(db);
  }
  return db;
}

}  // namespace

PooledConn::PooledConn(PooledConn&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), conn_(std::move(other.conn_)) {}

PooledConn& PooledConn::operator=(PooledConn&& other) noexcept {
  if (this != &other) {
    if (conn_) pool_->Release(std::move(conn_));
    pool_ = std::exchange(other.pool_, nullptr);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

PooledConn::~PooledConn() {
  if (conn_) pool_->Release(std::move(conn_));
}

core::Result<std::unique_ptr<Conn>> ConnPool::OpenConn(bool run_startup) const {
  core::Result<DbPtr> db = OpenDb(name_);
  if (!db.ok()) return db.outcome();
  core::Result<Stmt> stmt =
      run_startup ? NewPreparedStatement(db->get()) : PrepareStatements(db->get());
  if (!stmt.ok()) return stmt.outcome();
  auto conn = std::make_unique<Conn>();
  conn->db = std::move(*db);
  conn->stmt = std::move(*stmt);
  return conn;
}

core::Outcome ConnPool::Start() {
  core::Result<std::unique_ptr<Conn>> conn = OpenConn(true);
  if (!conn.ok()) return conn.outcome();
  Release(std::move(*conn));
  return {};
}

core::Result<PooledConn> ConnPool::Acquire() {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!free_.empty()) {
      std::unique_ptr<Conn> conn = std::move(free_.back());
      free_.pop_back();
      return PooledConn(this, std::move(conn));
    }
  }
  // Opened outside mu_: preparing every statement takes a while and other threads may be
  // returning connections meanwhile.
  core::Result<std::unique_ptr<Conn>> conn = OpenConn(false);
  if (!conn.ok()) return conn.outcome();
  return PooledConn(this, std::move(*conn));
}

void ConnPool::Release(std::unique_ptr<Conn> conn) {
  std::lock_guard<std::mutex> l(mu_);
  free_.push_back(std::move(conn));
}

core::Result<std::unique_ptr<Database>> Database::Open(const std::string& name,
                                                       bool single_thread) {
  // Connections move between threads through the pool, which a library built without thread
  // support cannot allow.
  if (sqlite3_threadsafe() == 0) {
    return core::Outcome(core::Code::kSql, "the SQLite library was built without thread support");
  }
  std::unique_ptr<Database> database(new Database(name, single_thread));
  if (core::Outcome o = database->pool_.Start(); !o.ok()) return o;
  return database;
}

}  // namespace db
