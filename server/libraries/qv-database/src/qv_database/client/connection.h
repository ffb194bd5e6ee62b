#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv_common/result.h"
#include "qv_schema/builder/expr.h"

struct pg_conn;
struct pg_result;

// The PostgreSQL client: connections over libpq, statements with their values
// always sent as separate parameters.
namespace qv_database::client {

// An error of the client, kept whole: the server's SQLSTATE and texts when the
// server reported it.
struct ClientError {
  enum class Kind {
    Database,      // the server refused the statement
    Connection,    // no connection, or it was lost
    PoolTimedOut,  // no pooled connection became free in time
    RowNotFound,   // a statement expected to return a row returned none
    Decode,        // a value did not have the requested type
    InvalidInput,  // the statement cannot be sent as it is
  };
  Kind kind = Kind::Database;
  std::string sqlstate;  // five characters when the server reported one
  std::string message;
  std::string detail;
  std::string hint;

  static ClientError of(Kind kind, std::string message) {
    ClientError error;
    error.kind = kind;
    error.message = std::move(message);
    return error;
  }
  std::string to_string() const;
};

template <class T>
using Result = qv_common::Result<T, ClientError>;

// The rows or the completion of one statement; values in text form.
class QueryResult {
 public:
  explicit QueryResult(pg_result* result);
  int rows() const;
  int columns() const;
  bool is_null(int row, int column) const;
  std::string_view text(int row, int column) const;
  unsigned type_oid(int column) const;
  // Rows inserted, updated, deleted, selected ... as the server reports them.
  std::uint64_t rows_affected() const;

 private:
  struct Free {
    void operator()(pg_result* r) const;
  };
  std::unique_ptr<pg_result, Free> result_;
};

// A warning the server sent while a statement ran (it does not fail the
// statement).
struct ServerWarning {
  std::string sqlstate;
  std::string message;
};

struct NoticeLog;  // the warnings kept for take_warnings

class Connection {
 public:
  // `conninfo` is a libpq connection string or URI. The client encoding is
  // always UTF8.
  static Result<Connection> open(std::string_view conninfo);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Runs one statement with its values bound as $1, $2, ...; a text holding
  // more than one statement is refused by the server.
  Result<QueryResult> query(std::string_view sql, const qv_schema::builder::Values& values = {});

  // The SCRAM-SHA-256 verifier of a role's password, computed on this side
  // with a fresh salt: a statement that sets the verifier as the password
  // never carries the password itself to the server or its logs.
  Result<std::string> encrypt_password(std::string_view role, std::string_view password);

  // The warnings received since the last call, oldest first. Every notice also
  // goes to a debug event; only warnings are kept, and only the latest 64.
  std::vector<ServerWarning> take_warnings();

  int backend_pid() const;
  // Connected, and not inside a transaction.
  bool idle() const;

 private:
  explicit Connection(pg_conn* conn);
  ClientError error_of(pg_result* result) const;
  pg_conn* conn_ = nullptr;
  // Where the notice receiver puts warnings: on the heap, so its address
  // survives a move of the connection.
  std::unique_ptr<NoticeLog> notices_;
};

}  // namespace qv_database::client
