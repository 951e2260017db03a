#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "journal/order_store.hpp"
#include "tests/journal/journal_support.hpp"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

// The permission bits of a path (0 when it is missing).
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets the process's umask for the scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

using JournalFiles = testing::JournalTest;

// The store holds every order of the account: only its owner may read it, whatever umask the
// program was started with.
TEST_F(JournalFiles, TheSettingsFolderAndTheDatabaseFilesAreTheOwnersAlone) {
  for (const mode_t mask : {022, 002, 000, 077}) {
    const std::string name = "umask-0" + std::to_string(mask >> 6) + std::to_string((mask >> 3) & 7) +
                             std::to_string(mask & 7);
    SCOPED_TRACE(name);
    const ScopedUmask scoped(mask);
    const fs::path settings = folder() / name / "quillmar";
    const fs::path db = settings / "orders.db";
    auto store = journal::OrderStore::open(db);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->write_batch("ACC-1", {testing::journal_order("A", 1)}));
    // -wal and -shm exist only while the store's connection is open.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      EXPECT_EQ(mode_of(fs::path(db) += suffix), 0600u) << suffix;
    }
    EXPECT_EQ(mode_of(settings), 0700u);
    EXPECT_EQ(mode_of(settings.parent_path()), 0700u) << "a missing parent is created with it";
    store->close();

    const fs::path config = folder() / ("config-" + name) / "quillmar" / "config.toml";
    ASSERT_TRUE(write_config(Config{}, config.string()));
    EXPECT_EQ(mode_of(config.parent_path()), 0700u) << "the settings file creates the same folder";
  }
}

TEST_F(JournalFiles, AnExistingFolderKeepsItsMode) {
  const ScopedUmask scoped(022);
  const fs::path settings = folder() / "quillmar";
  fs::create_directories(settings);
  ASSERT_EQ(::chmod(settings.c_str(), 0755), 0);
  auto store = journal::OrderStore::open(settings / "orders.db");
  ASSERT_TRUE(store) << store.error();
  store->close();
  EXPECT_EQ(mode_of(settings), 0755u);
  EXPECT_EQ(mode_of(settings / "orders.db"), 0600u);
}

}  // namespace
}  // namespace quillmar
