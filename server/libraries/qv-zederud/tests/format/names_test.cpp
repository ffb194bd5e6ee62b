// Unique names of a schema's columns and struct fields, at every depth.
#include "ruzezivadev2/format/names.h"

#include <gtest/gtest.h>

#include <arrow/type.h>
#include <arrow/util/key_value_metadata.h>

namespace qv_zederud::ruzezivadev2::format {
namespace {

using arrow::field;

// No name repeats among the fields of any one level: "x" is both a column and a struct field, and
// the struct x sits under both "a" and the list "b". Names only have to differ among siblings, so
// nothing is renamed, and EXPECT_EQ on shared_ptr checks that the very same schema object comes
// back.
TEST(UniqueNames, SchemaWithoutRepeatedNamesIsItself) {
  const auto x = arrow::struct_({field("x", arrow::int8()), field("y", arrow::int8())});
  const auto schema = arrow::schema({field("a", x), field("b", arrow::list(x)), field("x", arrow::int8())});
  EXPECT_EQ(with_unique_names(schema), schema);
}

TEST(UniqueNames, StructFieldsWithinEveryNestingAndTheColumns) {
  // The two fields of `twice` differ in type and nullability, so the expected `once` shows that
  // renaming keeps each field's type and its non-null flag.
  const auto twice = arrow::struct_({field("x", arrow::int8()), field("x", arrow::utf8(), false)});
  const auto once = arrow::struct_({field("x", arrow::int8()), field("x_2", arrow::utf8(), false)});
  const auto metadata = arrow::key_value_metadata({"k"}, {"v"});
  // A repeated name appears at every kind of nesting: struct columns, a struct under a large_list
  // item, one under a fixed_size_list, and one as a map value, with field and schema metadata
  // attached.
  const auto schema = arrow::schema(
      {
          field("a", twice, true, metadata),
          field("a", arrow::large_list(field("item", twice))),
          field("a_2", arrow::fixed_size_list(twice, 2)),
          field("m", std::make_shared<arrow::MapType>(field("key", arrow::utf8(), false), field("value", twice),
                                                      /*keys_sorted=*/true)),
          field("u", arrow::int8()),
      },
      metadata);
  // Renaming runs in field order. The first "a" stays. The second "a" takes "a_2". The column
  // already named "a_2" then collides with that and becomes "a_2_2". Metadata, list item names,
  // the map's key field and keys_sorted all carry through.
  const auto want = arrow::schema(
      {
          field("a", once, true, metadata),
          field("a_2", arrow::large_list(field("item", once))),
          field("a_2_2", arrow::fixed_size_list(once, 2)),
          field("m", std::make_shared<arrow::MapType>(field("key", arrow::utf8(), false), field("value", once),
                                                      /*keys_sorted=*/true)),
          field("u", arrow::int8()),
      },
      metadata);
  const auto got = with_unique_names(schema);
  EXPECT_TRUE(got->Equals(*want, /*check_metadata=*/true)) << got->ToString(true);
  // Pointer equality: a field with no renamed names anywhere inside it is reused, not rebuilt.
  EXPECT_EQ(got->field(4), schema->field(4));  // an unchanged field stays as it is
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format
