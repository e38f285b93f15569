// How the skills commands join the core: the catalogue answers inside the
// call and also during shutdown; every other command is an operation of the
// backend on the pool, refused once shutdown has begun, under no core lock.
#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace lumora::skills {
namespace {

using dispatch::Lock;
using dispatch::Thread;
using lumora::testing::TestBackend;

struct Row {
  const char* command;
  Json args;
  Thread thread;
  bool guarded;
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table{
      {"get_skill_categories", Json::object(), Thread::main, false},
      {"install_scientific_skills_global", Json::object(), Thread::pool, true},
      {"list_installed_skills", Json{{"projectPath", nullptr}}, Thread::pool, true},
      {"check_skills_installed", Json{{"projectPath", nullptr}}, Thread::pool, true},
      {"get_skill_content", Json{{"skillFolder", "a"}, {"projectPath", nullptr}}, Thread::pool, true},
      {"import_skill_from_folder", Json{{"sourcePath", "/"}}, Thread::pool, true},
      {"delete_installed_skill", Json{{"skillFolder", "a"}}, Thread::pool, true},
      {"uninstall_scientific_skills", Json{{"projectPath", nullptr}}, Thread::pool, true},
  };
  return table;
}

TEST(SkillsInstall, EachCommandHasItsPolicy) {
  TestBackend t;
  for (const Row& row : rows()) {
    const dispatch::Command* command = t.table.find(row.command);
    ASSERT_NE(command, nullptr) << row.command;
    EXPECT_EQ(command->policy.thread, row.thread) << row.command;
    EXPECT_EQ(command->policy.guarded, row.guarded) << row.command;
    EXPECT_EQ(command->policy.lock, Lock::none) << row.command;
  }
}

TEST(SkillsInstall, OnlyTheCatalogueAnswersDuringShutdown) {
  TestBackend t;
  t.backend.shutdown();
  for (const Row& row : rows()) {
    const dispatch::Answer answer = t.invoke(row.command, row.args);
    if (row.guarded) {
      EXPECT_FALSE(answer.ok) << row.command;
      EXPECT_EQ(answer.error, "Backend is shutting down") << row.command;
    } else {
      EXPECT_TRUE(answer.ok) << row.command;
    }
  }
}

}  // namespace
}  // namespace lumora::skills
