/*
 * Pins the skill catalogue at the three places where it can be seen: the list from
 * skill_categories(), the answer of the get_skill_categories command, and the JSON copy used by
 * the web page's tests. The first two tests fix contents and order, the command test fixes the key
 * order and the behaviour after shutdown, and the last compares list and copy as text. A change to
 * a category, its count or its order therefore has to be made in the catalogue, in the table here
 * and in the JSON copy together.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/skills/catalogue.h"
#include "tests/support/sandbox.h"

namespace lumora::skills {
namespace {

using lumora::testing::TestBackend;

TEST(SkillCatalogue, SixteenCategoriesInOrderWithTheirCountsAndIcons) {
  struct Row {
    const char* id;
    const char* name;
    const char* icon;
    std::size_t count;
  };
  const Row rows[] = {
      {"bioinformatics", "Bioinformatics & Genomics", "dna", 16},
      {"cheminformatics", "Cheminformatics & Drug Discovery", "flask-conical", 11},
      {"clinical", "Clinical Research", "heart-pulse", 12},
      {"data-analysis", "Data Analysis & Visualization", "bar-chart-3", 14},
      {"ml-ai", "Machine Learning & AI", "brain", 15},
      {"scientific-communication", "Scientific Communication", "book-open", 20},
      {"multi-omics", "Multi-omics & Systems Biology", "microscope", 5},
      {"engineering", "Engineering & Simulation", "settings", 4},
      {"proteomics", "Proteomics & Mass Spec", "atom", 6},
      {"healthcare-ai", "Healthcare AI & Clinical ML", "activity", 8},
      {"medical-imaging", "Medical Imaging", "scan", 7},
      {"materials-science", "Materials Science", "gem", 5},
      {"physics-astronomy", "Physics & Astronomy", "telescope", 4},
      {"lab-automation", "Laboratory Automation", "pipette", 5},
      {"protein-engineering", "Protein Engineering", "helix", 6},
      {"research-methodology", "Research Methodology", "lightbulb", 10},
  };
  const auto categories = skill_categories();
  // ASSERT, because the loop indexes rows by the catalogue's size and a longer catalogue would
  // read past the table.
  ASSERT_EQ(categories.size(), std::size(rows));
  std::size_t entries = 0;
  std::set<std::string> folders;
  for (std::size_t i = 0; i < categories.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(categories[i].id, rows[i].id);
    EXPECT_EQ(categories[i].name, rows[i].name);
    EXPECT_EQ(categories[i].icon, rows[i].icon);
    EXPECT_EQ(categories[i].skills.size(), rows[i].count);
    entries += categories[i].skills.size();
    for (const SkillEntry& e : categories[i].skills) {
      EXPECT_FALSE(e.name.empty());
      folders.insert(e.folder);
    }
  }
  // The sum of the count column, 16 + 11 + 12 and so on. A changed category needs its row and this
  // total updated.
  EXPECT_EQ(entries, 148u);
  // Fewer than 148 because 12 entries reuse a folder that another entry already names, so a folder
  // doesn't identify an entry.
  EXPECT_EQ(folders.size(), 136u);
}

TEST(SkillCatalogue, EntriesTheDialogReliesOn) {
  const auto categories = skill_categories();
  // Returns a reference into categories, so results stay valid as long as that list does. An
  // unknown id throws and fails the test.
  const auto find = [&](std::string_view id) -> const SkillCategory& {
    for (const auto& c : categories)
      if (c.id == id) return c;
    throw std::runtime_error("no category");
  };
  EXPECT_EQ(categories.front().skills.front().folder, "scanpy");
  EXPECT_EQ(categories.front().skills.front().name, "Scanpy (scRNA-seq)");
  const auto& research = find("research-methodology").skills;
  // Entries 0 and 3 share one folder under two display names.
  EXPECT_EQ(research[0].folder, "hypothesis-generation");
  EXPECT_EQ(research[0].name, "Hypothesis Generation");
  EXPECT_EQ(research[3].folder, "hypothesis-generation");
  EXPECT_EQ(research[3].name, "Experimental Design");
  // A display name equals the folder where none is given.
  EXPECT_EQ(find("bioinformatics").skills[4].name, "gget");
  EXPECT_EQ(find("ml-ai").skills[0].name, "scikit-learn");
  EXPECT_EQ(find("ml-ai").skills[3].folder, "torch_geometric");
  EXPECT_EQ(find("clinical").skills[0].name, "ClinicalTrials.gov");
  EXPECT_EQ(find("lab-automation").skills[2].name, "protocols.io");
  // A fresh list each call: the caller owns it.
  auto first = skill_categories();
  first[0].skills.clear();
  EXPECT_EQ(skill_categories()[0].skills.size(), 16u);
}

TEST(SkillCatalogue, CommandAnswersKeysInOrderAlsoDuringShutdown) {
  TestBackend t;
  const OrderedJson before = t.ok("get_skill_categories");
  ASSERT_TRUE(before.is_array());
  ASSERT_EQ(before.size(), 16u);
  for (const auto& category : before) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : category.items()) keys.push_back(key);
    // Compared as a vector, so the order of the keys counts as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "icon", "skill_count", "skills"}));
    EXPECT_EQ(category["skill_count"].get<std::size_t>(), category["skills"].size());
    for (const auto& entry : category["skills"]) {
      std::vector<std::string> entry_keys;
      for (const auto& [key, value] : entry.items()) entry_keys.push_back(key);
      EXPECT_EQ(entry_keys, (std::vector<std::string>{"name", "folder"}));
    }
  }
  t.backend.shutdown();
  EXPECT_EQ(t.ok("get_skill_categories"), before);
  // Shows that the shutdown really took effect: a command that works on installed skills is
  // refused while the catalogue still answers.
  EXPECT_EQ(t.error("list_installed_skills", Json{{"projectPath", nullptr}}), "Backend is shutting down");
}

// The page's fake host answers the catalogue from a copy of its own; it must
// be this catalogue, key order included.
TEST(SkillCatalogue, ThePagesFakeHostKeepsTheSameCatalogue) {
  // The ordered parser keeps the file's key order, which the text comparison below depends on.
  const auto copy = parse_ordered_json(lumora::testing::read_file(LUMORA_SOURCE_DIR "/web/src/test/skillCatalogue.json"));
  ASSERT_TRUE(copy.ok()) << copy.error();
  // An indent of 1 puts each value on its own line, so a mismatch points at the entry that
  // differs.
  EXPECT_EQ(copy->dump(1), OrderedJson(skill_categories()).dump(1));
}

}  // namespace
}  // namespace lumora::skills
