#pragma once
#include <filesystem>

#include "qv_zederud/error.h"

// The process' folder for working files: staged sources and targets, and the
// spill files of readers that outgrow their memory bound.
namespace qv_zederud::transporter {

// The staging folder "transporter-staging" under TMPDIR (made absolute), else
// /tmp. Missing parents are created as usual; the folder itself is created 0700
// and must be a real folder owned by this user (a symbolic link or a folder of
// someone else is refused, since others could read or replace staged data).
Result<std::filesystem::path> staging_dir();

}  // namespace qv_zederud::transporter
