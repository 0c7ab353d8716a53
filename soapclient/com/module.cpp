/*
 * Keeps the DLL's instance handle and an atomic count of locks; DllCanUnloadNow refuses to unload
 * while that count is nonzero.
 */
#include "soapclient/com/module.h"

#include <atomic>

namespace zvsoap {
namespace {

HMODULE g_module = nullptr;
std::atomic<long> g_locks{0};

}  // namespace

HMODULE moduleHandle() noexcept { return g_module; }
void setModuleHandle(HMODULE module) noexcept { g_module = module; }

void lockModule() noexcept { ++g_locks; }
void unlockModule() noexcept { --g_locks; }
bool moduleInUse() noexcept { return g_locks.load() != 0; }

}  // namespace zvsoap
