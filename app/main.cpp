// zevlc: the last-callers door. The board starts it with the port, node
// and speed; it shows the last callers and ends.
#include "app/last_callers.h"
#include "door/frame/start.h"
#include "platform/pc/boot.h"

int main(int argc, char** argv) {
  platform::pc::BootPc(argc, argv);
  door::DoorStart();
  app::RunLastCallers();
}
