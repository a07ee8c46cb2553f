// Reading the template file.
#include <gtest/gtest.h>

#include "plugins/plugin_templates.h"
#include "tests/support/temp_dir.h"

namespace quillmark {
namespace {

// The templates of a class in the file holding `xml`, as the window reads them.
std::vector<PluginTemplate> Parse(const std::string& xml, std::string_view classCode) {
  // The directory object lives until the returned list is built, so the file is in place for the
  // whole read.
  testing::TempDir dir;
  return ReadPluginTemplatesOrEmpty(dir.Write("plugin.xml", {xml.begin(), xml.end()}), classCode);
}

std::vector<std::string> Names(const std::vector<PluginTemplate>& templates) {
  std::vector<std::string> names;
  names.reserve(templates.size());
  for (const auto& t : templates) names.push_back(t.name);
  return names;
}

// Names are collected across both vehi elements in file order, so Second follows Weapons although
// VEHI and weap stand between them. Inside a struct the first three children are name, offset and
// size whatever their elements are called.
TEST(Templates, SelectsTheStructsOfEveryClassElementInOrder) {
  const std::string xml = R"(<?xml version="1.0"?>
<plugin>
  <vehi><struct><name>Seats</name><offset>240</offset><size>176</size></struct>
        <other>ignored</other>
        <struct><a>Weapons</a><b>312</b><c>32</c><d>extra</d></struct></vehi>
  <VEHI><struct><n>Upper</n><o>1</o><s>2</s></struct></VEHI>
  <weap><struct><n>Barrels</n><o>0x10</o><s>44</s></struct></weap>
  <vehi><struct><n>Second</n><o>8</o><s>4</s></struct></vehi>
</plugin>)";
  const auto vehi = Parse(xml, "vehi");
  EXPECT_EQ(Names(vehi), (std::vector<std::string>{"Seats", "Weapons", "Second"}));
  EXPECT_EQ(vehi[1].fieldOffset, "312");
  EXPECT_EQ(vehi[1].chunkSize, "32");
  // The offset stays the text of the file: 0x10 is not converted to 16.
  EXPECT_EQ(Parse(xml, "weap")[0].fieldOffset, "0x10");
  // Class codes match by case, so Upper belongs to VEHI and is missing from the vehi list above.
  EXPECT_EQ(Names(Parse(xml, "VEHI")), std::vector<std::string>{"Upper"});
  EXPECT_TRUE(Parse(xml, "bipd").empty());
  // No XML element name can hold a '!', and none is empty; asking for such a class finds nothing
  // instead of failing.
  EXPECT_TRUE(Parse(xml, "snd!").empty());
  EXPECT_TRUE(Parse(xml, "").empty());
}

TEST(Templates, ChildrenAreTakenByPosition) {
  // Bare text counts as a child: Seats takes the first place, the o element becomes the offset,
  // and the missing third child leaves the size empty. The empty struct still gives a template,
  // with an empty name.
  const std::string xml = "<plugin><vehi><struct>Seats<o> 240 </o></struct><struct/></vehi></plugin>";
  const auto templates = Parse(xml, "vehi");
  ASSERT_EQ(templates.size(), 2u);
  EXPECT_EQ(templates[0].name, "Seats");
  EXPECT_EQ(templates[0].fieldOffset, " 240 ");
  EXPECT_EQ(templates[0].chunkSize, "");
  EXPECT_EQ(templates[1].name, "");
}

TEST(Templates, BadFilesGiveNoTemplates) {
  EXPECT_TRUE(Parse("<plugin><vehi><struct>", "vehi").empty());
  EXPECT_TRUE(Parse("not xml", "vehi").empty());
  EXPECT_TRUE(Parse("<root><vehi><struct><a>x</a></struct></vehi></root>", "vehi").empty());
  EXPECT_TRUE(ReadPluginTemplatesOrEmpty("/nonexistent/plugin.xml", "vehi").empty());
}

// A DOCTYPE is read like the rest of the file; an entity expands only when the file
// itself defines it, and only within the reader's limit; nothing outside the file
// is read.
struct DoctypeCase {
  const char* name;
  // gtest finds this function by its argument's type and prints the case's name on a failure, not
  // the whole XML.
  friend void PrintTo(const DoctypeCase& c, std::ostream* os) { *os << c.name; }
  std::string xml;
  std::vector<std::string> names;  // empty: the file counts as malformed
};

class Doctype : public ::testing::TestWithParam<DoctypeCase> {};

// Parse turns a refusal into an empty list, so the malformed cases are compared with no names.
TEST_P(Doctype, IsReadSafely) { EXPECT_EQ(Names(Parse(GetParam().xml, "vehi")), GetParam().names); }

// Each entity from l1 to l9 is ten references to the one before: l0 has 2 characters, l1 20, l2
// 200, and l9 would have 2,000,000,000, from a file of less than a kilobyte.
std::string Laughs() {
  std::string dtd = "<!DOCTYPE plugin [<!ENTITY l0 \"ha\">";
  for (int i = 1; i <= 9; ++i) {
    dtd += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) dtd += "&l" + std::to_string(i - 1) + ";";
    dtd += "\">";
  }
  return dtd + "]><plugin><vehi><struct><n>&l9;</n></struct></vehi></plugin>";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Doctype,
    ::testing::Values(
        DoctypeCase{"Plain",
                    "<!DOCTYPE plugin><plugin><vehi><struct><n>Seats</n><o>240</o><s>176</s></struct></vehi></plugin>",
                    {"Seats"}},
        DoctypeCase{
            "InternalEntity",
            R"(<!DOCTYPE plugin [<!ENTITY a "Seat">]><plugin><vehi><struct><n>&a;s</n></struct></vehi></plugin>)",
            {"Seats"}},
        DoctypeCase{"BillionLaughs", Laughs(), {}},
        DoctypeCase{"ExternalEntity",
                    R"(<?xml version="1.0"?>
<!DOCTYPE plugin [<!ENTITY secret SYSTEM "file:///etc/passwd">]>
<plugin><vehi><struct><n>&secret;</n><o>1</o><s>2</s></struct></vehi></plugin>)",
                    {}},
        DoctypeCase{"UndefinedEntity", "<plugin><vehi><struct><n>&nothing;</n></struct></vehi></plugin>", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Nesting far deeper than any template file is malformed, not a stack overflow.
TEST(Templates, DeepNestingIsMalformed) {
  std::string xml = "<plugin>";
  for (int i = 0; i < 1000000; ++i) xml += "<a>";
  EXPECT_TRUE(Parse(xml, "vehi").empty());
  std::string deepButFine = "<plugin><vehi><struct><n>";
  // Two hundred levels inside the name's element are within bounds, and the text at the bottom of
  // them is still the name.
  for (int i = 0; i < 200; ++i) deepButFine += "<a>";
  deepButFine += "Seats";
  for (int i = 0; i < 200; ++i) deepButFine += "</a>";
  deepButFine += "</n></struct></vehi></plugin>";
  EXPECT_EQ(Names(Parse(deepButFine, "vehi")), std::vector<std::string>{"Seats"});
}

// An element of many attributes is refused with its line, before the XML reader
// checks each against all before it; quoted '=', comments and CDATA count none.
TEST(Templates, AnElementOfTooManyAttributesIsMalformed) {
  testing::TempDir dir;
  const auto read = [&](const std::string& xml) {
    return ReadPluginTemplates(dir.Write("plugin.xml", {xml.begin(), xml.end()}), "vehi");
  };
  std::string many = "<plugin>\n<vehi";
  for (int i = 0; i <= 200000; ++i) many += " a" + std::to_string(i) + "='1'";
  many += "><struct><n>Seats</n></struct></vehi></plugin>";
  const auto refused = read(many);
  ASSERT_TRUE(std::holds_alternative<Refusal>(refused));
  EXPECT_EQ(std::get<Refusal>(refused).message, kTemplateFileMalformed);
  EXPECT_NE(std::get<Refusal>(refused).reason.find("line 2: an element has more than 64 attributes"), std::string::npos)
      << std::get<Refusal>(refused).reason;
  std::string few = "<plugin><!-- a=1 b=2 --><vehi";
  // Exactly 64 attributes, the most allowed. Each value holds a second '=', so counting every '='
  // would find 128 here, besides the two in the comment before it.
  for (int i = 0; i < 64; ++i) few += " a" + std::to_string(i) + "='x=y'";
  few += "><struct><n><![CDATA[S=e=a=t=s]]></n></struct></vehi></plugin>";
  const auto read64 = read(few);
  ASSERT_TRUE(std::holds_alternative<std::vector<PluginTemplate>>(read64));
  EXPECT_EQ(Names(std::get<std::vector<PluginTemplate>>(read64)), std::vector<std::string>{"S=e=a=t=s"});
}

TEST(Templates, ReadingGivesItsReason) {
  testing::TempDir dir;
  const auto missing = ReadPluginTemplates(dir.File("none.xml"), "vehi");
  ASSERT_TRUE(std::holds_alternative<Refusal>(missing));
  EXPECT_EQ(std::get<Refusal>(missing).message, kTemplateFileUnreadable);
  // Both elements are left open, so the file can be read but not parsed: the message differs from
  // that of the missing file above.
  const std::string bad = "<plugin><vehi>";
  const auto malformed = ReadPluginTemplates(dir.Write("bad.xml", {bad.begin(), bad.end()}), "vehi");
  ASSERT_TRUE(std::holds_alternative<Refusal>(malformed));
  EXPECT_EQ(std::get<Refusal>(malformed).message, kTemplateFileMalformed);
  EXPECT_FALSE(std::get<Refusal>(malformed).reason.empty());
}

TEST(Templates, FileIsReadAnewEveryTime) {
  testing::TempDir dir;
  const std::string path = dir.File("plugin.xml");
  // Both texts go to one path and have the same length, so a result remembered by path or by file
  // size would show up as a second A.
  auto write = [&](const std::string& text) {
    testing::WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  };
  write("<plugin><vehi><struct><n>A</n><o>1</o><s>2</s></struct></vehi></plugin>");
  EXPECT_EQ(Names(ReadPluginTemplatesOrEmpty(path, "vehi")), std::vector<std::string>{"A"});
  write("<plugin><vehi><struct><n>B</n><o>1</o><s>2</s></struct></vehi></plugin>");
  EXPECT_EQ(Names(ReadPluginTemplatesOrEmpty(path, "vehi")), std::vector<std::string>{"B"});
}

}  // namespace
}  // namespace quillmark
