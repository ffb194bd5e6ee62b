#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Schema sources: a catalogue assembled from entities, and the scripts composed
// from it.
namespace qv_schema::schema {

// One derived database object (view, index, trigger, extended statistics).
struct Derived {
  std::vector<std::string> create_scripts;  // in execution order
  std::vector<std::string> drop_scripts;    // each succeeds when the object is absent

  bool operator==(const Derived&) const = default;
};

// The migration step into one schema version.
struct Delta {
  std::vector<std::string> up;       // ends with the statement recording the version
  std::vector<std::string> retired;  // drops of derived objects the source no longer defines
};

class SchemaSource {
 public:
  virtual ~SchemaSource() = default;
  virtual std::uint64_t current_version() const = 0;
  virtual std::vector<std::string> tables() const = 0;
  virtual std::vector<Derived> triggers() const = 0;
  virtual std::vector<Derived> views() const = 0;
  virtual std::vector<Derived> indexes() const = 0;
  virtual std::vector<Derived> statistics() const = 0;
  virtual std::vector<std::string> seeds() const = 0;
  virtual std::vector<std::string> rls() const = 0;
  virtual Delta delta(std::uint64_t version) const = 0;
};

// Every statement that builds the source's catalogue in an empty schema.
std::vector<std::string> install_script(const SchemaSource& source);

struct DerivedScripts {
  std::vector<std::string> drop;
  std::vector<std::string> create;
};

// Drops (views, triggers, indexes, statistics; each kind last to first) and
// creates (indexes, statistics, triggers, views; in list order) of every
// derived object, run around a migration.
DerivedScripts derived_scripts(const SchemaSource& source);

}  // namespace qv_schema::schema
