/*
 * Turns the library's errors into text: it maps C `errno` codes to `IoKind` values, builds
 * `IoError` messages from them, and renders a `TransporterError` in three ways. `message()` gives
 * the user-facing sentence, `debug()` gives a structural form built from the variant's name and
 * fields, and `source()` gives the wrapped error's own text. All three dispatch on the active
 * alternative of the error's `variant`, so each new alternative needs a case in `message()`. It
 * also needs a name in `kVariantNames`, and a `debug()` case unless it has exactly one member.
 */
#include "qv_zederud/error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "qv_common/overloaded.h"
#include "qv_common/text.h"
#include "qv_zederud/codecs.h"
#include "qv_zederud/formats.h"

namespace qv_zederud {

using qv_common::Overloaded;
using qv_common::text::excerpt;

namespace {

// Indexed by `tag()` in `debug()`, so the order of these names must follow the order of the
// alternatives in `TransporterError`'s variant; an alternative added anywhere but the end shifts
// every later name.
constexpr const char* kVariantNames[] = {"Arrow",
                                         "Parquet",
                                         "Io",
                                         "ObjectStore",
                                         "ObjectStorePath",
                                         "InvalidUri",
                                         "UnsupportedScheme",
                                         "UnknownConfigKey",
                                         "MissingConfigKeys",
                                         "EnvVarNotFound",
                                         "NoFileName",
                                         "Cursor",
                                         "RequestFileNotFound",
                                         "ResponseFileExists",
                                         "CouldNotReadRequest",
                                         "CouldNotWriteResponse",
                                         "InvalidOption",
                                         "UnsupportedTarget",
                                         "InvalidCsvOptions",
                                         "Excel",
                                         "ExcelSheetNumber",
                                         "ExcelSheetOutOfRange",
                                         "ExcelNotAWorksheet",
                                         "Copybook",
                                         "CopybookSourceMissing",
                                         "EbcdicRecordLengthMismatch",
                                         "EbcdicFieldTooWide",
                                         "UnsupportedSourceCodec",
                                         "CodecMismatch",
                                         "Other"};

// Indexed by `static_cast<int>(kind)`, so the order must follow the enumerators of `IoKind`.
constexpr const char* kIoKindNames[] = {
    "NotFound",     "PermissionDenied", "ConnectionRefused", "ConnectionReset", "ConnectionAborted",
    "NotConnected", "AddrInUse",        "AddrNotAvailable",  "BrokenPipe",      "AlreadyExists",
    "WouldBlock",   "InvalidInput",     "InvalidData",       "TimedOut",        "WriteZero",
    "Interrupted",  "Unsupported",      "UnexpectedEof",     "OutOfMemory",     "Other"};

// Indexed by the integer value of the object-store error's kind, so the order must follow that
// enum's enumerators.
constexpr const char* kStoreKindNames[] = {
    "Generic",     "NotFound",       "InvalidPath",      "NotSupported",    "AlreadyExists",           "Precondition",
    "NotModified", "NotImplemented", "PermissionDenied", "Unauthenticated", "UnknownConfigurationKey", "UnknownHost"};

// The debug form of a variant with two texts: ("a", "b").
std::string quoted_pair(std::string_view first, std::string_view second) {
  // For example, texts a and b give the two `quoted` texts joined as "(A, B)", where A and B are
  // what `qv_common::text::quoted` returns for each.
  return fmt::format("({}, {})", qv_common::text::quoted(first), qv_common::text::quoted(second));
}

}  // namespace

// Codes with no case here, including zero and negative values, fall to `Other`, so an unfamiliar
// errno still yields a valid kind.
IoKind io_kind_of_errno(int err) {
  switch (err) {
    case ENOENT: return IoKind::NotFound;
    // Both denial codes collapse into one kind, so callers cannot tell them apart from the kind
    // alone.
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case ECONNREFUSED: return IoKind::ConnectionRefused;
    case ECONNRESET: return IoKind::ConnectionReset;
    case ECONNABORTED: return IoKind::ConnectionAborted;
    case ENOTCONN: return IoKind::NotConnected;
    case EADDRINUSE: return IoKind::AddrInUse;
    case EADDRNOTAVAIL: return IoKind::AddrNotAvailable;
    case EPIPE: return IoKind::BrokenPipe;
    case EEXIST: return IoKind::AlreadyExists;
    case EAGAIN: return IoKind::WouldBlock;
    case EINVAL: return IoKind::InvalidInput;
    case ETIMEDOUT: return IoKind::TimedOut;
    case EINTR: return IoKind::Interrupted;
    // A missing system call and an unsupported operation both count as `Unsupported`.
    case ENOSYS:
    case EOPNOTSUPP: return IoKind::Unsupported;
    case ENOMEM: return IoKind::OutOfMemory;
    default: return IoKind::Other;
  }
}

// The message is the C library's text for the code followed by the number, e.g. `ENOENT` on Linux
// gives "No such file or directory (os error 2)".
IoError IoError::from_errno(int err) {
  return IoError{io_kind_of_errno(err), fmt::format("{} (os error {})", std::strerror(err), err)};
}

// Same as the one-argument form with `context` and a colon in front, e.g. "open a.csv: No such
// file or directory (os error 2)".
IoError IoError::from_errno(int err, const std::string& context) {
  return IoError{io_kind_of_errno(err), fmt::format("{}: {} (os error {})", context, std::strerror(err), err)};
}

// Each alternative has its own lambda, so the overload set must cover every alternative for
// `std::visit` to compile. Texts that come from user input (uri, scheme, key, variable name) go
// through `excerpt` before they are embedded.
std::string TransporterError::message() const {
  using E = TransporterError;
  std::string text = std::visit(
      Overloaded{
          [](const E::Arrow& e) { return fmt::format("arrow error: {}", e.message); },
          [](const E::Parquet& e) { return fmt::format("parquet error: {}", e.message); },
          [](const E::Io& e) { return fmt::format("io error: {}", e.error.message); },
          [](const E::ObjectStore& e) { return fmt::format("blobstore error: {}", e.error.message); },
          [](const E::ObjectStorePath& e) { return fmt::format("invalid object store path: {}", e.message); },
          [](const E::InvalidUri& e) { return fmt::format("invalid uri '{}': {}", excerpt(e.uri), e.error); },
          [](const E::UnsupportedScheme& e) { return fmt::format("unsupported uri scheme: '{}'", excerpt(e.scheme)); },
          [](const E::UnknownConfigKey& e) {
            return fmt::format("unknown config key for {}: '{}'", e.provider, excerpt(e.key));
          },
          [](const E::MissingConfigKeys& e) {
            return fmt::format("missing required config for {}: {}", e.provider, e.detail);
          },
          [](const E::EnvVarNotFound& e) { return fmt::format("environment variable not set: '{}'", excerpt(e.name)); },
          [](const E::NoFileName& e) {
            return fmt::format("source uri has no file name (a wildcard is required): '{}'", excerpt(e.uri));
          },
          [](const E::Cursor& e) { return fmt::format("invalid lastmod cursor: {}", e.message); },
          [](const E::RequestFileNotFound& e) { return fmt::format("request file not found: '{}'", e.path); },
          [](const E::ResponseFileExists& e) { return fmt::format("response file already exists: '{}'", e.path); },
          [](const E::CouldNotReadRequest& e) {
            return fmt::format("could not read request '{}': {}", e.path, e.error);
          },
          [](const E::CouldNotWriteResponse& e) {
            return fmt::format("could not write response '{}': {}", e.path, e.error);
          },
          [](const E::InvalidOption& e) {
            // The reason is optional: an empty `reason` leaves the text ending at the quoted
            // value, with no trailing colon.
            std::string text = fmt::format("invalid --{} value: '{}'", e.option, e.value);
            if (!e.reason.empty()) text += fmt::format(": {}", e.reason);
            return text;
          },
          [](const E::UnsupportedTarget& e) {
            return fmt::format("format {} is read-only and cannot be a conversion target", display_name(e.format));
          },
          [](const E::InvalidCsvOptions& e) { return fmt::format("invalid csv options: {}", e.message); },
          [](const E::Excel& e) { return fmt::format("excel: {}", e.message); },
          [](const E::ExcelSheetNumber& e) { return fmt::format("excel sheet numbers start at 1 (got {})", e.number); },
          [](const E::ExcelSheetOutOfRange& e) {
            return fmt::format(
                "excel sheet {} is out of range: the workbook has {} sheet(s), counting hidden and chart sheets",
                e.requested, e.available);
          },
          [](const E::ExcelNotAWorksheet& e) {
            return fmt::format("excel sheet {} ('{}') is a {} and holds no cells; name a worksheet", e.number, e.name,
                               e.kind);
          },
          [](const E::Copybook& e) { return fmt::format("copybook: {}", e.message); },
          [](const E::CopybookSourceMissing&) {
            return std::string("an ebcdic source needs a format options block naming its `copybook`");
          },
          [](const E::EbcdicRecordLengthMismatch& e) {
            return fmt::format(
                "file is {} bytes, not a whole number of {}-byte records ({} left over): the copybook does not "
                "match this file, or it was transferred in text mode rather than binary",
                e.size, e.lrecl, e.remainder);
          },
          [](const E::EbcdicFieldTooWide& e) {
            return fmt::format("field '{}' declares {} digits, beyond the 38 a decimal can hold", e.name, e.digits);
          },
          [](const E::UnsupportedSourceCodec& e) {
            return fmt::format(
                "a {} source cannot be decompressed (declared {}): it is already a container format \u2014 drop the "
                "decompress option",
                display_name(e.format), display_name(e.codec));
          },
          [](const E::CodecMismatch& e) {
            // Positional argument `{0}` is used twice, so "declared gzip" and "not gzip" always
            // name the same codec.
            return fmt::format("codec mismatch: declared {0}, but the data is not {0} ({1})", e.declared, e.detail);
          },
          [](const E::Other& e) { return e.message; },
      },
      variant);
  // Context is appended after every alternative's text, e.g. an `Io` error "disk full" with
  // context "writing part 3" becomes "io error: disk full (writing part 3)"; with an empty context
  // nothing is added.
  if (!context.empty()) fmt::format_to(std::back_inserter(text), " ({})", context);
  return text;
}

// The result is the alternative's name directly followed by its data. Tuple-like alternatives get
// "(...)", and those with named fields get " { field: value, ... }". `CopybookSourceMissing` gets
// nothing, so it prints as its bare name.
std::string TransporterError::debug() const {
  using E = TransporterError;
  // `tag()` must stay below the array's length, which holds only while every alternative has a
  // name here.
  const std::string name = kVariantNames[tag()];
  std::string data = std::visit(
      Overloaded{
          [](const E::Io& e) {
            // The nested error is shown as a struct named `Error`. Its kind goes through
            // `kIoKindNames`, e.g. "Io(Error { kind: NotFound, message: ... })".
            return fmt::format("(Error {{ kind: {}, message: {} }})", kIoKindNames[static_cast<int>(e.error.kind)],
                               qv_common::text::quoted(e.error.message));
          },
          [](const E::ObjectStore& e) {
            // Unlike `Io`, the store error's kind name itself stands in place of a struct name.
            return fmt::format("({} {{ message: {} }})", kStoreKindNames[static_cast<int>(e.error.kind)],
                               qv_common::text::quoted(e.error.message));
          },
          [](const E::InvalidUri& e) { return quoted_pair(e.uri, e.error); },
          [](const E::UnknownConfigKey& e) { return quoted_pair(e.provider, e.key); },
          [](const E::MissingConfigKeys& e) { return quoted_pair(e.provider, e.detail); },
          [](const E::CouldNotReadRequest& e) { return quoted_pair(e.path, e.error); },
          [](const E::CouldNotWriteResponse& e) { return quoted_pair(e.path, e.error); },
          [](const E::InvalidOption& e) { return quoted_pair(e.option, e.value); },
          [](const E::UnsupportedTarget& e) { return fmt::format("({})", display_name(e.format)); },
          [](const E::ExcelSheetNumber& e) { return fmt::format("({})", e.number); },
          [](const E::ExcelSheetOutOfRange& e) {
            // Multi-field alternatives start with a space and braces instead of parentheses, e.g.
            // "ExcelSheetOutOfRange { requested: 5, available: 3 }".
            return fmt::format(" {{ requested: {}, available: {} }}", e.requested, e.available);
          },
          [](const E::ExcelNotAWorksheet& e) {
            return fmt::format(" {{ number: {}, name: {}, kind: {} }}", e.number, qv_common::text::quoted(e.name),
                               qv_common::text::quoted(e.kind));
          },
          [](const E::CopybookSourceMissing&) { return std::string(); },
          [](const E::EbcdicRecordLengthMismatch& e) {
            return fmt::format(" {{ size: {}, lrecl: {}, remainder: {} }}", e.size, e.lrecl, e.remainder);
          },
          [](const E::EbcdicFieldTooWide& e) {
            return fmt::format(" {{ name: {}, digits: {} }}", qv_common::text::quoted(e.name), e.digits);
          },
          [](const E::UnsupportedSourceCodec& e) {
            return fmt::format(" {{ format: {}, codec: {} }}", display_name(e.format), display_name(e.codec));
          },
          [](const E::CodecMismatch& e) {
            return fmt::format(" {{ declared: {}, detail: {} }}", qv_common::text::quoted(e.declared),
                               qv_common::text::quoted(e.detail));
          },
          [](const auto& e) {
            // the single-text variants
            const auto& [text] = e;
            // The generic lambda takes every alternative not matched by an exact overload above.
            // Its structured binding needs exactly one member, so a new alternative with more or
            // fewer fields fails to compile until it gets its own case.
            return fmt::format("({})", qv_common::text::quoted(text));
          },
      },
      variant);
  // For example, `ExcelSheetNumber` with number 0 renders as "ExcelSheetNumber(0)".
  return name + data;
}

// Only the six alternatives that carry another component's message (Arrow, Parquet, Io, the two
// object-store ones and Excel) report a source, and it is that message without this error's prefix
// or context.
std::optional<std::string> TransporterError::source() const {
  if (auto e = as<Arrow>()) return e->message;
  if (auto e = as<Parquet>()) return e->message;
  if (auto e = as<Io>()) return e->error.message;
  if (auto e = as<ObjectStore>()) return e->error.message;
  if (auto e = as<ObjectStorePath>()) return e->message;
  if (auto e = as<Excel>()) return e->message;
  // All other alternatives are built from this program's own values, so they have no underlying
  // error text.
  return std::nullopt;
}

}  // namespace qv_zederud
