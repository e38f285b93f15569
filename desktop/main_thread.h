// The one way work reaches the GTK main thread. Workers post replies, events
// and window work here and never wait for it to run.
#pragma once

#include <functional>

namespace lumora::desktop {

// Queues `work` on the GTK main loop; callable from any thread, the main
// thread included (the work then runs on a later turn of the loop, never
// inside the caller).
void post_to_main(std::function<void()> work);

}  // namespace lumora::desktop
