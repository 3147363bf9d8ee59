// zevlc: the last-callers door. The board starts it with the port, node
// and speed; it shows the last callers and ends.
#include <zevdoor/start.h>

#include "app/last_callers.h"

int main(int argc, char** argv) {
  // Installed, the door's settings are in /etc/zevlc (<prefix>/etc/zevlc)
  // and its shipped files in <prefix>/share/zevlc; zevlc.cfg beside the
  // program keeps everything there.
  door::DoorStart(argc, argv, {"zevlc", "zevlc.cfg"});
  app::RunLastCallers();
}
