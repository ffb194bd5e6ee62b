#pragma once
#include <string>
#include <string_view>

namespace qv_common::logging {

// Writes "[logging] ", the message (made printable) and a line break on standard
// error, in one write under the standard-error lock. Used for every problem
// found while the logging system is set up; silent only when the notice switch
// holds false.
void bootstrap_notice(std::string_view message);

// Fills the process-wide notice switch; a switch already filled keeps its value.
void fill_notice_switch(bool on);

}  // namespace qv_common::logging
