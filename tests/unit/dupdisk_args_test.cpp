// The DUPDISK command line as a table: drive pairs, each option, repeats and orders, refusals.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image_copy/dupdisk_args.h"

namespace {

std::optional<DupdiskOptions> parse(const std::vector<std::string>& args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  return parse_dupdisk_args(views);
}

std::string describe(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += "[" + a + "]";
  return text;
}

TEST(DupdiskArgs, DrivePairs) {
  struct Case {
    std::string pair;
    std::uint8_t master, work;
  };
  const std::vector<Case> accepted = {
      {"80-81", 0x80, 0x81}, {"87-80", 0x87, 0x80},
      {"80-8A", 0x80, 0x81},  // 'A' is 41h: its low three bits select 81h
      {"8Z-80", 0x82, 0x80},  // 'Z' is 5Ah
      {"89-80", 0x81, 0x80},
  };
  for (const Case& c : accepted) {
    const auto o = parse({c.pair});
    ASSERT_TRUE(o) << c.pair;
    EXPECT_EQ(o->master, c.master) << c.pair;
    EXPECT_EQ(o->work, c.work) << c.pair;
    EXPECT_TRUE(o->verify);
    EXPECT_FALSE(o->zero_fill);
    EXPECT_FALSE(o->range);
  }
  // 80-88 names drive 80h twice; the others have the wrong length, a missing '-' or a first or
  // fourth character other than '8'.
  for (const std::string pair : {"80-88", "81-81", "80-8", "80-811", "8081", "80+81", "90-81",
                                 "80-91", "80 81", "", "-80-81"}) {
    EXPECT_FALSE(parse({pair})) << "[" << pair << "]";
  }
  EXPECT_FALSE(parse({}));
  EXPECT_FALSE(parse({"/z", "80-81"}));  // the drive pair comes first
}

TEST(DupdiskArgs, OptionsInAnyOrderAndRepeated) {
  struct Case {
    std::vector<std::string> args;
    bool zero_fill, verify, range;
    std::uint32_t start, end;
  };
  const std::vector<Case> cases = {
      {{"80-81", "/z"}, true, true, false, 0, 0},
      {{"80-81", "-Z"}, true, true, false, 0, 0},
      {{"80-81", "/nv"}, false, false, false, 0, 0},
      {{"80-81", "/nV"}, false, false, false, 0, 0},
      {{"80-81", "-NV"}, false, false, false, 0, 0},
      {{"80-81", "/a:100-100"}, false, true, true, 0x100, 0x100},
      {{"80-81", "/A:0-FFFFFFFF"}, false, true, true, 0, 0xFFFFFFFF},
      {{"80-81", "/a:0x10-0X20"}, false, true, true, 0x10, 0x20},
      {{"80-81", "/a:000000000010-1f"}, false, true, true, 0x10, 0x1F},  // leading zeros
      {{"80-81", "/a:1-2zz"}, false, true, true, 1, 2},  // digits up to the first other character
      // A side that does not begin with a hexadecimal digit keeps the value it had.
      {{"80-81", "/a:-200"}, false, true, true, 0, 0x200},
      {{"80-81", "/a:+5-7"}, false, true, true, 0, 7},
      {{"80-81", "/a:0-"}, false, true, true, 0, 0},
      {{"80-81", "/a:100-200", "/a:-300"}, false, true, true, 0x100, 0x300},
      {{"80-81", "/a:100-200", "/a:50-"}, false, true, true, 0x50, 0x200},
      {{"80-81", "/nv", "/a:1-2", "/z", "/z", "-nv"}, true, false, true, 1, 2},
  };
  for (const Case& c : cases) {
    const auto o = parse(c.args);
    ASSERT_TRUE(o) << describe(c.args);
    EXPECT_EQ(o->zero_fill, c.zero_fill) << describe(c.args);
    EXPECT_EQ(o->verify, c.verify) << describe(c.args);
    EXPECT_EQ(o->range, c.range) << describe(c.args);
    EXPECT_EQ(o->start, c.start) << describe(c.args);
    EXPECT_EQ(o->end, c.end) << describe(c.args);
  }
}

TEST(DupdiskArgs, MalformedOptions) {
  const std::vector<std::vector<std::string>> cases = {
      {"80-81", "/a:200-100"},             // end below start
      {"80-81", "/a:100"},                 // no '-'
      {"80-81", "/a:100-"},                // end stays 0, below 100
      {"80-81", "/a:10-2zz"},              // end 2, below 10
      {"80-81", "/a:100-200", "/a:300-"},  // start 300, end still 200
      {"80-81", "/a"},
      {"80-81", "/a:"},
      {"80-81", "/a100-200"},
      {"80-81", "/a=1-2"},
      {"80-81", "/a:1-10000000000000000"},  // beyond 64 bits
      {"80-81", "/a:123456789ABCDEF01-123456789ABCDEF01"},
      {"80-81", "/zz"},
      {"80-81", "/z:"},
      {"80-81", "/n"},
      {"80-81", "/nvv"},
      {"80-81", "/nx"},
      {"80-81", "/x"},
      {"80-81", "z"},
      {"80-81", "/"},
      {"80-81", ""},
      {"80-81", "81"},
      {"80-81", "/z", "/q"},  // one bad option among good ones
  };
  for (const auto& args : cases) EXPECT_FALSE(parse(args)) << describe(args);
}

TEST(DupdiskArgs, RangeAddressConversion) {
  struct Case {
    std::string text;
    bool fits;
    std::uint64_t value;  // starting from 77h
  };
  const std::vector<Case> cases = {
      {"", true, 0x77},
      {"g1", true, 0x77},
      {"-1", true, 0x77},
      {" 1", true, 0x77},
      {"0", true, 0},
      {"fFfFfFfF", true, 0xFFFFFFFF},
      {"0x", true, 0},
      {"0xg", true, 0},
      {"0x1F", true, 0x1F},
      {"100000000", true, 0x100000000},  // a sector beyond 2 TiB
      {"0000000100000000", true, 0x100000000},
      {"FFFFFFFFFFFFFFFF", true, 0xFFFFFFFFFFFFFFFF},
      {"10000000000000000", false, 0x77},  // past 64 bits: refused, not cut
      {"000000000000000010000000000000000", false, 0x77},
  };
  for (const Case& c : cases) {
    std::uint64_t value = 0x77;
    EXPECT_EQ(scan_range_address(c.text, &value), c.fits) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

}  // namespace
