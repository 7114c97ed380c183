#pragma once

// Fixtures for storage tests: a fresh temporary directory, a Database opened on a new file in
// it, and a raw SQLite connection to look at (or prepare) the file behind the Database's back.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/database.h"
#include "db/sqlite_handle.h"

namespace db::testing {

// A new directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tonehall-db-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A plain connection on a database file, for checking what the Database wrote.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(raw);
    sqlite3_busy_timeout(raw, 5000);
  }
  sqlite3* get() const { return db_.get(); }

  // Runs sql (one or more statements); the failure is SQLite's text.
  core::Outcome Exec(const std::string& sql) const {
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      return SqlError(db_);
    }
    return {};
  }
  // The first column of the first row as an integer, or -1 when there is no row or it fails.
  int64_t Int(const std::string& sql) const {
    StmtPtr s = Prepare(sql);
    if (s == nullptr || sqlite3_step(s.get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(s.get(), 0);
  }
  // The first column of the first row as text, or "<none>" when there is no row or it fails.
  std::string Text(const std::string& sql) const {
    StmtPtr s = Prepare(sql);
    if (s == nullptr || sqlite3_step(s.get()) != SQLITE_ROW) return "<none>";
    return ColumnText(s.get(), 0);
  }
  StmtPtr Prepare(const std::string& sql) const {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &s, nullptr);
    return StmtPtr(s);
  }

 private:
  DbPtr db_;
};

// A Database opened on a fresh file "test.sqlite3" in a temporary directory.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    path_ = dir_.File("test.sqlite3");
    core::Result<std::unique_ptr<Database>> opened = Database::Open(path_, SingleThread());
    ASSERT_TRUE(opened.ok()) << opened.outcome().text();
    db_ = std::move(*opened);
  }
  virtual bool SingleThread() const { return false; }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<Database> db_;
};

}  // namespace db::testing
