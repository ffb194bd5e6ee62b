#pragma once
#include <optional>
#include <string>
#include <vector>

#include "transporter/streams.h"

// OLE compound files (Microsoft's structured storage), which hold Excel
// 97-2003 workbooks and password-protected Office files: only as far as
// telling what a file that is not a zip archive holds.
namespace qv_zederud::ruzezivadev2::format::excel {

// The first eight bytes of every compound file.
inline constexpr char kCompoundFileMagic[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// The names of the streams and storages in the directory of the compound
// file `source`, in directory order (at most kMaxCompoundEntries, names of
// other than ASCII letters kept as '?'); nothing when it is not a compound
// file or its directory does not hold together.
inline constexpr std::size_t kMaxCompoundEntries = 4096;
std::optional<std::vector<std::string>> compound_file_entries(transporter::RandomAccessReader& source);

}  // namespace qv_zederud::ruzezivadev2::format::excel
