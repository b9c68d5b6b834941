// A library that exports every name the Python binding looks up, and nothing behind them:
// the link check only asks whether each name resolves. A version script hides some names.
#define VMR_PY_LINK(member, exported, demanded) \
  extern "C" void member##_stub() __asm__(exported); \
  extern "C" void member##_stub() {}
#include "py/links.inc"
#undef VMR_PY_LINK
