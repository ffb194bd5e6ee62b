#pragma once
#include <string>
#include <vector>

#include "qv_schema/schema/version.h"

// The start columns of versioned rows become valid_from.
namespace qv_schema::schema::deltas::v5_to_v6 {

class Migration : public SchemaDelta {
 public:
  std::vector<std::string> up() const override;
  std::vector<std::string> retired() const override;
};

}  // namespace qv_schema::schema::deltas::v5_to_v6
