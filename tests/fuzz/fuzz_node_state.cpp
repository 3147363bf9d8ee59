// libFuzzer target for the node's state record as the overview reads it:
// any bytes in the record's place. A text the reader takes is written
// again and read back to the same fields; whatever it is, the overview
// makes the node's line, exactly as wide as asked, and draws its list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/node_state.h"
#include "tests/fuzz/fuzz_pc.h"
#include "tools/view/canvas.h"
#include "tools/view/nodes.h"
#include "tools/view/overview.h"

namespace {

using platform::host::NodeState;

bool Same(const NodeState& a, const NodeState& b) {
  return a.node == b.node && a.pid == b.pid && a.line == b.line && a.state == b.state &&
         a.caller == b.caller && a.location == b.location && a.start == b.start &&
         a.updated == b.updated && a.left == b.left && a.idle == b.idle && a.doing == b.doing &&
         a.ending == b.ending && a.keys == b.keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zevview::Node node;
  node.mirror = "node1.scr";
  node.record = "node1.state";
  std::string why;
  if (platform::host::ParseNodeState(text, &node.state, &why)) {
    node.haveRecord = true;
    // A value the writer cannot give back as it came (a line end or a tab
    // in it, an empty line kind) is not round-tripped.
    NodeState again;
    std::string line = platform::host::FormatNodeState(node.state);
    if (line.size() <= platform::host::kMaxNodeStateBytes &&
        !platform::host::ParseNodeState(line, &again, &why))
      zevfuzz::Finding("a written record does not read back");
    bool bare =
        node.state.line.find_first_of("\n\t\r") == std::string::npos && !node.state.line.empty();
    if (bare && line.size() <= platform::host::kMaxNodeStateBytes &&
        node.state.caller.find_first_of("\n\t\r") == std::string::npos &&
        node.state.location.find_first_of("\n\t\r") == std::string::npos &&
        node.state.doing.find_first_of("\n\t\r") == std::string::npos &&
        node.state.ending.find_first_of("\n\t\r") == std::string::npos &&
        node.state.keys.find_first_of("\n\t\r") == std::string::npos && !Same(node.state, again))
      zevfuzz::Finding("a record read back differs");
  } else {
    node.problem = why.empty() ? "?" : why;
  }
  node.alive = size % 2 == 0;
  for (int width : {80, 132}) {
    if (zevview::NodeLine(node, 1798187647, width).size() != static_cast<size_t>(width))
      zevfuzz::Finding("a node's line is not as wide as the list");
  }
  std::vector<zevview::Node> nodes{node};
  zevview::Canvas canvas(80, 25);
  zevview::DrawList(canvas, nodes, 0, 1798187647, nullptr, "");
  return 0;
}
