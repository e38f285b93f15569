// Default project discovery: the command that offers the folders found.
#include "core/discovery/install.h"

#include "core/discovery/discovery.h"

namespace lumora::discovery {

void install(dispatch::Seam& seam) {
  seam.commands.add("list_default_projects", dispatch::Policy{}, [](const dispatch::Request& r) -> dispatch::Work {
    return [&r] { return dispatch::answer_record(list_default_projects(r.backend)); };
  });
}

}  // namespace lumora::discovery
