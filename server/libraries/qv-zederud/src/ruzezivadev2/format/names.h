#pragma once
#include <string>
#include <vector>

// Column names made unique for outputs that cannot hold one twice.
namespace qv_zederud::ruzezivadev2::format {

// `names` in order, each name already given getting "_2", "_3", ... (the first
// that no name before it holds): a, a, a gives a, a_2, a_3.
std::vector<std::string> unique_names(std::vector<std::string> names);

}  // namespace qv_zederud::ruzezivadev2::format
