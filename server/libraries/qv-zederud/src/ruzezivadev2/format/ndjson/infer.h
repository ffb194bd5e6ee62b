#pragma once
#include <cstddef>
#include <memory>

#include <arrow/io/type_fwd.h>
#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/format.h"

// The schema of newline-delimited JSON records.
namespace qv_zederud::ruzezivadev2::format::ndjson {

// The schema of the first max(max_records, 1) lines that are not blank, each
// of which must be a JSON object, read by the grammar of the records
// (grammar.h) and failing as their reading would, from an input that begins
// at `start` in the source file (a UTF-8 byte order mark at the file's start
// is skipped). Fields appear in the order first seen; the types of all
// records are merged: null gives way to any type, int64 to
// double; numbers become int64 when whole and within its range, else double;
// strings stay Utf8 whatever they look like; arrays become lists of their
// merged item type, objects structs. Other mixes (a string and a number in
// one field, an object and an array) fail, as Arrow could not read them, and
// so do records with more than kMaxTextColumns fields, nested ones counted.
// Every failure is `Arrow` naming the line.
Result<std::shared_ptr<arrow::Schema>> infer_schema(std::shared_ptr<arrow::io::InputStream> input,
                                                    std::size_t max_records, const SourceStart& start = {});
Result<std::shared_ptr<arrow::Schema>> infer_schema(std::shared_ptr<arrow::Buffer> bytes, std::size_t max_records,
                                                    const SourceStart& start = {});

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
