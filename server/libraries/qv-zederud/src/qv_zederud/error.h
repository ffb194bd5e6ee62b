#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "qv_common/result.h"

namespace qv_zederud {

// Named by two variants below; defined with their names in qv_zederud/formats.h
// and qv_zederud/codecs.h.
enum class Format : std::uint8_t;
enum class Codec : std::uint8_t;

// Kinds of operating-system I/O failures; retries depend on them.
enum class IoKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
};

struct IoError {
  IoKind kind = IoKind::Other;
  std::string message;

  // From an errno value: the system's text followed by "(os error N)".
  static IoError from_errno(int err);
  static IoError from_errno(int err, const std::string& context);
};

IoKind io_kind_of_errno(int err);

// Kinds of object-store client failures; `Generic` is a failed request that fits
// no specific kind, and is the only transient one.
enum class StoreErrorKind {
  Generic,
  NotFound,
  InvalidPath,
  NotSupported,
  AlreadyExists,
  Precondition,
  NotModified,
  NotImplemented,
  PermissionDenied,
  Unauthenticated,
  UnknownConfigurationKey,
  UnknownHost,  // the store's host name does not resolve
};

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::Generic;
  std::string message;
  // The store gave no answer at all: the connection was refused, dropped or
  // timed out, or the host name did not resolve.
  bool no_answer = false;
  // The server that gave no answer ("http://127.0.0.1:9000"), when known.
  std::string server = {};
};

// The transporter's single error type: thirty variants, each with its message.
struct TransporterError {
  struct Arrow {
    std::string message;
  };
  struct Parquet {
    std::string message;
  };
  struct Io {
    IoError error;
  };
  struct ObjectStore {
    StoreError error;
  };
  struct ObjectStorePath {
    std::string message;
  };
  struct InvalidUri {
    std::string uri;
    std::string error;
  };
  struct UnsupportedScheme {
    std::string scheme;
  };
  struct UnknownConfigKey {
    std::string provider;
    std::string key;
  };
  struct MissingConfigKeys {
    std::string provider;
    std::string detail;
  };
  struct EnvVarNotFound {
    std::string name;
  };
  struct NoFileName {
    std::string uri;
  };
  struct Cursor {
    std::string message;
  };
  struct RequestFileNotFound {
    std::string path;
  };
  struct ResponseFileExists {
    std::string path;
  };
  struct CouldNotReadRequest {
    std::string path;
    std::string error;
  };
  struct CouldNotWriteResponse {
    std::string path;
    std::string error;
  };
  struct InvalidOption {
    std::string option;
    std::string value;
    std::string reason = {};  // why a number is refused; empty when the text is none
  };
  struct UnsupportedTarget {
    Format format;
  };
  struct InvalidCsvOptions {
    std::string message;
  };
  struct Excel {
    std::string message;
  };
  struct ExcelSheetNumber {
    std::uint32_t number;
  };
  struct ExcelSheetOutOfRange {
    std::uint32_t requested;
    std::size_t available;
  };
  struct ExcelNotAWorksheet {
    std::uint32_t number;
    std::string name;
    std::string kind;
  };
  struct Copybook {
    std::string message;
  };
  struct CopybookSourceMissing {};
  struct EbcdicRecordLengthMismatch {
    std::uint64_t size;
    std::size_t lrecl;
    std::uint64_t remainder;
  };
  struct EbcdicFieldTooWide {
    std::string name;
    std::uint32_t digits;
  };
  struct UnsupportedSourceCodec {
    Format format;
    Codec codec;
  };
  struct CodecMismatch {
    std::string declared;
    std::string detail;
  };
  struct Other {
    std::string message;
  };

  using Variant =
      std::variant<Arrow, Parquet, Io, ObjectStore, ObjectStorePath, InvalidUri, UnsupportedScheme, UnknownConfigKey,
                   MissingConfigKeys, EnvVarNotFound, NoFileName, Cursor, RequestFileNotFound, ResponseFileExists,
                   CouldNotReadRequest, CouldNotWriteResponse, InvalidOption, UnsupportedTarget, InvalidCsvOptions,
                   Excel, ExcelSheetNumber, ExcelSheetOutOfRange, ExcelNotAWorksheet, Copybook, CopybookSourceMissing,
                   EbcdicRecordLengthMismatch, EbcdicFieldTooWide, UnsupportedSourceCodec, CodecMismatch, Other>;

  template <class V, class = std::enable_if_t<std::is_constructible_v<Variant, V&&>>>
  TransporterError(V&& v) : variant(std::forward<V>(v)) {}

  Variant variant;
  // What the error happened to ("source s3://bucket/in/x.csv"), shown in
  // parentheses after the variant's message; empty for none.
  std::string context;

  // Variant tag, in declaration order (0 = Arrow ... 29 = Other).
  std::size_t tag() const { return variant.index(); }
  template <class V>
  const V* as() const {
    return std::get_if<V>(&variant);
  }

  // The message (display form), with the context.
  std::string message() const;
  std::string to_string() const { return message(); }
  // The variant name with its data, for diagnostics.
  std::string debug() const;
  // The wrapped library error, for the six variants that carry one.
  std::optional<std::string> source() const;
};

template <class T>
using Result = qv_common::Result<T, TransporterError>;
using Status = qv_common::Result<void, TransporterError>;

inline TransporterError io_error(int err) { return TransporterError::Io{IoError::from_errno(err)}; }
inline TransporterError other_error(std::string message) { return TransporterError::Other{std::move(message)}; }

}  // namespace qv_zederud
