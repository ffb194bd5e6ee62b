/*
 * Installs a panic hook, checks the arguments for "about" to print about information and call
 * exit_code(0), and otherwise hands argc and argv to the command-line runner.
 */
#include <string_view>

#include "launcher/hooks.h"
#include "launcher/cli.h"
#include "qv_common/about.h"
#include "ruzezivadev2/cli.h"

int main(int argc, char** argv) {
  qv_process::launcher::hooks::panic();
  // The scan starts at index 0, so the program name in argv[0] is compared against "about" too.
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "about") {
      qv_common::about::qvabout();
      qv_process::launcher::exit_code(0);
    }
  }
  // The runner gets argc and argv unchanged.
  qv_zederud::ruzezivadev2::cli::run(argc, argv);
}
