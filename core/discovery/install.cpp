// Default project discovery: the command that offers the folders found.
#include "core/discovery/install.h"

#include "core/discovery/discovery.h"

namespace lumora::discovery {

void install(dispatch::Seam& seam) {
  seam.commands.add("list_default_projects", dispatch::Policy{}, [](const dispatch::Request& r) -> dispatch::Work {
    return [&r] { return dispatch::answer_record(list_default_projects(r.backend)); };
  });
  // Where the home screen tells a new user to keep projects.
  seam.commands.add("default_project_folders", dispatch::Policy{}, [](const dispatch::Request& r) -> dispatch::Work {
    return [&r] {
      OrderedJson folders = OrderedJson::array();
      for (const auto& folder : product_folders(r.backend.config().home_dir)) folders.push_back(path_text_lossy(folder));
      return dispatch::Answer::success(std::move(folders));
    };
  });
}

}  // namespace lumora::discovery
