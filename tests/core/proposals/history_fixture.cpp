// The history tests' fixture (a project beside a Git CLI that checks every
// outcome), built into this program too: proposals end in history commits.
#include "tests/core/history/fixture.cpp"
