// The input boxes' key hook.
#include "telmar/KAV-common.h"

long _default_keyhook(long, unsigned char) { return 1; }

WSDkeyboard::KeyHook get_default_keyhook() { return _default_keyhook; }
