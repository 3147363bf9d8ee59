// ZEVDOOR_API marks the calls libzevdoor exports. The library is built
// with every other symbol hidden, so only what the public headers declare
// with it is part of the shared library's interface (and of its symbols
// file); a door links against nothing else.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define ZEVDOOR_API __attribute__((visibility("default")))
#else
#define ZEVDOOR_API
#endif
