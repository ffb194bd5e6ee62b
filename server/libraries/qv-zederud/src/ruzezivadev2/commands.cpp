#include "ruzezivadev2/commands.h"

namespace qv_zederud::ruzezivadev2 {

Result<qv_common::yaml::Value> run_command(CommandKind, const qv_common::yaml::Value&, const CmdArgs&) {
  return other_error("this command is not available in this build yet");
}

std::string samples_text() { return ""; }

}  // namespace qv_zederud::ruzezivadev2
