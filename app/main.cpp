// zevlc: the last-callers door. The board starts it with the port, node
// and speed; it shows the last callers and ends.
#include "app/last_callers.h"
#include "door/frame/start.h"
#include "platform/pc/boot.h"

int main(int argc, char** argv) {
  // Installed, the door's settings are in /etc/zevlc (<prefix>/etc/zevlc)
  // and its shipped files in <prefix>/share/zevlc; zevlc.cfg beside the
  // program keeps everything there.
  platform::pc::BootPc(argc, argv, {"zevlc", "zevlc.cfg"});
  door::DoorStart();
  app::RunLastCallers();
}
