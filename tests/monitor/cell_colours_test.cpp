#include "monitor/cell_colours.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

constexpr ColourRef kListText = 0, kListBack = 0xFFFFFF;

struct Step {
  int row, column;
  ColourRef text, back;
};

TEST(CellColourTable, rulesAsATable) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<CellColour> records;
  } cases[] = {
      {"red then green keeps one record, changed in place",
       {{0, 2, 0, kColourRed}, {1, 2, 0, kColourRed}, {0, 2, 0, kColourGreen}},
       {{0, 2, 0, kColourGreen}, {1, 2, 0, kColourRed}}},
      {"the list's own colours remove the record; later ones move up",
       {{0, 2, 0, kColourRed}, {1, 2, 0, kColourGreen}, {0, 2, kListText, kListBack}},
       {{1, 2, 0, kColourGreen}}},
      {"own colours for an uncoloured cell add nothing", {{3, 2, kListText, kListBack}}, {}},
      {"records keep their row, never renumbered",
       {{5, 2, 0, kColourRed}, {2, 2, 0, kColourGreen}},
       {{5, 2, 0, kColourRed}, {2, 2, 0, kColourGreen}}},
  };
  for (const Case& c : cases) {
    CellColourTable table;
    for (const Step& s : c.steps) table.set(s.row, s.column, s.text, s.back, kListText, kListBack);
    EXPECT_EQ(table.records(), c.records) << c.name;
  }
}

TEST(CellColourTable, otherCellsHaveNoRecord) {
  CellColourTable table;
  table.set(0, 2, 0, kColourGreen, kListText, kListBack);
  EXPECT_TRUE(table.find(0, 2).has_value());
  EXPECT_FALSE(table.find(0, 1).has_value());
  EXPECT_FALSE(table.find(1, 2).has_value());
}

}  // namespace
}  // namespace quorvane
