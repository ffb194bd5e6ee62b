#pragma once
#include <memory>
#include <string>
#include <vector>

#include <arrow/type_fwd.h>

// Column names made unique for outputs that cannot hold one twice.
namespace qv_zederud::ruzezivadev2::format {

// `names` in order, each name already given getting "_2", "_3", ... (the first
// that no name before it holds): a, a, a gives a, a_2, a_3.
std::vector<std::string> unique_names(std::vector<std::string> names);

// `schema` with the columns, and the fields of every struct within them,
// named by unique_names; the schema itself when every name is unique already.
// Types, nullability and metadata stay.
std::shared_ptr<arrow::Schema> with_unique_names(const std::shared_ptr<arrow::Schema>& schema);

}  // namespace qv_zederud::ruzezivadev2::format
