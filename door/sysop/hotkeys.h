// The sysop's hot keys: the one place where a local key is read
// (SysopKeys, include/zevdoor/sysop.h).
#pragma once

#include <zevdoor/sysop.h>
