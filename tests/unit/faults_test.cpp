// The simulated fault list: parsing valid and malformed lists, and the two range queries.
#include "platform/host/faults.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using bios::FaultList;
using bios::parse_faults;

// A compact picture of a parsed list, so one table can state what each text must give.
std::string describe(const FaultList& f) {
  std::string out;
  auto hex = [](std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
    return std::string(text);
  };
  for (const auto& b : f.bad)
    out += "bad " + hex(b.range.first) + "-" + hex(b.range.last) + ":" + hex(b.status) + ";";
  for (const auto& b : f.vbad)
    out += "vbad " + hex(b.range.first) + "-" + hex(b.range.last) + ":" + hex(b.status) + ";";
  for (const auto& b : f.wbad)
    out += "wbad " + hex(b.range.first) + "-" + hex(b.range.last) + ":" + hex(b.status) + ";";
  for (const auto& r : f.lostwrite) out += "lost " + hex(r.first) + "-" + hex(r.last) + ";";
  for (const auto& s : f.slow)
    out += "slow " + hex(s.range.first) + "-" + hex(s.range.last) + ":" +
           std::to_string(s.milliseconds) + ";";
  if (f.readonly) out += "readonly;";
  if (f.noext) out += "noext;";
  if (f.nobx) out += "nobx;";
  if (f.noparams) out += "noparams;";
  if (f.nototal) out += "nototal;";
  if (f.nochs) out += "nochs;";
  return out;
}

struct ValidCase {
  const char* text;
  const char* parsed;
};

TEST(ParseFaults, ValidListsGiveTheirItems) {
  const ValidCase cases[] = {
      {"", ""},
      {"bad=100", "bad 100-100:10;"},
      {"bad=100-10F:40", "bad 100-10F:40;"},
      {"bad=ff-FF:a", "bad FF-FF:A;"},
      {"bad=0-FFFFFFFF", "bad 0-FFFFFFFF:10;"},
      // addresses of a disk beyond 2^32 sectors, up to the last 64-bit one
      {"bad=100000000-17FFFFFFF:40", "bad 100000000-17FFFFFFF:40;"},
      {"lostwrite=FFFFFFFFFFFFFFFF", "lost FFFFFFFFFFFFFFFF-FFFFFFFFFFFFFFFF;"},
      {"wbad=7", "wbad 7-7:CC;"},
      {"vbad=7-8", "vbad 7-8:10;"},
      {"wbad=7-9:BB", "wbad 7-9:BB;"},
      {"lostwrite=3F-40", "lost 3F-40;"},
      {"slow=0-7E:300", "slow 0-7E:300;"},
      {"slow=10:0", "slow 10-10:0;"},
      {"readonly;noext;nobx;noparams;nototal;nochs", "readonly;noext;nobx;noparams;nototal;nochs;"},
      {"bad=1;bad=5-6:20;slow=2:15", "bad 1-1:10;bad 5-6:20;slow 2-2:15;"},
      {" bad=100 ; noext ;", "bad 100-100:10;noext;"},
      {";;nochs;;", "nochs;"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_faults(c.text);
    ASSERT_TRUE(parsed.has_value()) << "'" << c.text << "'";
    EXPECT_EQ(describe(*parsed), c.parsed) << "'" << c.text << "'";
  }
}

TEST(ParseFaults, MalformedListsAreRejectedWhole) {
  const char* cases[] = {
      "bad",                    // missing '='
      "bad=",                   // no address
      "bad=10-",                // no end
      "bad=-10",                // no start
      "bad=20-10",              // end before start
      "bad=10:0",               // status 0 would report a failure as success
      "bad=10:100",             // status wider than a byte
      "bad=10:",                // empty status
      "bad=0x10",               // addresses are bare hexadecimal
      "bad=10000000000000000",  // wider than 64 bits
      "bad=0-10000000000000000",
      "bad=G",           // not hexadecimal
      "bad=1 0",         // blank inside an item
      "lostwrite=1:10",  // lostwrite takes no status
      "slow=10",         // slow needs a delay
      "slow=10:1A",      // delay is decimal
      "slow=10:600001",  // more than ten minutes
      "slow=10:-5",
      "readonly=1",   // flags take no value
      "ReadOnly",     // names are lower case
      "noext;bogus",  // one bad item spoils the list
      "bad=1;slow=2",
      "wbad=5:CC:1",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parse_faults(text).has_value()) << "'" << text << "'";
  }
}

std::string describe(const bios::AtaFaultList& f) {
  std::string out;
  auto range = [](const bios::StatusRange& r) {
    char text[40];
    std::snprintf(text, sizeof text, "%llX-%llX:%X;",
                  static_cast<unsigned long long>(r.range.first),
                  static_cast<unsigned long long>(r.range.last), r.status);
    return std::string(text);
  };
  for (const auto& b : f.bad) out += "bad " + range(b);
  for (const auto& b : f.wbad) out += "wbad " + range(b);
  for (const auto& s : f.slow) out += "slow " + std::to_string(s.milliseconds) + ";";
  if (f.identfail) out += "identfail;";
  if (f.nopioflag) out += "nopioflag;";
  if (f.nopio4) out += "nopio4;";
  if (f.nosetfeatures) out += "nosetfeatures;";
  return out;
}

// An ATA device's list has the same grammar with its own names and default error registers;
// a name of the BIOS list is malformed there, and the other way round.
TEST(ParseFaults, AtaListsTakeOnlyTheirOwnNames) {
  const ValidCase cases[] = {
      {"bad=10", "bad 10-10:40;"},
      {"wbad=10-11", "wbad 10-11:4;"},
      {"bad=3:1;slow=0-7:25", "bad 3-3:1;slow 25;"},
      {"identfail;nopioflag;nopio4;nosetfeatures", "identfail;nopioflag;nopio4;nosetfeatures;"},
  };
  for (const auto& c : cases) {
    auto parsed = bios::parse_ata_faults(c.text);
    ASSERT_TRUE(parsed.has_value()) << "'" << c.text << "'";
    EXPECT_EQ(describe(*parsed), c.parsed) << "'" << c.text << "'";
  }
  for (const char* text : {"vbad=1", "wfail=1", "lostwrite=1", "readonly", "noext", "bad=1:0"}) {
    EXPECT_FALSE(bios::parse_ata_faults(text).has_value()) << "'" << text << "'";
  }
  for (const char* text : {"identfail", "nopio4", "nosetfeatures"}) {
    EXPECT_FALSE(parse_faults(text).has_value()) << "'" << text << "'";
  }
}

TEST(FirstFailing, FindsTheLowestCoveredSectorOfTheRequest) {
  auto list = parse_faults("bad=100-10F:40;bad=F8:41;bad=200;bad=180000000:42");
  ASSERT_TRUE(list);
  const auto& bad = list->bad;
  auto at = [&](std::uint64_t lba, unsigned count) { return bios::first_failing(bad, lba, count); };

  EXPECT_FALSE(at(0, 0xF8));              // ends just before F8
  EXPECT_FALSE(at(0x110, 0xF0));          // between the ranges
  EXPECT_FALSE(at(0x100, 0));             // an empty request touches nothing
  EXPECT_FALSE(at(0x201, 0xFFFFFFFF));    // past every item, end beyond 2^32
  EXPECT_FALSE(at(UINT64_MAX - 4, 126));  // a request that would wrap past the last address

  auto hit = at(0, 0xF9);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->range.first, 0xF8u);
  EXPECT_EQ(hit->status, 0x41);

  hit = at(0xF9, 126);  // starts past F8, reaches into 100-10F
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->range.first, 0x100u);
  EXPECT_EQ(hit->status, 0x40);

  hit = at(0x105, 1);  // starts inside a range
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->range.first, 0x105u);

  hit = at(0x10F, 0xF2);  // last sector of one range is earlier than the next item
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->range.first, 0x10Fu);
  EXPECT_EQ(hit->status, 0x40);

  hit = at(0x1F0, 0x20);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->range.first, 0x200u);
  EXPECT_EQ(hit->status, 0x10);

  hit = at(0x17FFFFFF0, 0x20);  // an item beyond 2^32 sectors
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->range.first, 0x180000000u);
  EXPECT_EQ(hit->status, 0x42);
}

TEST(ExtraDelay, AddsEveryTouchedSlowItem) {
  auto list = parse_faults("slow=0-7E:300;slow=7E-80:5;slow=1000:7");
  ASSERT_TRUE(list);
  EXPECT_EQ(bios::extra_delay_ms(*list, 0, 0x7E), 300u);
  EXPECT_EQ(bios::extra_delay_ms(*list, 0, 0x7F), 305u);
  EXPECT_EQ(bios::extra_delay_ms(*list, 0x7F, 126), 5u);
  EXPECT_EQ(bios::extra_delay_ms(*list, 0x81, 126), 0u);
  EXPECT_EQ(bios::extra_delay_ms(*list, 0x7E, 0), 0u);
  EXPECT_EQ(bios::extra_delay_ms(*list, 0xFC0, 0x41), 7u);
  EXPECT_EQ(bios::extra_delay_ms(FaultList{}, 0, 126), 0u);
}

}  // namespace
