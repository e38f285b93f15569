/*
 * Fills a fresh table from four register functions in turn; a name added twice keeps the later
 * entry.
 */
#include "core/api/commands.h"
#include "core/api/latex_commands.h"
#include "core/api/skills_commands.h"

namespace lumora::dispatch {

CommandTable core_commands() {
  CommandTable table;
  register_registry_commands(table);
  register_project_files_commands(table);
  register_latex_commands(table);
  register_skills_commands(table);
  return table;
}

}  // namespace lumora::dispatch
