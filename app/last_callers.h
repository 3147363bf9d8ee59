// The application: the main sequence, the list pages and the summary.
#pragma once

namespace app {

[[noreturn]] void RunLastCallers();

}  // namespace app
