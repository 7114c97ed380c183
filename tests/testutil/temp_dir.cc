/*
 * Creates a uniquely named directory with mkdtemp, which replaces the XXXXXX suffix in place, and
 * deletes the whole tree on destruction.
 */
#include "testutil/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testutil {

TempDir::TempDir() {
  std::string pattern = "/tmp/tonehall-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::WriteFile(const std::string& name, const std::string& content) const {
  std::filesystem::path full = std::filesystem::path(path_) / name;
  std::error_code ec;
  std::filesystem::create_directories(full.parent_path(), ec);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  // Checking the stream after close catches failures of open, write and flush alike.
  if (!out) throw std::runtime_error("cannot write " + full.string());
  return full.string();
}

}  // namespace testutil
