// What the skills subsystem keeps per backend: installs run one at a time,
// and every change to a skills folder (the copy phase of an install, an
// import, a deletion, a removal, the clean-up after a crash) runs alone.
#pragma once

#include "core/runtime/fifo_lock.h"

namespace lumora::skills {

struct SkillsState {
  runtime::FifoLock install;
  runtime::FifoLock folders;
};

}  // namespace lumora::skills
