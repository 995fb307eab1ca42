// Built only by the tests that expect the compiler to refuse it: a front end reads a dump's journal (its
// history, what an interrupted change left) but cannot write through it. Recovery, a record begun, the
// steps of undo and redo and a commit's record are the writing session's alone; each probe builds one of
// the calls (X35_PROBE_*), so that each is shown refused on its own.
#include "change/journal.h"

#include <vector>

namespace x35 {

void writeThroughTheJournal(FullFlash& opened) {
    Journal journal(opened);
#if defined(X35_PROBE_UNDO)
    journal.undo(1);
#elif defined(X35_PROBE_REDO)
    journal.redo(1);
#elif defined(X35_PROBE_RECOVER)
    journal.recover();
#elif defined(X35_PROBE_BEGIN)
    journal.begin("import", std::vector<JournalRange>{});
#elif defined(X35_PROBE_COMMIT)
    JournaledCommit(opened, journal.path(), JournalRecord{}, {}).rollBack();
#endif
}

} // namespace x35
