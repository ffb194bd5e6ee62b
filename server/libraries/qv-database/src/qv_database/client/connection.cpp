/*
 * The libpq client: Connection::open connects with UTF8 forced and installs a notice receiver that
 * logs each notice and keeps the recent warnings in a heap NoticeLog. query turns each bound value
 * into text with a type OID, runs it through PQexecParams, and maps COPY states and server
 * failures to a ClientError built by error_of. QueryResult owns the PGresult and hands out views
 * into its text values.
 */
#include "qv_database/client/connection.h"

#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "qv_common/log/log.h"

namespace qv_database::client {
namespace {

// The log target of the debug events for server notices.
constexpr std::string_view kTarget = "qv_database::client";

// Parameter types: text goes as "unknown" so the server infers its type from
// the context, as it does for a quoted literal.
constexpr Oid kBoolOid = 16;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt4Oid = 23;
constexpr Oid kFloat8Oid = 701;

// Once this many warnings are held, the oldest is dropped before each new one, so the newest 64
// remain.
constexpr std::size_t kKeptWarnings = 64;

// PQresultErrorField yields null for an absent field; an empty string lets callers compare and
// store it without checks.
std::string field(const PGresult* result, int code) {
  const char* value = PQresultErrorField(result, code);
  return value ? value : "";
}

}  // namespace

// The warnings live here rather than in Connection, so the address handed to libpq as the
// receiver's argument stays fixed.
struct NoticeLog {
  std::vector<ServerWarning> warnings;
};

namespace {

// Called by libpq for every notice on the connection. The message text is only built and trimmed
// when debug events are enabled. The severity is matched on its nonlocalized field, so the
// server's message language cannot hide a warning.
void receive_notice(void* arg, const PGresult* notice) {
  if (qv_common::log::level_enabled(qv_common::log::Level::Debug)) {
    std::string text(PQresultErrorMessage(notice));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    qv_common::log::emit(qv_common::log::Level::Debug, kTarget, "Server notice", {{"message", text}});
  }
  if (field(notice, PG_DIAG_SEVERITY_NONLOCALIZED) != "WARNING") return;
  auto& warnings = static_cast<NoticeLog*>(arg)->warnings;
  if (warnings.size() == kKeptWarnings) warnings.erase(warnings.begin());
  warnings.push_back({field(notice, PG_DIAG_SQLSTATE), field(notice, PG_DIAG_MESSAGE_PRIMARY)});
}

// libpq messages end in a newline; a null pointer becomes an empty string.
std::string trimmed(const char* text) {
  std::string out = text ? text : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

// Gives for example "message (SQLSTATE code): detail"; the hint is not included.
std::string ClientError::to_string() const {
  std::string out = message;
  if (!sqlstate.empty()) out += fmt::format(" (SQLSTATE {})", sqlstate);
  if (!detail.empty()) out += fmt::format(": {}", detail);
  return out;
}

QueryResult::QueryResult(pg_result* result) : result_(result) {}
void QueryResult::Free::operator()(pg_result* r) const { PQclear(r); }
int QueryResult::rows() const { return PQntuples(result_.get()); }
int QueryResult::columns() const { return PQnfields(result_.get()); }
bool QueryResult::is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }

// The view points into the PGresult, so it is valid only while this QueryResult lives; a null
// value gives an empty view, and is_null tells it from an empty text.
std::string_view QueryResult::text(int row, int column) const {
  return std::string_view(PQgetvalue(result_.get(), row, column),
                          static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

unsigned QueryResult::type_oid(int column) const { return PQftype(result_.get(), column); }

// For a command with no count PQcmdTuples gives an empty string; from_chars then fails and the
// result stays 0.
std::uint64_t QueryResult::rows_affected() const {
  std::string_view text = PQcmdTuples(result_.get());
  std::uint64_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

// Passing the whole text as dbname with expand_dbname set lets libpq parse it as a full connection
// string or URI; fallback_application_name only applies when that text sets no application name.
Result<Connection> Connection::open(std::string_view conninfo) {
  if (holds_nul(conninfo))
    return ClientError::of(ClientError::Kind::InvalidInput, "the connection string holds a NUL byte");
  std::string info(conninfo);
  // Later keywords override what the connection string says.
  const char* keys[] = {"dbname", "client_encoding", "fallback_application_name", nullptr};
  const char* values[] = {info.c_str(), "UTF8", "qv-ruzezivadev2", nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  if (!conn) return ClientError::of(ClientError::Kind::Connection, "out of memory while connecting");
  // A failed PGconn must still be released with PQfinish after its message has been copied.
  if (PQstatus(conn) != CONNECTION_OK) {
    auto error = ClientError::of(ClientError::Kind::Connection, trimmed(PQerrorMessage(conn)));
    PQfinish(conn);
    return error;
  }
  return Connection(conn);
}

// The receiver gets the NoticeLog's heap address, which a later move of the Connection leaves
// valid.
Connection::Connection(pg_conn* conn) : conn_(conn), notices_(std::make_unique<NoticeLog>()) {
  PQsetNoticeReceiver(conn_, receive_notice, notices_.get());
}

// other.conn_ is cleared so the moved-from object's destructor does not close the connection.
Connection::Connection(Connection&& other) noexcept : conn_(other.conn_), notices_(std::move(other.notices_)) {
  other.conn_ = nullptr;
}

// The old connection is finished before its NoticeLog is replaced, so a notice raised while
// closing still finds its log.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (conn_) PQfinish(conn_);
    conn_ = other.conn_;
    notices_ = std::move(other.notices_);
    other.conn_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  if (conn_) PQfinish(conn_);
}

// The algorithm is named explicitly, so the result does not depend on the server's
// password_encryption setting; libpq allocates the verifier, and it must be freed with PQfreemem
// after copying.
Result<std::string> Connection::encrypt_password(std::string_view role, std::string_view password) {
  if (holds_nul(role) || holds_nul(password)) {
    return ClientError::of(ClientError::Kind::InvalidInput, "a role name or password holds a NUL byte");
  }
  std::string role_text(role);
  std::string password_text(password);
  char* verifier = PQencryptPasswordConn(conn_, password_text.c_str(), role_text.c_str(), "scram-sha-256");
  if (!verifier) return ClientError::of(ClientError::Kind::InvalidInput, trimmed(PQerrorMessage(conn_)));
  std::string out(verifier);
  PQfreemem(verifier);
  return out;
}

// Leaves the kept list empty, so each warning is returned once.
std::vector<ServerWarning> Connection::take_warnings() { return std::exchange(notices_->warnings, {}); }

int Connection::backend_pid() const { return PQbackendPID(conn_); }

bool Connection::idle() const { return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE; }

// A server-reported failure carries a SQLSTATE and its texts; without one, for a null result or a
// failure on the client side, the connection's message is used. The kind stays Database only when
// there is a SQLSTATE and the connection is still OK.
ClientError Connection::error_of(pg_result* result) const {
  ClientError error;
  if (result && PQresultErrorField(result, PG_DIAG_SQLSTATE)) {
    error.sqlstate = field(result, PG_DIAG_SQLSTATE);
    error.message = field(result, PG_DIAG_MESSAGE_PRIMARY);
    error.detail = field(result, PG_DIAG_MESSAGE_DETAIL);
    error.hint = field(result, PG_DIAG_MESSAGE_HINT);
  } else {
    error.message = trimmed(PQerrorMessage(conn_));
  }
  if (PQstatus(conn_) != CONNECTION_OK || error.sqlstate.empty()) error.kind = ClientError::Kind::Connection;
  return error;
}

Result<QueryResult> Connection::query(std::string_view sql, const qv_schema::builder::Values& values) {
  // libpq takes C strings: a NUL byte would silently cut the text short.
  if (holds_nul(sql)) return ClientError::of(ClientError::Kind::InvalidInput, "the statement holds a NUL byte");
  // texts keeps each parameter's string alive until PQexecParams returns; a monostate leaves its
  // pointer null, which sends SQL NULL, and a string keeps OID 0 so the server infers its type.
  std::vector<std::string> texts(values.size());
  std::vector<const char*> pointers(values.size(), nullptr);
  std::vector<Oid> types(values.size(), 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& data = values[i].data;
    if (std::holds_alternative<std::monostate>(data)) continue;
    if (auto* b = std::get_if<bool>(&data)) {
      texts[i].assign(1, *b ? 't' : 'f');
      types[i] = kBoolOid;
    } else if (auto* i4 = std::get_if<std::int32_t>(&data)) {
      texts[i] = fmt::format("{}", *i4);
      types[i] = kInt4Oid;
    } else if (auto* i8 = std::get_if<std::int64_t>(&data)) {
      texts[i] = fmt::format("{}", *i8);
      types[i] = kInt8Oid;
    } else if (auto* d = std::get_if<double>(&data)) {
      // NaN and the infinities are spelled as PostgreSQL's float8 input reads them; other values
      // use fmt's shortest form that reads back exactly.
      texts[i] = std::isnan(*d) ? "NaN" : std::isinf(*d) ? (*d > 0 ? "Infinity" : "-Infinity") : fmt::format("{}", *d);
      types[i] = kFloat8Oid;
    } else {
      texts[i] = std::get<std::string>(data);
      if (holds_nul(texts[i])) {
        // i + 1 matches the $n numbering of the statement.
        return ClientError::of(ClientError::Kind::InvalidInput, fmt::format("parameter ${} holds a NUL byte", i + 1));
      }
    }
    // texts is never resized after this, so the pointer stays valid.
    pointers[i] = texts[i].c_str();
  }
  std::string statement(sql);
  // Null lengths and formats send every parameter as text, and result format 0 asks for text
  // results.
  PGresult* result = PQexecParams(conn_, statement.c_str(), static_cast<int>(values.size()), types.data(),
                                  pointers.data(), nullptr, nullptr, 0);
  ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  // An empty statement counts as a success with no rows.
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) {
    return QueryResult(result);
  }
  // A COPY leaves the connection in copy mode: COPY IN and BOTH are ended with an error message,
  // COPY OUT is drained, and the remaining results are read until none is left, so the next query
  // finds the connection ready.
  if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
    // Leave the copy state so the connection stays usable.
    PQclear(result);
    if (status != PGRES_COPY_OUT) PQputCopyEnd(conn_, "COPY is not supported");
    char* buffer = nullptr;
    while (status == PGRES_COPY_OUT && PQgetCopyData(conn_, &buffer, 0) > 0) PQfreemem(buffer);
    while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
    return ClientError::of(ClientError::Kind::InvalidInput, "COPY is not supported");
  }
  ClientError error = error_of(result);
  PQclear(result);
  return error;
}

}  // namespace qv_database::client
