// The proposal tests' fixture (a project under a real backend, with agent
// turns and the history's Git fixture), built into this program too: the
// sides of proposals are what these builds compile.
#include "tests/core/history/fixture.cpp"
#include "tests/core/proposals/fixture.cpp"
