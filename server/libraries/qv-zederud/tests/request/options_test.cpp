/*
 * Checks request::CmdArgs::options(): the defaults it starts with, and how staging_threshold_mb is
 * scaled into a byte count.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "ruzezivadev2/request/options.h"

using namespace qv_zederud;
using namespace qv_zederud::ruzezivadev2;

TEST(CmdArgs, TransferOptionsDefaults) {
  request::CmdArgs args;
  auto defaults = args.options();
  // 268435456 is 256 << 20, so the default threshold is 256 megabytes.
  EXPECT_EQ(defaults.staging_threshold, 268435456u);
  EXPECT_EQ(defaults.batch_size, 8192u);
  EXPECT_EQ(defaults.infer_records, 1024u);
  EXPECT_EQ(defaults.max_staged, 4u);
  EXPECT_EQ(defaults.max_streaming, 8u);
  args.staging_threshold_mb = 1;
  EXPECT_EQ(args.options().staging_threshold, 1048576u);
  // (2^44 - 1) << 20 is 2^64 - 2^20, the largest megabyte count whose byte value still fits in 64
  // bits.
  args.staging_threshold_mb = (1ull << 44) - 1;
  EXPECT_EQ(args.options().staging_threshold, ((1ull << 44) - 1) << 20);
  args.max_staged = 0;
  EXPECT_EQ(args.options().max_staged, 0u);
}
