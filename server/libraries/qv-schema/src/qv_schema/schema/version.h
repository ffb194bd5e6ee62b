#pragma once
#include <string>
#include <vector>

namespace qv_schema::schema {

// A migration step too large to write inline.
class SchemaDelta {
 public:
  virtual ~SchemaDelta() = default;
  virtual std::vector<std::string> up() const = 0;
  virtual std::vector<std::string> retired() const = 0;
};

}  // namespace qv_schema::schema
