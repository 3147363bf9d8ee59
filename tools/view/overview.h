// zevview's overview of every node: one line per node from the state
// records beside the mirrors, a small live picture of the selected node
// where the terminal has room, and a seat at any node (Enter): its whole
// screen, live, with the keys going to the door through the key FIFO the
// record names; Ctrl-] back to the list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/view/canvas.h"
#include "tools/view/nodes.h"

namespace zevview {

// Runs the overview on the terminal at standard input and output until q
// or Ctrl-C; the exit code.
int RunOverview(const std::vector<std::string>& arguments);
// The list once as text, for a pipe or a script (standard output not a
// terminal).
int PrintOverview(const std::vector<std::string>& arguments);

// The list on a canvas of any size (at least 80 x 25 is drawn well): the
// title, the header, the nodes' lines (the selected one marked, the list
// scrolled to keep it in sight), the picture of the selected node where
// there is room (null: none yet), the bottom row's help or notice.
void DrawList(Canvas& canvas, std::vector<Node>& nodes, int selected, int64_t now,
              const platform::host::MirrorImage* picture, const std::string& notice);
// A seat: the node's screen at the top left, and the note on the
// terminal's bottom row (over the node's row 25 on a 25-row terminal;
// nothing there when the note is empty).
void DrawSeat(Canvas& canvas, const platform::host::MirrorImage& screen, const std::string& note);

}  // namespace zevview
