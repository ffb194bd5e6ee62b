// The local file system as a store: object path "a/b.csv" is the file /a/b.csv.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <arrow/buffer.h>
#include <fmt/format.h>

#include "qv_common/files.h"
#include "qv_common/log/log.h"
#include "qv_common/uuid.h"
#include "ruzezivadev2/io/client.h"
#include "ruzezivadev2/io/local.h"
#include "ruzezivadev2/io/store_error.h"
#include "transporter/file_streams.h"
#include "transporter/interrupt.h"

namespace qv_zederud::ruzezivadev2::io {
namespace {

using transporter::ByteReader;
using transporter::ByteWriter;
using transporter::WriteBuffer;

std::string os_path(const std::string& path) { return "/" + path; }

TransporterError failure(std::string_view op, const std::string& where, int err) {
  return store_error(store_error_kind(err, 0, ""),
                     fmt::format("{} failed for {}: {}", op, where, IoError::from_errno(err).message));
}

// A failure while bytes stream to or from an open file is an I/O error of the
// errno's kind (a failing disk is no store hiccup worth retrying).
TransporterError stream_failure(std::string_view op, const std::string& where, int err) {
  return TransporterError::Io{IoError::from_errno(err, fmt::format("{} failed for {}", op, where))};
}

TransporterError not_a_file(std::string_view op, const std::string& where) {
  return store_error(StoreErrorKind::NotFound, fmt::format("{} failed for {}: not a file", op, where));
}

// Only a regular file is a source: a device such as /dev/zero never ends, and
// a FIFO waits for its writer, possibly for ever.
TransporterError wrong_type(const transporter::OpenFailure& failure, std::string_view op, const std::string& where) {
  if (failure.is_folder()) return not_a_file(op, where);
  return store_error(StoreErrorKind::NotFound,
                     fmt::format("{} failed for {}: not a regular file but {}", op, where, failure.type()));
}

// A target or a deleted path that exists must be a regular file (symbolic links
// followed, as for sources): a rename over a device, a FIFO or a socket would
// replace the node, and an unlink would remove it. Nothing there is fine.
Status check_existing_type(std::string_view op, const std::string& where) {
  struct stat st {};
  if (::stat(where.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return store_error(StoreErrorKind::NotSupported, fmt::format("{} failed for {}: not a regular file but {}", op, where,
                                                               qv_common::files::file_type(st.st_mode)));
}

qv_common::UtcTime mtime_of(const struct stat& st) {
  return qv_common::UtcTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                            static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

// The permission bits a newly created file would get: 0666 less the umask,
// read without changing the process-wide mask.
mode_t default_file_mode() {
  static const mode_t mode = [] {
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("Umask:")) {
        mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        break;
      }
    }
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// Writes a target into a hidden sibling and renames it over the target only
// when shutdown() succeeds, after an fsync, so the target is never partial.
class AtomicTargetWriter final : public ByteWriter {
 public:
  // Small enough that a stop request is seen soon, large enough that the calls
  // cost nothing beside the copy.
  static constexpr std::size_t kCopyChunk = 32 * 1024 * 1024;

  AtomicTargetWriter(int fd, std::string temp, std::string target, std::size_t capacity)
      : fd_(fd), leftover_(temp), temp_(std::move(temp)), target_(std::move(target)), buffer_(capacity) {}
  ~AtomicTargetWriter() override { abort(); }

  Status write(const char* data, std::size_t size) override {
    if (state_ != State::Open) return finished();
    return buffer_.write(data, size, [this](const char* d, std::size_t n) { return put(d, n); });
  }

  Status flush() override {
    if (state_ != State::Open) return finished();
    return buffer_.flush([this](const char* d, std::size_t n) { return put(d, n); });
  }

  Status shutdown() override {
    QV_TRY_VOID(flush());
    if (::fchmod(fd_, default_file_mode()) != 0 ||
        qv_common::files::retry_interrupted([&] { return ::fsync(fd_); }) != 0)
      return fail("write", errno);
    if (auto checked = check_existing_type("write", target_); !checked.ok()) {
      abort();
      return checked;
    }
    // Closed only once renamed, so that the hidden file is never without
    // its lock while its writer lives; after the fsync a close has nothing
    // left to report.
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail("rename", errno);
    ::close(std::exchange(fd_, -1));
    leftover_.release();
    state_ = State::Done;
    return {};
  }

  Result<std::uint64_t> copy_file(int source) override {
    if (state_ != State::Open) return finished().error();
    QV_TRY_VOID(flush());
    std::uint64_t copied = 0;
    for (;;) {
      QV_TRY_VOID(transporter::interrupt::check());  // a stop request ends the copy between chunks
      const ssize_t n = qv_common::files::retry_interrupted(
          [&] { return ::copy_file_range(source, nullptr, fd_, nullptr, kCopyChunk, 0); });
      if (n > 0) {
        // Start writing the step back now, so that the disk works while the
        // next step is copied and the fsync at the end has little left.
        ::sync_file_range(fd_, static_cast<off_t>(copied), n, SYNC_FILE_RANGE_WRITE);
        copied += static_cast<std::uint64_t>(n);
        continue;
      }
      // The end, or what the kernel cannot copy: the caller reads on from here.
      if (n == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return copied;
      return fail("write", errno).error();
    }
  }

  void abort() override {
    if (state_ != State::Open) return;
    state_ = State::Aborted;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
    leftover_.release();
  }

 private:
  enum class State { Open, Done, Aborted };

  Status finished() const {
    return store_error(StoreErrorKind::Generic, fmt::format("write failed for {}: the writer has finished", target_));
  }

  Status put(const char* data, std::size_t size) {
    if (const int err = qv_common::files::write_fully(fd_, std::string_view(data, size))) return fail("write", err);
    return {};
  }

  Status fail(std::string_view op, int err) {
    TransporterError error = stream_failure(op, target_, err);
    abort();
    return error;
  }

  int fd_;
  transporter::interrupt::Leftover leftover_;  // the hidden file, until renamed or removed
  std::string temp_;
  std::string target_;
  WriteBuffer buffer_;
  State state_ = State::Open;
};

// The visible name of a file that a purge could not put back under `name`:
// "{stem}.kept-{tag}{extensions}", so that a pattern matching the name
// likely matches it too.
std::string kept_name(std::string_view name, std::string_view tag) {
  const std::size_t dot = name.find('.', 1);
  std::string_view stem = name.substr(0, dot);
  const std::string_view extensions = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  const std::size_t added = 6 + tag.size() + extensions.size();
  if (stem.size() + added > qv_common::files::kNameMax) {
    std::size_t kept = added < qv_common::files::kNameMax ? qv_common::files::kNameMax - added : 0;
    while (kept > 0 && (static_cast<unsigned char>(stem[kept]) & 0xc0) == 0x80) --kept;
    stem = stem.substr(0, kept);
  }
  return fmt::format("{}.kept-{}{}", stem, tag, extensions);
}

// Where keep_beside moved a file: its path, or the errno of the last try.
struct Kept {
  std::string path;
  int error = 0;
};

// Moves the file `from` beside `name` in `folder` (an OS path, "" for the
// root) under a visible name that nothing holds (kept_name).
Kept keep_beside(const std::string& from, const std::string& folder, std::string_view name) {
  int err = EEXIST;
  for (int attempt = 0; err == EEXIST && attempt < 8; ++attempt) {
    std::string beside = folder + "/" + kept_name(name, qv_common::uuid::new_v4_hex().substr(0, 8));
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, beside.c_str(), RENAME_NOREPLACE) == 0)
      return Kept{std::move(beside), 0};
    err = errno;
  }
  return Kept{"", err};
}

// Opens `path` without waiting (on a FIFO) and locks it where it can: the
// descriptor holds the lock until it is closed. -1 when it cannot be opened.
qv_common::files::UniqueFd lock_file(const std::string& path) {
  qv_common::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() >= 0) ::flock(fd.get(), LOCK_EX | LOCK_NB);
  return fd;
}

bool holds(const qv_common::files::UniqueFd& fd, const struct stat& st) {
  struct stat held {};
  return fd.get() >= 0 && ::fstat(fd.get(), &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino;
}

Status create_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return failure("create folder", folder, ec.value());
  return {};
}

class LocalClient final : public Client {
 public:
  std::string where(const std::string& path) const override { return os_path(path); }

  Result<ObjectHead> head(const std::string& path) const override {
    const std::string file = os_path(path);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return failure("head", file, errno);
    if (!S_ISREG(st.st_mode)) return wrong_type(transporter::OpenFailure{0, st.st_mode}, "head", file);
    return ObjectHead{static_cast<std::uint64_t>(st.st_size), mtime_of(st)};
  }

  Result<std::vector<ObjectMeta>> list(const std::string& folder) const override {
    const std::string dir = os_path(folder);
    std::vector<ObjectMeta> out;
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) return failure("list", dir, errno);
    const int dir_fd = ::dirfd(handle);
    for (;;) {
      // readdir tells its end from a failure only by errno, which a failed
      // fstatat of an entry (a dangling link, an entry removed meanwhile) sets
      errno = 0;
      const dirent* entry = ::readdir(handle);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name == "." || name == ".." || is_working_name(name)) continue;
      struct stat st {};
      if (::fstatat(dir_fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      if (!listable_name(name, dir)) continue;
      out.push_back(ObjectMeta{folder.empty() ? std::string(name) : folder + "/" + std::string(name), mtime_of(st),
                               static_cast<std::uint64_t>(st.st_size)});
    }
    const int err = errno;
    ::closedir(handle);
    if (err != 0) return failure("list", dir, err);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.location < b.location; });
    return out;
  }

  // Reads until the end, so that a file that grows meanwhile reads whole.
  Result<std::shared_ptr<arrow::Buffer>> read_all(const std::string& path) const override {
    const std::string file = os_path(path);
    QV_TRY(transporter::LocalFileReader reader, open_source_file(file, "read"));
    // One byte more than the file holds, so that the read finding its end
    // does not double the buffer first.
    auto allocated =
        arrow::AllocateResizableBuffer(std::max<std::int64_t>(static_cast<std::int64_t>(reader.size()) + 1, 64 * 1024));
    if (!allocated.ok())
      return store_error(StoreErrorKind::Generic,
                         fmt::format("read failed for {}: {}", file, allocated.status().ToString()));
    std::shared_ptr<arrow::ResizableBuffer> buffer = std::move(*allocated);
    std::int64_t total = 0;
    for (;;) {
      if (total == buffer->size()) {
        if (auto grown = buffer->Resize(buffer->size() * 2); !grown.ok())
          return store_error(StoreErrorKind::Generic, fmt::format("read failed for {}: {}", file, grown.ToString()));
      }
      QV_TRY(std::size_t n, reader.read(reinterpret_cast<char*>(buffer->mutable_data()) + total,
                                        static_cast<std::size_t>(buffer->size() - total)));
      if (n == 0) break;
      total += static_cast<std::int64_t>(n);
    }
    if (auto shrunk = buffer->Resize(total, /*shrink_to_fit=*/false); !shrunk.ok())
      return store_error(StoreErrorKind::Generic, fmt::format("read failed for {}: {}", file, shrunk.ToString()));
    return std::shared_ptr<arrow::Buffer>(std::move(buffer));
  }

  Result<std::unique_ptr<ByteReader>> open_read(const std::string& path) const override {
    const std::string file = os_path(path);
    QV_TRY(transporter::LocalFileReader reader, open_source_file(file, "read"));
    return std::unique_ptr<ByteReader>(std::make_unique<transporter::LocalFileReader>(std::move(reader)));
  }

  // Every local source is a regular file, which can be read where it lies.
  Result<std::optional<std::string>> local_path(const std::string& path) const override {
    const std::string file = os_path(path);
    QV_TRY(const transporter::LocalFileReader checked, open_source_file(file, "read"));
    return std::optional<std::string>(file);
  }

  Status check_target(const std::string& path) const override { return check_existing_type("write", os_path(path)); }

  Result<std::unique_ptr<ByteWriter>> open_writer(const std::string& path, std::size_t buffer) const override {
    const std::string target = os_path(path);
    QV_TRY_VOID(check_existing_type("write", target));
    const auto [parent, name] = split_parent(path);
    const std::string folder = os_path(parent);
    QV_TRY_VOID(create_folder(folder));
    const std::string temp =
        (parent.empty() ? "" : folder) + "/" + upload_temp_name(name, qv_common::uuid::new_v4_hex());
    const int fd = qv_common::files::retry_interrupted(
        [&] { return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (fd < 0) return failure("write", target, errno);
    // Locked for as long as it is written: a run that can lock it knows that
    // its writer has ended (see remove_dead_uploads). Where the file system
    // takes no locks, no run can, and the file is written all the same.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // The page cache already batches writes; a buffer larger than the CPU caches
    // only adds a slow copy through memory.
    constexpr std::size_t kLocalBuffer = 256 * 1024;
    return std::unique_ptr<ByteWriter>(
        std::make_unique<AtomicTargetWriter>(fd, temp, target, std::min(buffer, kLocalBuffer)));
  }

  // The file gets the mode and durability of a written target before the
  // rename puts it in place in one step.
  Result<std::optional<std::uint64_t>> adopt_file(const std::string& file, const std::string& path) const override {
    const std::string target = os_path(path);
    const std::string folder = os_path(split_parent(path).first);
    QV_TRY_VOID(create_folder(folder));
    const int fd =
        qv_common::files::retry_interrupted([&] { return ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) return failure("read", file, errno);
    const qv_common::files::UniqueFd owned(fd);
    struct stat st {};
    struct stat there {};
    if (::fstat(fd, &st) != 0) return failure("read", file, errno);
    if (::stat(folder.c_str(), &there) != 0) return failure("write", target, errno);
    if (!S_ISREG(st.st_mode) || st.st_dev != there.st_dev) return std::optional<std::uint64_t>();
    if (::fchmod(fd, default_file_mode()) != 0 || qv_common::files::retry_interrupted([&] { return ::fsync(fd); }) != 0)
      return stream_failure("write", target, errno);
    QV_TRY_VOID(check_existing_type("write", target));
    if (::rename(file.c_str(), target.c_str()) != 0) {
      if (errno == EXDEV) return std::optional<std::uint64_t>();  // another mount of the same device
      return failure("rename", target, errno);
    }
    return std::optional<std::uint64_t>(st.st_size);
  }

  Status remove(const std::string& path) const override {
    const std::string file = os_path(path);
    QV_TRY_VOID(check_existing_type("delete", file));
    if (::unlink(file.c_str()) != 0) return failure("delete", file, errno);
    return {};
  }

  // The check and the delete are one step on one file: the file is taken out
  // of its name by a rename to a hidden sibling, and what is checked and then
  // unlinked is the file taken. A version renamed into place meanwhile keeps
  // the name; a taken file of another version is put back, never over what
  // took the name meanwhile. The file is locked, before it is taken, for as
  // long as it is hidden: a later run that can lock a hidden file knows that
  // its purge has ended (see restore_dead_purges).
  Status remove_version(const std::string& path, const ObjectVersion& expected) const override {
    const std::string file = os_path(path);
    QV_TRY_VOID(check_existing_type("delete", file));
    const auto [parent, name] = split_parent(path);
    const std::string folder = parent.empty() ? "" : os_path(parent);
    const std::string taken = folder + "/" + purge_temp_name(name, qv_common::uuid::new_v4_hex());
    std::optional<qv_common::files::UniqueFd> held(lock_file(file));
    if (::rename(file.c_str(), taken.c_str()) != 0) return failure("delete", file, errno);
    struct stat st {};
    const bool checked = ::stat(taken.c_str(), &st) == 0;
    const int stat_error = checked ? 0 : errno;
    if (checked && !holds(*held, st)) held.emplace(lock_file(taken));  // the name held another file by the rename
    if (delete_check_hook) delete_check_hook(file);
    if (checked && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == expected.size &&
        mtime_of(st) == expected.last_modified) {
      // Closed first: NFS keeps an open file that is unlinked under a visible
      // ".nfs" name until it is closed.
      held.reset();
      if (::unlink(taken.c_str()) == 0) return {};
      const int err = errno;
      return put_back(taken, file, failure("delete", file, err));
    }
    const auto found = checked ? changed(file, expected, static_cast<std::uint64_t>(st.st_size),
                                         S_ISREG(st.st_mode) ? qv_common::format_rfc3339(mtime_of(st))
                                                             : std::string(qv_common::files::file_type(st.st_mode)))
                               : failure("delete", file, stat_error);
    return put_back(taken, file, found);
  }

 private:
  // Puts the taken file back under its name and returns `why` it was not
  // deleted. When the name was taken meanwhile, the file stays beside it under
  // a visible name, which the error names.
  static Status put_back(const std::string& taken, const std::string& file, TransporterError why) {
    if (::renameat2(AT_FDCWD, taken.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) return why;
    int err = errno;
    std::string more = "it could not be put back";
    if (err == EEXIST) {
      more = "a new file took its name meanwhile";
      const auto [folder, name] = split_parent(file);
      const Kept kept = keep_beside(taken, folder, name);
      if (kept.error == 0) return with_note(std::move(why), fmt::format("{}; it is kept as {}", more, kept.path));
      err = kept.error;
    }
    return with_note(std::move(why),
                     fmt::format("{}; it is kept as {} ({})", more, taken, IoError::from_errno(err).message));
  }

  // Every hidden purge file of the folder that no purge holds locked any more
  // goes back under its name, or beside it under a visible name when the name
  // is taken or the hidden name does not tell it whole (it was shortened).
  void restore_dead_purges(const std::string& path) const override {
    const std::string folder = path.empty() ? "" : os_path(path);
    std::vector<std::string> hidden;  // read whole first: renames while reading may skip or repeat entries
    if (DIR* handle = ::opendir(folder.empty() ? "/" : folder.c_str())) {
      while (const dirent* entry = ::readdir(handle)) {
        const std::string_view name = entry->d_name;
        if (name.ends_with(".purge") && is_working_name(name)) hidden.emplace_back(name);
      }
      ::closedir(handle);
    }
    for (const auto& name : hidden) restore_dead_purge(folder, name);
  }

  static void restore_dead_purge(const std::string& folder, const std::string& name) {
    const std::string taken = folder + "/" + name;
    const qv_common::files::UniqueFd fd(::open(taken.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
      const int err = errno;
      if (err != ENOENT)  // not gone meanwhile
        qv_common::log::warn(kLogTarget, "transporter: '{}', left by a purge, stays hidden: {}", taken,
                             IoError::from_errno(err).message);
      return;
    }
    if (!S_ISREG(st.st_mode)) return;  // no purge takes one
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err != EWOULDBLOCK)  // a live purge holds it otherwise
        qv_common::log::warn(kLogTarget,
                             "transporter: '{}', left by a purge, stays hidden: without a lock no run can tell whether "
                             "its purge still works on it ({})",
                             taken, IoError::from_errno(err).message);
      return;
    }
    const std::optional<std::string> owner = purge_owner(name);
    std::string why = "its hidden name does not tell its whole name";
    if (owner) {
      const std::string file = folder + "/" + *owner;
      if (::renameat2(AT_FDCWD, taken.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) {
        qv_common::log::warn(kLogTarget, "transporter: put back '{}', which a purge that ended early left as '{}'",
                             file, taken);
        return;
      }
      const int err = errno;
      if (err != EEXIST) {
        qv_common::log::warn(kLogTarget,
                             "transporter: '{}', left by a purge, stays hidden: it could not be put back "
                             "as '{}' ({})",
                             taken, file, IoError::from_errno(err).message);
        return;
      }
      why = fmt::format("'{}' is taken", file);
    }
    const std::string_view cut =
        std::string_view(name).substr(1, name.size() - purge_temp_name("", std::string(32, '0')).size());
    const Kept kept = keep_beside(taken, folder, owner ? std::string_view(*owner) : cut);
    if (kept.error == 0)
      qv_common::log::warn(kLogTarget, "transporter: kept '{}', which a purge that ended early left, as '{}': {}",
                           taken, kept.path, why);
    else
      qv_common::log::warn(kLogTarget,
                           "transporter: '{}', left by a purge, stays hidden: {}, and it could not be "
                           "kept beside ({})",
                           taken, why, IoError::from_errno(kept.error).message);
  }

  static TransporterError with_note(TransporterError error, std::string_view note) {
    if (auto* store = std::get_if<TransporterError::ObjectStore>(&error.variant))
      store->error.message += fmt::format("; {}", note);
    return error;
  }
};

}  // namespace

std::function<void(const std::string&)> delete_check_hook;

namespace {

// The part of an upload's hidden name that comes from its target's name:
// ".{name}." of ".{name}.{uuid}.upload".
std::string_view upload_owner(std::string_view hidden) {
  constexpr std::size_t kTagAndSuffix = 32 + std::string_view(".upload").size();
  return hidden.substr(0, hidden.size() - kTagAndSuffix);
}

}  // namespace

std::size_t remove_dead_uploads(const std::vector<std::string>& targets) {
  // A writer locks its hidden file right after creating it: one younger than
  // this may still be waiting for its lock.
  constexpr std::int64_t kSettleSeconds = 5;
  std::map<std::string, std::set<std::string, std::less<>>> owners;  // folder -> upload_owner of its targets
  for (const auto& path : targets) {
    const auto [parent, name] = split_parent(path);
    owners[os_path(parent)].insert(std::string(upload_owner(upload_temp_name(name, std::string(32, '0')))));
  }
  const std::int64_t settled = qv_common::UtcTime::now().seconds - kSettleSeconds;
  std::size_t removed = 0;
  for (const auto& [folder, names] : owners) {
    DIR* handle = ::opendir(folder.c_str());
    if (handle == nullptr) continue;
    const int dir_fd = ::dirfd(handle);
    while (const dirent* entry = ::readdir(handle)) {
      const std::string_view name = entry->d_name;
      if (!name.ends_with(".upload") || !is_working_name(name) || names.count(upload_owner(name)) == 0) continue;
      const qv_common::files::UniqueFd fd(
          ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat st {};
      if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtim.tv_sec > settled ||
          ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        continue;
      if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(handle);
  }
  return removed;
}

Result<transporter::LocalFileReader> open_source_file(const std::string& file, std::string_view op) {
  auto opened = transporter::open_local_file(file);
  if (!opened.ok()) {
    if (opened.error().error != 0) return failure(op, file, opened.error().error);
    return wrong_type(opened.error(), op, file);
  }
  return transporter::LocalFileReader(std::move(opened).value(), fmt::format("{} failed for {}", op, file));
}

std::shared_ptr<const Client> make_local_client() {
  static const std::shared_ptr<const Client> client = std::make_shared<LocalClient>();
  return client;
}

}  // namespace qv_zederud::ruzezivadev2::io
