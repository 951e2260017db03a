#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "journal/order_store.hpp"
#include "tests/journal/journal_support.hpp"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

// A disk of `budget` bytes holding one folder: while it is alive, SQLite's default file system
// refuses with SQLITE_FULL a write that would grow a file past what the folder's files (its
// shared-memory file aside, which SQLite maps rather than writes) leave free.
class SmallDisk {
 public:
  SmallDisk(fs::path folder, uintmax_t budget) : folder_(std::move(folder)), budget_(budget) {
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "small-disk";
    vfs_.pAppData = this;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    vfs_.xOpen = &open;
    EXPECT_EQ(sqlite3_vfs_register(&vfs_, 1), SQLITE_OK);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
  }

 private:
  struct File {
    sqlite3_file base;
    SmallDisk* disk;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };

  uintmax_t used() const {
    uintmax_t total = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() >= 4 && name.compare(name.size() - 4, 4, "-shm") == 0) continue;
      total += entry.file_size(ec);
    }
    return total;
  }

  static File* self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* out, int flags, int* out_flags) {
    auto* disk = static_cast<SmallDisk*>(vfs->pAppData);
    File* file = self(out);
    file->disk = disk;
    const int rc = disk->base_->xOpen(disk->base_, name, file->real(), flags, out_flags);
    // SQLite closes a file whose open failed only when its methods are set.
    file->base.pMethods = file->real()->pMethods != nullptr ? &kMethods : nullptr;
    return rc;
  }

  static int write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    File* file = self(f);
    sqlite3_int64 size = 0;
    if (int rc = file->real()->pMethods->xFileSize(file->real(), &size); rc != SQLITE_OK) return rc;
    const sqlite3_int64 growth = offset + amount - size;
    if (growth > 0 && file->disk->used() + static_cast<uintmax_t>(growth) > file->disk->budget_) return SQLITE_FULL;
    return file->real()->pMethods->xWrite(file->real(), data, amount, offset);
  }

  // Everything else goes to the real file unchanged.
  static int close(sqlite3_file* f) { return self(f)->real()->pMethods->xClose(self(f)->real()); }
  static int read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
    return self(f)->real()->pMethods->xRead(self(f)->real(), data, amount, offset);
  }
  static int truncate(sqlite3_file* f, sqlite3_int64 size) {
    return self(f)->real()->pMethods->xTruncate(self(f)->real(), size);
  }
  static int sync(sqlite3_file* f, int flags) { return self(f)->real()->pMethods->xSync(self(f)->real(), flags); }
  static int file_size(sqlite3_file* f, sqlite3_int64* size) {
    return self(f)->real()->pMethods->xFileSize(self(f)->real(), size);
  }
  static int lock(sqlite3_file* f, int level) { return self(f)->real()->pMethods->xLock(self(f)->real(), level); }
  static int unlock(sqlite3_file* f, int level) {
    return self(f)->real()->pMethods->xUnlock(self(f)->real(), level);
  }
  static int check_lock(sqlite3_file* f, int* out) {
    return self(f)->real()->pMethods->xCheckReservedLock(self(f)->real(), out);
  }
  static int control(sqlite3_file* f, int op, void* arg) {
    return self(f)->real()->pMethods->xFileControl(self(f)->real(), op, arg);
  }
  static int sector_size(sqlite3_file* f) { return self(f)->real()->pMethods->xSectorSize(self(f)->real()); }
  static int device(sqlite3_file* f) {
    return self(f)->real()->pMethods->xDeviceCharacteristics(self(f)->real());
  }
  static int shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return self(f)->real()->pMethods->xShmMap(self(f)->real(), region, size, extend, out);
  }
  static int shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return self(f)->real()->pMethods->xShmLock(self(f)->real(), offset, n, flags);
  }
  static void shm_barrier(sqlite3_file* f) { self(f)->real()->pMethods->xShmBarrier(self(f)->real()); }
  static int shm_unmap(sqlite3_file* f, int remove) {
    return self(f)->real()->pMethods->xShmUnmap(self(f)->real(), remove);
  }
  // No memory-mapped reads: every page goes through read().
  static int fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
    *out = nullptr;
    return SQLITE_OK;
  }
  static int unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

  static constexpr sqlite3_io_methods kMethods = {
      3,         &close,     &read,    &write,     &truncate,  &sync,        &file_size, &lock,
      &unlock,   &check_lock, &control, &sector_size, &device, &shm_map,     &shm_lock,  &shm_barrier,
      &shm_unmap, &fetch,    &unfetch,
  };

  fs::path folder_;
  uintmax_t budget_;
  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
};

using JournalFullDisk = testing::JournalTest;

// A write-ahead log grown up to a full disk keeps its size until a checkpoint empties it, and
// SQLite checkpoints on its own only once the log is large (about 4 MB). Without a checkpoint the
// batches after a full disk only find the space freed since, one log frame at a time; with one, the
// log's own space comes back.
TEST_F(JournalFullDisk, OnceSpaceIsFreedEveryBatchFindsTheLogEmptied) {
  const fs::path settings = folder() / "quillmar";
  fs::create_directories(settings);
  // Another program's file, deleted later to free its space.
  constexpr uintmax_t kOtherFile = 512 << 10;
  testing::write_text(settings / "other-file", std::string(kOtherFile, 'o'));
  SmallDisk disk(settings, kOtherFile + (1536 << 10));

  auto store = journal::OrderStore::open(settings / "orders.db");
  ASSERT_TRUE(store) << store.error();
  int number = 0;
  auto write_one = [&] { return store->write_batch("ACC-1", {testing::journal_order("O" + std::to_string(number++), 1)}); };
  int committed_until_full = 0;
  for (;; ++committed_until_full) {
    auto written = write_one();
    if (written) continue;
    EXPECT_EQ(written.error(), "database or disk is full");
    break;
  }
  ASSERT_GT(committed_until_full, 40);

  fs::remove(settings / "other-file");
  // One order per batch, as the pump hands them. Their log frames take about three quarters of the
  // space the log took before, and a good deal more than the freed file.
  const int batches = committed_until_full * 3 / 4;
  int failed = 0;
  for (int i = 0; i < batches; ++i) failed += write_one() ? 0 : 1;
  store->close();
  EXPECT_EQ(failed, 0) << "of " << batches << " batches";
}

}  // namespace
}  // namespace quillmar
