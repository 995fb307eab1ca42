#pragma once

#include <functional>
#include <sys/types.h>

namespace x35::test {

// How a child of forkChild ends when its body throws, and when its body records a failure of the test
// framework (which only the child would see): apart from every exit code of x35skin-cli, from the 77 of a
// child that cannot drop privileges and from the 126 and 127 of one that cannot start the program.
inline constexpr int kChildThrew = 124;
inline constexpr int kChildFailedCheck = 123;

// Forks a child that runs body and leaves with _exit and what body returned; it never returns into the
// test framework. A child that did would run the remaining tests itself (as whatever user it had
// become) and, on its way out, remove the folders its parent is still using. A body that throws ends
// the child with kChildThrew after a line on stderr saying what was thrown. Gives the child's pid;
// throws in the parent when there is no child.
pid_t forkChild(const std::function<int()>& body);
// Waits for the child and gives its exit status, or 128 + the signal that ended it.
int waitChild(pid_t pid);
// forkChild, then waitChild.
int runInChild(const std::function<int()>& body);

} // namespace x35::test
