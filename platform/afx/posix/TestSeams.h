// Test seams of the Linux backend that ship in the program, because the
// window tests drive the program itself. Each lives in a file of its own
// (*ForTesting.cpp), stays dormant unless its environment variable is set,
// and watches from outside the window calls (through the toolkit's event
// filter), so the ordinary calls have no branch for it. A new seam adds its
// start and stop to TestSeams.cpp.
//
// QUORVEX_AFX_STATE_FILE (StateFileForTesting.cpp): a path; the dialog's
//   state is written there whenever it has handled input: a "dialog" line
//   (caption, client size, base units, font) and a "control" line per
//   control (id, class, style, rectangle in pixels, enabled, visible,
//   checked, focused, default, the width its text needs, then its text), in
//   template order, replaced as a whole by a rename.
#pragma once

namespace afx_posix {

// After the toolkit has started, before the first window.
void StartTestSeams();
// Before the toolkit stops.
void StopTestSeams();

// Each seam's own pair.
void StartStateFileForTesting();
void StopStateFileForTesting();

} // namespace afx_posix
