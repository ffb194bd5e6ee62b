/*
 * Opens a workbook's zip container with minizip, whose file callbacks are routed to a
 * RandomAccessReader so that any random-access source can be read. Archive::open installs those
 * callbacks; when minizip rejects the input, it checks the leading bytes for the compound-file
 * signature to say which kind of non-zip file it got. contains walks the central directory and
 * leaves minizip's current entry on the match, and open_part relies on that: it reads that entry's
 * record, recovers a zip64 size, refuses encrypted, unsupported or oversize parts, then opens the
 * entry. Reader::read inflates it, enforcing the limit on the bytes actually produced and checking
 * the checksum and the declared size at the end. Reader and Archive share the one unzFile handle
 * owned by Archive::State.
 */
#include "ruzezivadev2/format/excel/archive.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <fmt/format.h>
#include <minizip/unzip.h>

#include "ruzezivadev2/format/excel/compound_file.h"
#include "ruzezivadev2/format/streams.h"
#include "transporter/file_streams.h"

namespace qv_zederud::ruzezivadev2::format::excel {
namespace {

// Every failure in this file is reported as an Excel error that carries the message.
TransporterError excel_error(std::string message) { return TransporterError::Excel{std::move(message)}; }

// Part names are looked up when shorter than this.
constexpr std::size_t kMaxPartName = 256;

// Only ASCII letters are lowered; other bytes, including those of UTF-8 sequences, pass unchanged,
// so non-ASCII names must match exactly.
char fold(char c) {
  if (c == '\\') return '/';
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Part names compare without regard to ASCII case, as the package format asks,
// and a backslash, which some writers put in entry names, stands for a slash.
bool same_part(std::string_view entry, std::string_view name) {
  // The four-iterator std::equal also compares lengths, so "XL\Workbook.xml" matches
  // "xl/workbook.xml" but a mere prefix never does.
  return std::equal(entry.begin(), entry.end(), name.begin(), name.end(),
                    [](char a, char b) { return fold(a) == fold(b); });
}

// What the OLE compound file `source` holds, as far as a workbook goes.
std::string compound_file_holds(transporter::RandomAccessReader& source) {
  // An empty result means the compound file's directory could not be read, hence the
  // damaged-directory message.
  const auto entries = compound_file_entries(source);
  if (!entries) return "the file is an OLE compound file (not a zip archive) whose directory is damaged";
  const auto holds = [&](std::string_view name) {
    return std::any_of(entries->begin(), entries->end(),
                       [&](const std::string& entry) { return same_part(entry, name); });
  };
  // Both streams must be present for the encrypted message; the checks run in this order, so an
  // encrypted file is never reported as a legacy workbook.
  if (holds("EncryptionInfo") && holds("EncryptedPackage"))
    return "the file is an encrypted workbook (an OLE compound file holding an encrypted package, not a zip "
           "archive) and cannot be read: save it without a password as an xlsx workbook";
  if (holds("Workbook") || holds("Book"))
    return "the file is an Excel 97-2003 workbook (.xls, an OLE compound file, not a zip archive), which is not "
           "read: save it as an xlsx workbook";
  return "the file is an OLE compound file (not a zip archive) that holds no workbook";
}

// minizip's file functions over a random-access reader: each open stream is a position.
struct Stream {
  // Borrowed from Archive::State through minizip's opaque pointer; each minizip open gets its own
  // Stream, and so its own position, over the same reader.
  transporter::RandomAccessReader* source;
  std::uint64_t pos = 0;
  bool failed = false;
};

// Write mode is refused because stream_write writes nothing; the nothrow allocation returns null
// instead of throwing through minizip's C code.
voidpf ZCALLBACK stream_open(voidpf opaque, const void*, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_WRITE) != 0) return nullptr;
  return new (std::nothrow) Stream{static_cast<transporter::RandomAccessReader*>(opaque)};
}

uLong ZCALLBACK stream_read(voidpf, voidpf handle, void* buf, uLong size) {
  auto* stream = static_cast<Stream*>(handle);
  // A failed read sets `failed`, which stream_error reports, and returns 0 bytes; a short read
  // advances by only the bytes it got.
  const auto got = stream->source->read_at(stream->pos, static_cast<char*>(buf), size);
  if (!got.ok()) {
    stream->failed = true;
    return 0;
  }
  stream->pos += *got;
  return static_cast<uLong>(*got);
}

uLong ZCALLBACK stream_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK stream_tell(voidpf, voidpf handle) { return static_cast<Stream*>(handle)->pos; }

// SEEK_END counts from the source's size; for example, SEEK_CUR at position 100 with offset 20
// moves to 120, while an offset that would wrap past 2^64 returns -1 and leaves the position
// unchanged.
long ZCALLBACK stream_seek(voidpf, voidpf handle, ZPOS64_T offset, int origin) {
  auto* stream = static_cast<Stream*>(handle);
  std::uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = stream->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = stream->source->size(); break;
    default: return -1;
  }
  if (offset > UINT64_MAX - base) return -1;
  stream->pos = base + offset;
  return 0;
}

// Frees the Stream allocated by stream_open for this handle.
int ZCALLBACK stream_close(voidpf, voidpf handle) {
  delete static_cast<Stream*>(handle);
  return 0;
}

int ZCALLBACK stream_error(voidpf, voidpf handle) { return static_cast<Stream*>(handle)->failed ? -1 : 0; }

}  // namespace

// QV_TRY returns the failure of open_regular_file as it is; on success the opened file moves into
// the LocalFileReader.
Result<std::unique_ptr<transporter::RandomAccessReader>> open_file_source(const std::string& path) {
  QV_TRY(transporter::OpenedFile opened, open_regular_file(path));
  return std::unique_ptr<transporter::RandomAccessReader>(
      std::make_unique<transporter::LocalFileReader>(std::move(opened), path));
}

// The destructor closes the zip handle before the members are destroyed, so the source, which
// minizip's callbacks read through, is still alive while minizip shuts down.
struct Archive::State {
  std::unique_ptr<transporter::RandomAccessReader> source;
  unzFile zip = nullptr;
  ~State() {
    if (zip != nullptr) unzClose(zip);
  }
};

// `zip` is borrowed from the Archive, so the Archive must outlive its Reader; `inflated` counts
// the bytes produced so far, `declared` is the directory's size, and `open` keeps the destructor
// from closing an entry that read has already closed.
struct Archive::Reader::State {
  unzFile zip;
  std::string name;
  std::uint64_t limit;
  std::uint64_t declared;
  std::uint64_t inflated = 0;
  bool open = true;
  ~State() {
    if (open) unzCloseCurrentFile(zip);
  }
};

Archive::Archive(std::unique_ptr<State> state) : state_(std::move(state)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Archive::Reader::Reader(std::unique_ptr<State> state) : state_(std::move(state)) {}
Archive::Reader::Reader(Reader&&) noexcept = default;
Archive::Reader::~Reader() = default;

Result<Archive> Archive::open(std::unique_ptr<transporter::RandomAccessReader> source) {
  auto state = std::make_unique<State>();
  state->source = std::move(source);
  // Value-initialized, so any callback member left unset is null.
  zlib_filefunc64_def functions{};
  functions.zopen64_file = stream_open;
  functions.zread_file = stream_read;
  functions.zwrite_file = stream_write;
  functions.ztell64_file = stream_tell;
  functions.zseek64_file = stream_seek;
  functions.zclose_file = stream_close;
  functions.zerror_file = stream_error;
  functions.opaque = state->source.get();
  // The name passed here reaches stream_open, which ignores it; all reading goes through the
  // opaque reader.
  state->zip = unzOpen2_64("", &functions);
  if (state->zip == nullptr) {
    // Only a full-length match of the leading bytes selects the compound-file message; a failed or
    // short read falls through to the generic one.
    char magic[sizeof kCompoundFileMagic - 1];
    const auto got = state->source->read_at(0, magic, sizeof magic);
    if (got.ok() && *got == sizeof magic && std::memcmp(magic, kCompoundFileMagic, sizeof magic) == 0)
      return excel_error(compound_file_holds(*state->source));
    return excel_error("the file is not a zip archive, or it is cut short");
  }
  return Archive(std::move(state));
}

bool Archive::contains(std::string_view name) {
  // The entry buffer holds kMaxPartName bytes including its terminator, so a longer name could
  // never be compared in full and is reported absent.
  if (name.size() >= kMaxPartName) return false;
  unzFile zip = state_->zip;
  char entry[kMaxPartName];
  // On a true return, minizip's current entry is the match; on false, including an unreadable
  // record, it is wherever the walk stopped.
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, entry, sizeof entry, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    // Because name.size() is below 256, an entry whose full name is longer fails the length test
    // first, so comparing name.size() buffered bytes compares the whole name.
    if (info.size_filename == name.size() && same_part(std::string_view(entry, name.size()), name)) return true;
  }
  return false;
}

namespace {

// The size that the zip64 field of an entry's directory record gives when the
// record holds the 32-bit placeholder: minizip leaves the placeholder, and
// fails to hand the extra field over, so the record is read here.
std::uint64_t zip64_size(unzFile zip, transporter::RandomAccessReader& source, const unz_file_info64& info) {
  // Only an entry whose 32-bit size is the placeholder is reread; if its position cannot be had,
  // the placeholder itself is returned and then judged against the limit.
  constexpr std::uint64_t kPlaceholder = 0xffffffff;
  unz64_file_pos position{};
  if (info.uncompressed_size != kPlaceholder || unzGetFilePos64(zip, &position) != UNZ_OK)
    return info.uncompressed_size;
  // The record: signature, fixed fields, then the name and the extra field.
  constexpr std::size_t kFixed = 46;
  // For a 19-byte name and a 20-byte extra field, 46 + 19 + 20 = 85 bytes are read from the
  // record's offset.
  const std::size_t length = kFixed + info.size_filename + info.size_file_extra;
  std::string record(length, '\0');
  const auto read = source.read_at(position.pos_in_zip_directory, record.data(), length);
  if (!read.ok() || *read != length || !record.starts_with("PK\x01\x02")) return info.uncompressed_size;
  // Little-endian: the bytes 0x10 0x27 read with le(at, 2) give 0x2710, which is 10000.
  const auto le = [&](std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
      value = value << 8 | static_cast<std::uint8_t>(record[at + static_cast<std::size_t>(i)]);
    return value;
  };
  // Blocks of (id, length, data); the zip64 block (id 1) starts with the size.
  for (std::size_t at = kFixed + info.size_filename; at + 4 <= length; at += 4 + le(at + 2, 2)) {
    if (le(at, 2) == 1 && le(at + 2, 2) >= 8 && at + 12 <= length) return le(at + 4, 8);
  }
  return info.uncompressed_size;
}

}  // namespace

Result<Archive::Reader> Archive::open_part(std::string_view name, std::uint64_t limit) {
  // contains leaves minizip on the matching entry, so the record read next is this part's.
  if (!contains(name)) return excel_error(fmt::format("the archive has no part '{}'", name));
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(state_->zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return excel_error(fmt::format("the directory entry of part '{}' is damaged", name));
  info.uncompressed_size = zip64_size(state_->zip, *state_->source, info);
  // Bit 0 of the general-purpose flags marks an encrypted entry.
  if ((info.flag & 1) != 0) return excel_error(fmt::format("part '{}' is encrypted", name));
  // Only stored (method 0) and deflated entries are accepted.
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
    return excel_error(
        fmt::format("part '{}' uses compression method {}, which is not supported", name, info.compression_method));
  // This check uses the directory's size before anything is inflated; Reader::read checks again
  // against the bytes actually produced.
  if (info.uncompressed_size > limit)
    return excel_error(
        fmt::format("part '{}' inflates to {} bytes, more than the {} allowed", name, info.uncompressed_size, limit));
  // This opens minizip's current entry, which is one per handle, so only one part can be read at a
  // time.
  if (unzOpenCurrentFile(state_->zip) != UNZ_OK) return excel_error(fmt::format("part '{}' cannot be opened", name));
  auto reader = std::make_unique<Reader::State>();
  reader->zip = state_->zip;
  reader->name = std::string(name);
  reader->limit = limit;
  reader->declared = info.uncompressed_size;
  return Reader(std::move(reader));
}

Result<std::size_t> Archive::Reader::read(char* out, std::size_t n) {
  State& s = *state_;
  if (!s.open) return std::size_t{0};
  // The request is capped at INT_MAX because minizip reports the count as an int.
  int got = unzReadCurrentFile(s.zip, out, static_cast<unsigned>(std::min<std::size_t>(n, INT_MAX)));
  if (got < 0) return excel_error(fmt::format("part '{}' is damaged (zip error {})", s.name, got));
  // With a limit of 1000 and a declared size of 800, a local stream that inflates to 1200 bytes
  // fails as soon as the count passes 1000.
  s.inflated += static_cast<std::uint64_t>(got);
  // The directory's size is checked before inflating; this also holds a part
  // whose local header disagrees with it.
  if (s.inflated > s.limit)
    return excel_error(fmt::format("part '{}' inflates past the {} bytes allowed", s.name, s.limit));
  // A count of 0 marks the end of the entry; `open` is cleared before closing, so neither the
  // destructor nor a later read closes it again.
  if (got > 0) return static_cast<std::size_t>(got);
  s.open = false;
  int closed = unzCloseCurrentFile(s.zip);
  // unzCloseCurrentFile compares the checksum of the data read with the stored one.
  if (closed == UNZ_CRCERROR) return excel_error(fmt::format("part '{}' fails its checksum", s.name));
  if (closed != UNZ_OK) return excel_error(fmt::format("part '{}' is damaged (zip error {})", s.name, closed));
  // This catches data that ends short of, or runs past, the directory's size while still within
  // the limit.
  if (s.inflated != s.declared)
    return excel_error(fmt::format("part '{}' is damaged: it inflates to {} bytes, not the {} declared", s.name,
                                   s.inflated, s.declared));
  // Later calls return 0 at once, since `open` is now false.
  return std::size_t{0};
}

}  // namespace qv_zederud::ruzezivadev2::format::excel
