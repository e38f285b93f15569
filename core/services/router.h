// The project service router: the per-project operations that have no
// command of their own arrive through the one command `project_service`
// {projectId, operation, args} and are looked up here by name.
//
// Operations are a second table, of the same kind as the command table: each
// subsystem adds its operations in its install with their policy (the shared
// lock they hold, whether the project is looked up first). A name with no
// entry of its own may belong to a family ("history_", "proposal_",
// "visual_": every name with that prefix goes to the subsystem that owns it);
// any other name runs under the service lock, looks the project up and
// answers "Unsupported project service". The families of subsystems not built
// yet are reserved here with their routing policy and answer the same text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/dispatch/args.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/seam.h"
#include "core/projects/registry.h"

namespace lumora::services {

inline constexpr std::string_view kUnsupportedProjectService = "Unsupported project service";
inline constexpr std::string_view kProjectServiceTaskFailed = "Project service task failed: ";
inline constexpr std::string_view kMissingPrefix = "Missing ";

struct OperationPolicy {
  dispatch::Lock lock = dispatch::Lock::none;
  // Look the project up before anything else; its error ("Unknown project")
  // is then the answer.
  bool project = true;
  // Runs as a blocking task: a failure that escapes it answers its own text.
  // Otherwise it ends the whole project service task ("Project service task
  // failed: ...").
  bool blocking = false;
};

struct OperationRequest {
  const Backend& backend;
  std::string_view project_id;
  std::string_view operation;
  // Argument errors read "Missing <key>".
  const dispatch::Args& args;
  // The project, when the policy looks it up; otherwise null.
  const projects::Project* project;
};

using Operation = std::function<Result<OrderedJson>(const OperationRequest&)>;

struct OperationEntry {
  OperationPolicy policy;
  Operation body;  // empty: reserved for a subsystem not built yet
};

class OperationTable {
 public:
  OperationTable();

  void add(std::string name, OperationPolicy policy, Operation body);
  // Every name that begins with `prefix` and has no entry of its own.
  void add_family(std::string prefix, OperationPolicy policy, Operation body);
  // The entry an operation name reaches: its own, its family's (the longest
  // prefix), or the one for unknown names.
  const OperationEntry& find(std::string_view name) const;
  // The exact names and the families (each written with its trailing "_").
  std::vector<std::string> names() const;
  std::vector<std::string> families() const;

 private:
  std::map<std::string, OperationEntry, std::less<>> exact_;
  std::map<std::string, OperationEntry, std::less<>> families_;
  OperationEntry unknown_;
};

// The backend's operation table (installed by services::install).
OperationTable& operations(const Backend& backend);

// Adds `project_service` and the operation table. Install it before every
// subsystem that adds operations.
void install(dispatch::Seam& seam);

// Blocking: waits for the locks and the work the operation starts. Results
// keep their keys as made: typed records in declared order, values assembled
// field by field in alphabetical order.
Result<OrderedJson> project_service(const Backend& backend, std::string_view project_id, std::string_view operation,
                                    const Json& args);

// A PDF or file content as the JSON array of its byte values.
using lumora::byte_array;

}  // namespace lumora::services
