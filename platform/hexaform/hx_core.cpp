#include "hx_core.h"

#include <atomic>

namespace {
std::atomic<Interface*> g_Core{nullptr};
}

Interface* GetCOREInterface() { return g_Core.load(); }
void SetCOREInterface(Interface* ip) { g_Core.store(ip); }
