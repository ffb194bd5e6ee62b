#pragma once
#include <string>
#include <utility>

namespace qv_database::config {

// A PostgreSQL schema name; its text form is the name itself.
class Schema {
 public:
  explicit Schema(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  bool operator==(const Schema&) const = default;

 private:
  std::string name_;
};

}  // namespace qv_database::config
